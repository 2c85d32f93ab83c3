#include "media/DecoderProcess.h"

#include "decoder/DecoderLaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vidora::media {
namespace {

using std::chrono::milliseconds;

// The variables GStreamer and its plugins read in the decoder, and the
// sanitizers' in a sanitized build. Everything else stays behind: desktop
// addresses, HOME, the dynamic loader's variables, a registry of the
// environment's choosing.
bool PassedOn(const std::string& entry) {
    static const char* const kNames[] = {
        "LANG",
        "LANGUAGE",
        "TZ",
        "GST_DEBUG",
        "GST_DEBUG_NO_COLOR",
        "GST_DEBUG_COLOR_MODE",
        "GST_PLUGIN_PATH",
        "GST_PLUGIN_PATH_1_0",
        "GST_PLUGIN_SYSTEM_PATH",
        "GST_PLUGIN_SYSTEM_PATH_1_0",
        // Which decoder GStreamer prefers is the user's to choose.
        "GST_PLUGIN_FEATURE_RANK",
        "ORC_CODE",
        "ASAN_OPTIONS",
        "UBSAN_OPTIONS",
        "LSAN_OPTIONS",
    };
    const std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("LC_", 0) == 0) {
        return true;
    }
    for (const char* allowed : kNames) {
        if (name == allowed) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> DecoderEnvironment(const std::string& registry) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (PassedOn(*e)) {
            env.emplace_back(*e);
        }
    }
    if (!registry.empty()) {
        env.push_back(std::string(decoder::kRegistryVariable) + "=" + registry);
    }
    // The registry is read as it is: the decoder can neither write a new one
    // nor start the scanner that would.
    env.emplace_back("GST_REGISTRY_UPDATE=no");
    env.emplace_back("GST_REGISTRY_FORK=no");
    return env;
}

// The file opened as the decoder will hold it. O_NONBLOCK keeps a FIFO from
// blocking the open; anything but a regular file is refused after.
int OpenMedia(const std::string& path, DecoderStartError& error, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP) {
            error = DecoderStartError::kNoSuchFile;
            why = "The file \"" + path + "\" does not exist.";
        } else if (e == EISDIR) {
            error = DecoderStartError::kNotAFile;
            why = "\"" + path + "\" is a folder, not a media file.";
        } else {
            error = DecoderStartError::kUnreadable;
            why = "\"" + path + "\" cannot be read: " + std::strerror(e) + ".";
        }
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = DecoderStartError::kNotAFile;
        why = S_ISDIR(st.st_mode) ? "\"" + path + "\" is a folder, not a media file."
                                  : "\"" + path + "\" is not a regular file.";
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A copy of `fd` above the numbers the child's descriptors get, so that
// placing one never overwrites another.
int Above(int fd) {
    return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, decoder::kFirstUnusedFd + 4);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

pid_t Spawn(const DecoderStart& start, int media, int control, std::string& why) {
    const Fd mediaAbove(Above(media));
    const Fd controlAbove(Above(control));
    const Fd memoryAbove(Above(start.sharedMemoryFd));
    const Fd errorAbove(Above(start.errorFd));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errorAbove.get() >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errorAbove.get(), STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // A decoder started ahead of its file gets the file over the channel;
    // its descriptor 3 is closed, whatever this process had there.
    if (mediaAbove.get() >= 0) {
        posix_spawn_file_actions_adddup2(&actions, mediaAbove.get(), decoder::kMediaFd);
    } else {
        posix_spawn_file_actions_addopen(&actions, decoder::kMediaFd, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addclose(&actions, decoder::kMediaFd);
    }
    posix_spawn_file_actions_adddup2(&actions, controlAbove.get(), decoder::kControlFd);
    int first = decoder::kSharedMemoryFd;
    if (memoryAbove.get() >= 0) {
        posix_spawn_file_actions_adddup2(&actions, memoryAbove.get(), decoder::kSharedMemoryFd);
        first = decoder::kFirstUnusedFd;
    }
    // Whatever else this process has open, O_CLOEXEC or not, stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, first);

    // A session of its own, no controlling terminal; no signal blocked or
    // ignored because this process blocks or ignores it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args{start.program};
    if (!start.sandbox) {
        args.emplace_back(decoder::kNoSandboxArgument);
    }
    const std::vector<std::string> env = DecoderEnvironment(start.registry);
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, start.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        why = "The decoder \"" + start.program + "\" could not be started: " + std::strerror(rc) +
              ".";
        return -1;
    }
    return pid;
}

DecoderEnd FromStatus(int status) {
    DecoderEnd end;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : 0;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

} // namespace

std::string DecoderEnd::Describe() const {
    if (exited) {
        return "exited with " + std::to_string(code);
    }
    const char* name = strsignal(signal);
    return "killed by signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")";
}

