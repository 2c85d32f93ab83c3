// The decoding process as the window's process starts and ends it: what it
// holds (read from /proc while it waits on its channel), how it ends however
// it ends, and that many starts leave nothing behind. Also what the program
// itself refuses, started by hand, and what it links.

#include "media/DecoderProcess.h"
#include "Registry.h"
#include "decoder/DecoderLaunch.h"
#include "tests/support/MediaFiles.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace vidora {
namespace {

using namespace std::chrono_literals;
using media::DecoderProcess;
using media::DecoderStart;
using media::DecoderStartError;

#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::map<int, std::string> Descriptors(pid_t pid) {
    std::map<int, std::string> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return fds;
    }
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        char target[4096];
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof(target));
        fds[std::atoi(e->d_name)] = std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    closedir(d);
    return fds;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Environment(pid_t pid) {
    std::vector<std::string> env;
    std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/environ"));
    for (std::string e; std::getline(in, e, '\0');) {
        env.push_back(e);
    }
    return env;
}

std::string StatusField(pid_t pid, const std::string& field) {
    std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
        }
    }
    return {};
}

// Session id and controlling terminal, fields 6 and 7 of /proc/PID/stat.
std::pair<long, long> SessionAndTty(pid_t pid) {
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid = 0, group = 0, session = 0, tty = 0;
    in >> state >> ppid >> group >> session >> tty;
    return {session, tty};
}