namespace {

// The registry file as a decoder found it when it started. GStreamer in
// the window's process writes a new one in its place when a plugin has been
// added, removed or updated, and a decoder started ahead from the old one
// would not know of the change: it is not handed a file then.
struct RegistryStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static RegistryStamp Of(const std::string& path) {
        RegistryStamp stamp;
        struct stat st {};
        if (!path.empty() && stat(path.c_str(), &st) == 0) {
            stamp = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
        }
        return stamp;
    }

    bool operator==(const RegistryStamp& o) const {
        return present == o.present && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

// The one decoder started ahead of its file, and what it was started with.
struct Spare {
    std::mutex lock;
    DecoderStart start;
    RegistryStamp registry;
    std::unique_ptr<DecoderProcess> process;
    // Whether one is to be kept ready at all: only a program that asked
    // for the first (Prestart) wants more, and none once it is ending.
    bool kept = false;
};

Spare& TheSpare() {
    static Spare* spare = new Spare(); // never destroyed: EndSpare ends its process
    return *spare;
}

// The decoders let go, each reaped by a thread of its own; a thread is
// joined by the next LetGo once done, or by EndSpare.
struct Reapers {
    struct Reaper {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex lock;
    std::vector<Reaper> reapers;

    // Takes the threads done, or all of them, out of the list to join.
    std::vector<Reaper> Take(bool all) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Reaper> taken;
        for (auto it = reapers.begin(); it != reapers.end();) {
            if (all || it->done->load()) {
                taken.push_back(std::move(*it));
                it = reapers.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }
};

Reapers& TheReapers() {
    static Reapers* reapers = new Reapers(); // never destroyed: EndSpare joins its threads
    return *reapers;
}

void Join(std::vector<Reapers::Reaper> taken) {
    for (Reapers::Reaper& reaper : taken) {
        reaper.thread.join();
    }
}

bool SameStart(const DecoderStart& a, const DecoderStart& b) {
    return a.program == b.program && a.sandbox == b.sandbox && a.registry == b.registry &&
           a.errorFd == b.errorFd && a.sharedMemoryFd < 0 && b.sharedMemoryFd < 0;
}

} // namespace

void DecoderProcess::Prestart(DecoderStart start) {
    start.file.clear();
    const RegistryStamp registry = RegistryStamp::Of(start.registry);
    std::unique_ptr<DecoderProcess> replaced;
    {
        Spare& spare = TheSpare();
        std::lock_guard<std::mutex> guard(spare.lock);
        spare.kept = true;
        if (spare.process && SameStart(spare.start, start) && spare.registry == registry &&
            !spare.process->Poll()) {
            return;
        }
        DecoderStartError error = DecoderStartError::kNone;
        std::string why;
        spare.start = start;
        spare.registry = registry;
        replaced = std::exchange(spare.process, Spawned(start, -1, error, why));
    }
    LetGo(std::move(replaced));
}

void DecoderProcess::StartNext() {
    Spare& spare = TheSpare();
    std::lock_guard<std::mutex> guard(spare.lock);
    if (!spare.kept || (spare.process && !spare.process->Poll())) {
        return;
    }
    // A spare that has died is reaped here, and its place taken.
    DecoderStartError error = DecoderStartError::kNone;
    std::string why;
    spare.registry = RegistryStamp::Of(spare.start.registry);
    spare.process = Spawned(spare.start, -1, error, why);
}

void DecoderProcess::EndSpare() {
    std::unique_ptr<DecoderProcess> ending;
    {
        Spare& spare = TheSpare();
        std::lock_guard<std::mutex> guard(spare.lock);
        spare.kept = false;
        ending = std::move(spare.process);
    }
    // Waiting for a decoder at rest: it ends at the channel's end, at once.
    if (ending) {
        ending->Stop(std::chrono::milliseconds(500), std::chrono::milliseconds(2000));
    }
    Join(TheReapers().Take(true));
}

void DecoderProcess::LetGo(std::unique_ptr<DecoderProcess> process) {
    Join(TheReapers().Take(false));
    if (!process || process->Poll()) {
        return;
    }
    if (process->control_ >= 0) {
        shutdown(process->control_, SHUT_RDWR);
    }
    process->Signal(SIGTERM);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([process = std::move(process), done]() mutable {
        process->Stop(std::chrono::milliseconds(500), std::chrono::milliseconds(5000));
        process.reset();
        *done = true;
    });
    Reapers& reapers = TheReapers();
    std::lock_guard<std::mutex> guard(reapers.lock);
    reapers.reapers.push_back({std::move(thread), std::move(done)});
}

size_t DecoderProcess::Going() {
    Reapers& reapers = TheReapers();
    std::lock_guard<std::mutex> guard(reapers.lock);
    size_t going = 0;
    for (const Reapers::Reaper& reaper : reapers.reapers) {
        going += reaper.done->load() ? 0 : 1;
    }
    return going;
}

pid_t DecoderProcess::SparePid() {
    Spare& spare = TheSpare();
    std::lock_guard<std::mutex> guard(spare.lock);
    return spare.process ? spare.process->Pid() : -1;
}

std::unique_ptr<DecoderProcess> DecoderProcess::Start(const DecoderStart& start,
                                                      DecoderStartError& error, std::string& why) {
    error = DecoderStartError::kNone;
    why.clear();
    const Fd media(OpenMedia(start.file, error, why));
    if (media.get() < 0) {
        return nullptr;
    }
    // The decoder started ahead has made itself ready meanwhile; it takes
    // the file with the Open that names it. One that has ended is not used.
    std::unique_ptr<DecoderProcess> unused;
    {
        Spare& spare = TheSpare();
        std::lock_guard<std::mutex> guard(spare.lock);
        if (spare.process && SameStart(spare.start, start) &&
            spare.registry == RegistryStamp::Of(start.registry) && !spare.process->Poll()) {
            return std::move(spare.process);
        }
        unused = std::move(spare.process);
        // The next one kept ready is started the way decoders are asked
        // for now.
        spare.start = start;
        spare.start.file.clear();
    }
    unused.reset();
    return Spawned(start, media.get(), error, why);
}

std::unique_ptr<DecoderProcess> DecoderProcess::Spawned(const DecoderStart& start, int media,
                                                        DecoderStartError& error,
                                                        std::string& why) {
    int pair[2];
    if (socketpair(AF_UNIX, decoder::kControlSocketType | SOCK_CLOEXEC, 0, pair) != 0) {
        error = DecoderStartError::kChannel;
        why = std::string("The decoder's channel could not be made: ") + std::strerror(errno);
        return nullptr;
    }
    Fd ours(pair[0]);
    const Fd theirs(pair[1]);
    const pid_t pid = Spawn(start, media, theirs.get(), why);
    if (pid < 0) {
        error = DecoderStartError::kSpawn;
        return nullptr;
    }
    // Its own child and not reaped yet, so the pid cannot name another
    // process before the pidfd holds it.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return std::unique_ptr<DecoderProcess>(new DecoderProcess(pid, pidfd, ours.release()));
}

DecoderProcess::DecoderProcess(pid_t pid, int pidfd, int control)
    : pid_(pid), pidfd_(pidfd), control_(control) {}

DecoderProcess::~DecoderProcess() {
    if (!end_) {
        Stop();
    }
    if (control_ >= 0) {
        close(control_);
    }
    if (pidfd_ >= 0) {
        close(pidfd_);
    }
}

bool DecoderProcess::Signal(int signal) {
    const long rc = pidfd_ >= 0 ? syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0U)
                                : kill(pid_, signal);
    if (rc == 0) {
        sent_ = signal;
    }
    return rc == 0;
}

std::optional<DecoderEnd> DecoderProcess::Poll() {
    if (end_) {
        return end_;
    }
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(pid_, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == pid_) {
        end_ = FromStatus(status);
        end_->sentSignal = sent_;
    }
    return end_;
}

std::optional<DecoderEnd> DecoderProcess::Wait(milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!Poll()) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()) + 1);
        } else {
            std::this_thread::sleep_for(std::min(left, milliseconds(10)));
        }
    }
    return end_;
}

DecoderEnd DecoderProcess::Stop(milliseconds grace, milliseconds killBound) {
    if (Poll()) {
        return *end_;
    }
    // The decoder ends by itself at the channel's end; SIGTERM for one busy
    // elsewhere.
    if (control_ >= 0) {
        shutdown(control_, SHUT_RDWR);
    }
    Signal(SIGTERM);
    if (Wait(grace)) {
        return *end_;
    }
    Signal(SIGKILL);
    if (Wait(killBound)) {
        return *end_;
    }
    // Only a process stuck in the kernel outlasts SIGKILL this long; it is
    // reaped all the same, to leave no zombie.
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    end_ = FromStatus(status);
    end_->sentSignal = sent_;
    return *end_;
}

std::string DefaultDecoderProgram() {
    // Another decoder for this run, as the tests put in one that fails.
    if (const char* named = std::getenv("VIDORA_DECODER"); named != nullptr && named[0] != '\0') {
        return named;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) {
        const std::string path(self, static_cast<size_t>(n));
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        // Beside the program in the build tree; then where an installation
        // put it, wherever that installation was moved.
        for (const std::string& candidate :
             {folder + "vidora-decoder", folder + "../libexec/vidora/vidora-decoder"}) {
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    return VIDORA_DECODER_INSTALLED;
}

} // namespace vidora::media