// The decoder has checked what it got, locked itself, started GStreamer and
// now waits in poll on its channel: the point where what it holds is what it
// keeps.
bool WaitsOnChannel(pid_t pid, std::chrono::milliseconds bound = 10s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    const std::string polls[] = {std::to_string(SYS_poll) + " ", std::to_string(SYS_ppoll) + " "};
    while (std::chrono::steady_clock::now() < until) {
        const std::string now = ReadAll("/proc/" + std::to_string(pid) + "/syscall");
        for (const std::string& p : polls) {
            if (now.rfind(p, 0) == 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Past the descriptors it was given, the decoder holds only what GStreamer
// and its own threads wake each other and keep time with (eventfds, timers,
// socket pairs, pipes) and /dev/null, which reach no one: those are taken
// out of `fds`.
void ExpectOnlyWakeUpsPast(std::map<int, std::string>& fds, int first) {
    for (auto it = fds.lower_bound(first); it != fds.end();) {
        const std::string& what = it->second;
        EXPECT_TRUE(what.rfind("anon_inode:", 0) == 0 || what.rfind("socket:", 0) == 0 ||
                    what.rfind("pipe:", 0) == 0 || what == "/dev/null")
            << it->first << " " << what;
        it = fds.erase(it);
    }
}

int CountEntries(const char* dir) {
    int n = 0;
    DIR* d = opendir(dir);
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
        n += e->d_name[0] != '.' ? 1 : 0;
    }
    if (d != nullptr) {
        closedir(d);
    }
    return n;
}

// Children of this process that have ended and not been reaped.
int Zombies() {
    int zombies = 0;
    DIR* d = opendir("/proc");
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') {
            continue;
        }
        const std::string stat = ReadAll(std::string("/proc/") + e->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream in(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        in >> state >> ppid;
        zombies += ppid == getpid() && state == "Z" ? 1 : 0;
    }
    closedir(d);
    return zombies;
}

class DecoderProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchDir>("decoder-process");
        clip_ = test::MakeClip({});
        start_.program = VIDORA_DECODER_PROGRAM;
        start_.file = clip_;
        start_.registry = scratch_->Path() + "/registry.bin";
        ASSERT_TRUE(test::MakeRegistry(start_.registry));
    }

    std::unique_ptr<DecoderProcess> Started(const DecoderStart& start) {
        DecoderStartError error;
        std::string why;
        auto process = DecoderProcess::Start(start, error, why);
        EXPECT_NE(process, nullptr) << why;
        EXPECT_EQ(error, DecoderStartError::kNone);
        return process;
    }

    std::unique_ptr<test::ScratchDir> scratch_;
    std::string clip_;
    DecoderStart start_;
};

// Started from a desktop session with a leaked descriptor of its own, the
// window's process starts a decoder that holds the file, the channel and the
// shared memory and nothing else, names no desktop, has its own session and
// no terminal, and is locked; it ends when the channel does.
TEST_F(DecoderProcessTest, TheDecoderHoldsItsDescriptorsAndNothingOfTheDesktop) {
    // The desktop's addresses, a registry of the environment's choosing and
    // the dynamic loader's variables.
    const char* desktop[] = {"DISPLAY",         "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                             "PULSE_SERVER",    "XDG_RUNTIME_DIR", "GST_REGISTRY",
                             "LD_LIBRARY_PATH", "LD_PRELOAD"};
    for (const char* name : desktop) {
        setenv(name, "/home/someone/x", 1);
    }
    setenv("GST_DEBUG", "2", 1);
    const int leaked = open("/dev/null", O_RDONLY);
    const int memory = memfd_create("frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    DecoderStart start = start_;
    start.sharedMemoryFd = memory;
    auto decoder = Started(start);
    for (const char* name : desktop) {
        unsetenv(name);
    }
    unsetenv("GST_DEBUG");
    close(leaked);
    close(memory);
    ASSERT_NE(decoder, nullptr);
    const pid_t pid = decoder->Pid();
    ASSERT_TRUE(WaitsOnChannel(pid)) << ReadAll("/proc/" + std::to_string(pid) + "/syscall");

    std::map<int, std::string> fds = Descriptors(pid);
    ExpectOnlyWakeUpsPast(fds, decoder::kFirstUnusedFd);
    ASSERT_EQ(fds.size(), 6U);
    EXPECT_EQ(fds.at(0), "/dev/null");
    EXPECT_EQ(fds.at(1), "/dev/null");
    EXPECT_EQ(fds.at(2), "/dev/null");
    EXPECT_EQ(fds.at(3), std::filesystem::canonical(clip_).string());
    EXPECT_EQ(fds.at(4).rfind("socket:", 0), 0U) << fds.at(4);
    EXPECT_EQ(fds.at(5).rfind("/memfd:frames", 0), 0U) << fds.at(5);

    const std::vector<std::string> env = Environment(pid);
    for (const std::string& e : env) {
        const std::string name = e.substr(0, e.find('='));
        for (const char* d : desktop) {
            EXPECT_NE(name, d);
        }
        EXPECT_NE(name, "HOME");
    }
    auto has = [&env](const std::string& entry) {
        return std::find(env.begin(), env.end(), entry) != env.end();
    };
    EXPECT_TRUE(has("GST_REGISTRY_1_0=" + start_.registry));
    EXPECT_TRUE(has("GST_DEBUG=2"));
    EXPECT_TRUE(has("GST_REGISTRY_FORK=no"));

    const auto [session, tty] = SessionAndTty(pid);
    EXPECT_EQ(session, pid);
    EXPECT_EQ(tty, 0);
    EXPECT_EQ(StatusField(pid, "NoNewPrivs"), "1");
    EXPECT_EQ(StatusField(pid, "Seccomp"), "2");

    ASSERT_EQ(send(decoder->ControlFd(), "hello", 5, MSG_NOSIGNAL), 5);
    shutdown(decoder->ControlFd(), SHUT_WR);
    const auto end = decoder->Wait(10s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited) << end->Describe();
    EXPECT_EQ(end->code, 0);
    EXPECT_EQ(kill(pid, 0), -1);
}

// --no-sandbox: the same descriptors and session, and neither lock.
TEST_F(DecoderProcessTest, NoSandboxSkipsBothLocks) {
    DecoderStart start = start_;
    start.sandbox = false;
    auto decoder = Started(start);
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(WaitsOnChannel(decoder->Pid()));
    std::map<int, std::string> fds = Descriptors(decoder->Pid());
    ExpectOnlyWakeUpsPast(fds, decoder::kSharedMemoryFd);
    EXPECT_EQ(fds.size(), 5U);
    EXPECT_EQ(SessionAndTty(decoder->Pid()).first, decoder->Pid());
    EXPECT_EQ(StatusField(decoder->Pid(), "NoNewPrivs"), "0");
    EXPECT_EQ(StatusField(decoder->Pid(), "Seccomp"), "0");
}

// A decoder that crashes or is killed is reaped and its end reported, and
// the pidfd says so to an event loop; one that hangs (stopped, so that
// SIGTERM cannot end it) is killed within the bound.
TEST_F(DecoderProcessTest, ACrashedKilledOrHungDecoderIsReapedAndReported) {
    for (int signal : {SIGKILL, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(signal);
        auto decoder = Started(start_);
        ASSERT_NE(decoder, nullptr);
        ASSERT_TRUE(WaitsOnChannel(decoder->Pid()));
        EXPECT_FALSE(decoder->Poll());
        kill(decoder->Pid(), signal);
        pollfd p{decoder->ExitFd(), POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 10000), 1);
        const auto end = decoder->Wait(10s);
        ASSERT_TRUE(end);
        EXPECT_FALSE(end->exited);
        // AddressSanitizer's handler reports a SIGSEGV and then aborts.
        const bool sanitized = kSanitized && signal == SIGSEGV;
        EXPECT_EQ(end->signal, sanitized ? SIGABRT : signal) << end->Describe();
        EXPECT_EQ(end->sentSignal, 0);
        EXPECT_EQ(waitpid(decoder->Pid(), nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    // A decoder taken over can ignore SIGTERM and the channel's end.
    DecoderStart start = start_;
    start.program = VIDORA_HANGING_DECODER;
    auto hung = Started(start);
    ASSERT_NE(hung, nullptr);
    auto ignoresTerm = [&hung] {
        const std::string mask = StatusField(hung->Pid(), "SigIgn");
        return !mask.empty() && (std::stoull(mask, nullptr, 16) & (1ULL << (SIGTERM - 1))) != 0;
    };
    for (int i = 0; i < 2000 && !ignoresTerm(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(ignoresTerm());
    const auto before = std::chrono::steady_clock::now();
    const media::DecoderEnd end = hung->Stop(300ms, 5s);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(end.signal, SIGKILL) << end.Describe();
    EXPECT_EQ(end.sentSignal, SIGKILL);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 4s);
    EXPECT_EQ(Zombies(), 0);
}

// What cannot be a decoder's media file is refused before anything starts,
// with the reason, and so is a program that is not there.
TEST_F(DecoderProcessTest, StartRefusesWhatIsNotAReadableFile) {
    const std::string fifo = scratch_->Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string file;
        std::string program;
        DecoderStartError error;
        const char* says;
    };
    const Case cases[] = {
        {scratch_->Path() + "/missing.avi", VIDORA_DECODER_PROGRAM, DecoderStartError::kNoSuchFile,
         "does not exist"},
        {scratch_->Path(), VIDORA_DECODER_PROGRAM, DecoderStartError::kNotAFile, "is a folder"},
        // Without a writer, a FIFO would block the open itself.
        {fifo, VIDORA_DECODER_PROGRAM, DecoderStartError::kNotAFile, "not a regular file"},
        {"/dev/zero", VIDORA_DECODER_PROGRAM, DecoderStartError::kNotAFile, "not a regular file"},
        {clip_, scratch_->Path() + "/no-decoder", DecoderStartError::kSpawn,
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DecoderStart start = start_;
        start.file = c.file;
        start.program = c.program;
        DecoderStartError error;
        std::string why;
        EXPECT_EQ(DecoderProcess::Start(start, error, why), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    EXPECT_EQ(Zombies(), 0);
}

// Many decoders, ended each way in turn, leave no descriptor, no thread and
// no zombie behind.
TEST_F(DecoderProcessTest, ManyStartsLeaveNoDescriptorThreadOrZombie) {
    const int fds = CountEntries("/proc/self/fd");
    const int threads = CountEntries("/proc/self/task");
    for (int i = 0; i < 60; ++i) {
        auto decoder = Started(start_);
        ASSERT_NE(decoder, nullptr);
        switch (i % 3) {
        case 0:
            shutdown(decoder->ControlFd(), SHUT_RDWR);
            ASSERT_TRUE(decoder->Wait(10s));
            EXPECT_EQ(decoder->End()->code, 0);
            break;
        case 1:
            decoder->Stop();
            break;
        default:
            // Dropped: the destructor stops it.
            break;
        }
    }
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    EXPECT_EQ(Zombies(), 0);
}

// Whether `pid` is a child of this process not yet reaped, dead or alive.
bool Unreaped(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

std::string Comm(pid_t pid) {
    std::string name = ReadAll("/proc/" + std::to_string(pid) + "/comm");
    return name.substr(0, name.find('\n'));
}

bool NamedWithin(pid_t pid, const std::string& name, std::chrono::milliseconds bound = 10s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (Comm(pid) != name) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A decoder let go costs its caller no wait, even one that ignores SIGTERM
// and the channel's end: each is reaped in the background within Stop()'s
// bounds, and the program's end waits for them, leaving no zombie.
TEST_F(DecoderProcessTest, ADecoderLetGoIsReapedWithoutKeepingTheCallerWaiting) {
    DecoderStart hanging = start_;
    hanging.program = VIDORA_HANGING_DECODER;
    std::vector<pid_t> pids;
    for (const DecoderStart& start : {start_, hanging}) {
        auto decoder = Started(start);
        ASSERT_NE(decoder, nullptr);
        if (start.program == VIDORA_HANGING_DECODER) {
            const pid_t pid = decoder->Pid();
            auto ignoresTerm = [pid] {
                const std::string mask = StatusField(pid, "SigIgn");
                return !mask.empty() &&
                       (std::stoull(mask, nullptr, 16) & (1ULL << (SIGTERM - 1))) != 0;
            };
            for (int i = 0; i < 2000 && !ignoresTerm(); ++i) {
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_TRUE(ignoresTerm());
        } else {
            ASSERT_TRUE(WaitsOnChannel(decoder->Pid()));
        }
        pids.push_back(decoder->Pid());
        const auto before = std::chrono::steady_clock::now();
        DecoderProcess::LetGo(std::move(decoder));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);
    }
    EXPECT_TRUE(Unreaped(pids.back())) << "the hung one outlasts SIGTERM's grace";
    EXPECT_GE(DecoderProcess::Going(), 1u);
    DecoderProcess::EndSpare();
    EXPECT_EQ(DecoderProcess::Going(), 0u);
    for (pid_t pid : pids) {
        EXPECT_FALSE(Unreaped(pid)) << pid;
    }
    EXPECT_EQ(Zombies(), 0);
}

// Once the first decoder started ahead has been taken, the program asks for
// the next one while its file shows: every later Start started the same way
// then gets one that is ready, named as one kept ready until it has a file.
// A later Start another way gets a fresh decoder, and the next one kept
// ready is started that way; a dead one is never handed out; at the end the
// one kept ready is reaped and no other is started.
TEST_F(DecoderProcessTest, ADecoderIsKeptReadyForEveryLaterStartStartedTheSameWay) {
    DecoderProcess::Prestart(start_);
    const pid_t first = DecoderProcess::SparePid();
    ASSERT_GT(first, 0);
    auto playing = Started(start_);
    ASSERT_NE(playing, nullptr);
    EXPECT_EQ(playing->Pid(), first);
    EXPECT_EQ(DecoderProcess::SparePid(), -1);

    for (int later = 0; later < 2; ++later) {
        SCOPED_TRACE(later);
        DecoderProcess::StartNext();
        const pid_t spare = DecoderProcess::SparePid();
        ASSERT_GT(spare, 0);
        // Asked again while one is ready: the same one stays.
        DecoderProcess::StartNext();
        EXPECT_EQ(DecoderProcess::SparePid(), spare);
        EXPECT_TRUE(NamedWithin(spare, decoder::kSpareName)) << Comm(spare);
        ASSERT_TRUE(WaitsOnChannel(spare));
        playing = Started(start_);
        ASSERT_NE(playing, nullptr);
        EXPECT_EQ(playing->Pid(), spare);
        // Not started with the file: the Open brings it.
        EXPECT_NE(Descriptors(spare)[decoder::kMediaFd], clip_);
    }

    DecoderProcess::StartNext();
    const pid_t ready = DecoderProcess::SparePid();
    DecoderStart unlocked = start_;
    unlocked.sandbox = false;
    playing = Started(unlocked);
    ASSERT_NE(playing, nullptr);
    EXPECT_NE(playing->Pid(), ready);
    EXPECT_EQ(Descriptors(playing->Pid())[decoder::kMediaFd], clip_);
    EXPECT_FALSE(Unreaped(ready));
    DecoderProcess::StartNext();
    const pid_t unlockedSpare = DecoderProcess::SparePid();
    ASSERT_GT(unlockedSpare, 0);
    EXPECT_NE(Started(start_)->Pid(), unlockedSpare);
    EXPECT_FALSE(Unreaped(unlockedSpare));

    DecoderProcess::StartNext();
    const pid_t dead = DecoderProcess::SparePid();
    ASSERT_GT(dead, 0);
    kill(dead, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(dead), &info, WEXITED | WNOWAIT), 0);
    playing = Started(start_);
    ASSERT_NE(playing, nullptr);
    EXPECT_NE(playing->Pid(), dead);
    EXPECT_FALSE(Unreaped(dead));
    playing.reset();

    DecoderProcess::StartNext();
    const pid_t last = DecoderProcess::SparePid();
    ASSERT_GT(last, 0);
    DecoderProcess::EndSpare();
    EXPECT_EQ(DecoderProcess::SparePid(), -1);
    EXPECT_FALSE(Unreaped(last));
    DecoderProcess::StartNext();
    EXPECT_EQ(DecoderProcess::SparePid(), -1);
    EXPECT_EQ(Zombies(), 0);
}

// GStreamer writes a new registry in the old one's place, as the window's
// does when a plugin has changed since the last run.
void RewriteRegistry(const std::string& path) {
    const std::string written = path + ".new";
    std::filesystem::copy_file(path, written, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(written, path);
}

// The program starts its first decoder before its own GStreamer has looked
// at the registry, and asks again after: a decoder started the same way from
// the registry as it still is stays, one that read a registry rewritten
// since is replaced, and Start never hands such a one a file.
TEST_F(DecoderProcessTest, ADecoderStartedFromARegistryRewrittenSinceIsNeverUsed) {
    DecoderProcess::Prestart(start_);
    const pid_t early = DecoderProcess::SparePid();
    ASSERT_GT(early, 0);
    DecoderProcess::Prestart(start_);
    EXPECT_EQ(DecoderProcess::SparePid(), early);

    RewriteRegistry(start_.registry);
    DecoderProcess::Prestart(start_);
    const pid_t renewed = DecoderProcess::SparePid();
    ASSERT_GT(renewed, 0);
    EXPECT_NE(renewed, early);

    RewriteRegistry(start_.registry);
    auto playing = Started(start_);
    ASSERT_NE(playing, nullptr);
    EXPECT_NE(playing->Pid(), renewed);
    EXPECT_EQ(Descriptors(playing->Pid())[decoder::kMediaFd], clip_);
    playing.reset();

    DecoderProcess::EndSpare();
    EXPECT_FALSE(Unreaped(early));
    EXPECT_FALSE(Unreaped(renewed));
    EXPECT_EQ(Zombies(), 0);
}

// The program started by hand: it refuses to run with descriptors that are
// not what the launcher gives, with a desktop address, or with arguments it
// does not know; descriptors past its own it closes and runs.
TEST(DecoderProgram, RefusesWhatTheLauncherWouldNeverGiveIt) {
    const std::string clip = test::MakeClip({});
    test::ScratchDir scratch("decoder-program");
    std::string registry = "GST_REGISTRY_1_0=" + scratch.Path() + "/registry.bin";
    ASSERT_TRUE(test::MakeRegistry(registry.substr(registry.find('=') + 1)));
    struct Case {
        const char* what;
        int mediaFlags;  // -1: no media file
        int channelType; // 0: no channel
        bool regularAsMemory;
        bool desktop;
        const char* argument;
        int exitCode; // -1: runs
    };
    const Case cases[] = {
        {"nothing given", -1, 0, false, false, nullptr, decoder::kExitBadDescriptors},
        {"media open for writing", O_RDWR, SOCK_SEQPACKET, false, false, nullptr,
         decoder::kExitBadDescriptors},
        {"a stream socket", O_RDONLY, SOCK_STREAM, false, false, nullptr,
         decoder::kExitBadDescriptors},
        {"a file as shared memory", O_RDONLY, SOCK_SEQPACKET, true, false, nullptr,
         decoder::kExitBadDescriptors},
        {"a desktop address", O_RDONLY, SOCK_SEQPACKET, false, true, nullptr,
         decoder::kExitDesktopEnvironment},
        {"an unknown argument", O_RDONLY, SOCK_SEQPACKET, false, false, "--decode-anything",
         decoder::kExitUsage},
        {"a stray descriptor", O_RDONLY, SOCK_SEQPACKET, false, false, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pair[2] = {-1, -1};
        if (c.channelType != 0) {
            ASSERT_EQ(socketpair(AF_UNIX, c.channelType | SOCK_CLOEXEC, 0, pair), 0);
        }
        const int media = c.mediaFlags >= 0 ? open(clip.c_str(), c.mediaFlags | O_CLOEXEC) : -1;
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            close(null);
            // Placed above the numbers they get, then in place.
            const int m = media >= 0 ? fcntl(media, F_DUPFD, 20) : -1;
            const int s = pair[1] >= 0 ? fcntl(pair[1], F_DUPFD, 20) : -1;
            const int r = c.regularAsMemory ? fcntl(open(clip.c_str(), O_RDONLY), F_DUPFD, 20) : -1;
            for (int fd = 3; fd < 20; ++fd) {
                close(fd);
            }
            if (m >= 0) {
                dup2(m, decoder::kMediaFd);
            }
            if (s >= 0) {
                dup2(s, decoder::kControlFd);
            }
            if (r >= 0) {
                dup2(r, decoder::kSharedMemoryFd);
            }
            if (c.exitCode < 0) {
                dup2(decoder::kControlFd, 9);
            }
            // The sanitizers' options, as the launcher passes them on: a leak
            // check at the end would need ptrace, which the lock refuses.
            std::string sanitizer =
                std::string("ASAN_OPTIONS=") +
                (std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "");
            char display[] = "DISPLAY=:0";
            char* env[] = {sanitizer.data(), registry.data(), c.desktop ? display : nullptr,
                           nullptr};
            char program[] = VIDORA_DECODER_PROGRAM;
            char* argv[] = {program, const_cast<char*>(c.argument), nullptr};
            execve(program, argv, env);
            _exit(127);
        }
        if (media >= 0) {
            close(media);
        }
        if (pair[1] >= 0) {
            close(pair[1]);
        }
        int status = 0;
        if (c.exitCode >= 0) {
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        } else {
            ASSERT_TRUE(WaitsOnChannel(pid));
            const auto fds = Descriptors(pid);
            EXPECT_EQ(fds.count(9), 0U);
            EXPECT_EQ(fds.count(decoder::kControlFd), 1U);
            close(pair[0]);
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        if (pair[0] >= 0 && c.exitCode >= 0) {
            close(pair[0]);
        }
    }
}

// The libraries the program maps, all the way down: none of the desktop's.
// The window's program, which must link some of them, shows the check sees
// them.
TEST(DecoderProgram, LinksNoQtXBusOrSoundLibrary) {
    const char* forbidden[] = {"libQt",    "libX11",    "libxcb",      "libdbus",
                               "libpulse", "libasound", "libpipewire", "libwayland"};
    std::string decoderLibs;
    ASSERT_EQ(test::RunProgram({"ldd", VIDORA_DECODER_PROGRAM}, &decoderLibs), 0);
    EXPECT_NE(decoderLibs.find("libc.so"), std::string::npos) << decoderLibs;
    EXPECT_NE(decoderLibs.find("libseccomp"), std::string::npos) << decoderLibs;
    for (const char* lib : forbidden) {
        EXPECT_EQ(decoderLibs.find(lib), std::string::npos) << lib << "\n" << decoderLibs;
    }
    std::string windowLibs;
    ASSERT_EQ(test::RunProgram({"ldd", VIDORA_WINDOW_PROGRAM}, &windowLibs), 0);
    EXPECT_NE(windowLibs.find("libQt6Core"), std::string::npos);
    EXPECT_NE(windowLibs.find("libxcb"), std::string::npos);
}

} // namespace
} // namespace vidora
