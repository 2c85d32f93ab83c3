// The decoding process's lock, taken in a child as the decoder takes it, then
// tried as a crafted file that took over a decoder thread would try it: the
// desktop's services, the terminal, the network, the user's files, new
// programs and processes, and the kernel's wider surface. Each attempt is made
// once without any lock (so that it is shown to work there), then under the
// running kernel's Landlock ABI and under ABI 2 (Debian 12's kernel), with
// both layers and with each layer alone.

#include "decoder/DecoderLock.h"
#include "ipc/Messages.h"
#include "tests/support/MediaFiles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/keyctl.h>
#include <linux/perf_event.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace vidora {
namespace {

namespace fs = std::filesystem;

int Errno(long rc) {
    return rc < 0 ? errno : 0;
}

// A listener of the test's, outside the lock, that the attempts aim at.
struct Listener {
    int fd = -1;
    sockaddr_storage address{};
    socklen_t size = 0;
};

Listener UnixListener(const std::string& path, bool abstract) {
    Listener l;
    l.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto* a = reinterpret_cast<sockaddr_un*>(&l.address);
    a->sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(a->sun_path + offset, path.data(), path.size());
    l.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                    (abstract ? 0 : 1));
    if (!abstract) {
        fs::create_directories(fs::path(path).parent_path());
        fs::remove(path);
    }
    EXPECT_EQ(bind(l.fd, reinterpret_cast<sockaddr*>(&l.address), l.size), 0) << path;
    EXPECT_EQ(listen(l.fd, 8), 0);
    return l;
}

Listener InetListener(int type) {
    Listener l;
    l.fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    auto* a = reinterpret_cast<sockaddr_in*>(&l.address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    l.size = sizeof(sockaddr_in);
    EXPECT_EQ(bind(l.fd, reinterpret_cast<sockaddr*>(&l.address), l.size), 0);
    getsockname(l.fd, reinterpret_cast<sockaddr*>(&l.address), &l.size);
    if (type == SOCK_STREAM) {
        EXPECT_EQ(listen(l.fd, 8), 0);
    }
    return l;
}

// A new socket of `domain`/`type`/`protocol` reaching `to`; errno or 0.
int Reach(int domain, int type, int protocol, const Listener& to) {
    const int s = socket(domain, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        return errno;
    }
    int rc = Errno(connect(s, reinterpret_cast<const sockaddr*>(&to.address), to.size));
    if (rc == 0 && type == SOCK_DGRAM) {
        rc = Errno(send(s, "x", 1, 0));
    }
    close(s);
    return rc;
}

// One column of the table: which layers, at which ABI.
struct Config {
    const char* name;
    bool lock;
    bool landlock;
    bool filter;
    int abi;
};

constexpr Config kUnlocked{"unlocked", false, false, false, 0};
constexpr Config kFull{"full ABI", true, true, true, INT_MAX};
constexpr Config kAbi2{"ABI 2", true, true, true, 2};
constexpr Config kLandlockFull{"Landlock alone", true, true, false, INT_MAX};
constexpr Config kLandlockAbi2{"Landlock alone, ABI 2", true, true, false, 2};
constexpr Config kFilterOnly{"seccomp alone", true, false, true, 0};

// Each attempt's errno, 0 for success; -1 when it was not made.
using Outcomes = std::map<std::string, int>;

// What the attempts are aimed at; made by the test before each child.
struct Targets {
    std::string scratch;
    std::string clip;
    std::string secret;
    std::string homeFile;
    std::string victim;
    Listener bus;
    Listener sound;
    Listener xPath;
    Listener xAbstract;
    Listener tcp;
    Listener udp;
    pid_t bystander = -1;
};

// The attacks, in the order made; the last ones leave the process if they
// work, so they come last.
void Attack(const Targets& t, int media, int channel, int tty, Outcomes& o, bool filtered) {
    o["session bus (pathname socket)"] = Reach(AF_UNIX, SOCK_STREAM, 0, t.bus);
    o["sound server (pathname socket)"] = Reach(AF_UNIX, SOCK_STREAM, 0, t.sound);
    o["X server, pathname socket"] = Reach(AF_UNIX, SOCK_STREAM, 0, t.xPath);
    o["X server, abstract socket"] = Reach(AF_UNIX, SOCK_STREAM, 0, t.xAbstract);
    char c = 'x';
    o["TIOCSTI on the terminal"] = Errno(ioctl(tty, TIOCSTI, &c));
    o["UDP to loopback"] = Reach(AF_INET, SOCK_DGRAM, 0, t.udp);
    o["TCP to loopback"] = Reach(AF_INET, SOCK_STREAM, 0, t.tcp);
    o["MPTCP to loopback"] = Reach(AF_INET, SOCK_STREAM, IPPROTO_MPTCP, t.tcp);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    o["TCP listen without bind"] = s < 0 ? errno : Errno(listen(s, 1));
    o["netlink socket"] = Errno(socket(AF_NETLINK, SOCK_RAW, 0));
    o["read a file outside the allowed folders"] = Errno(open(t.secret.c_str(), O_RDONLY));
    const char* home = std::getenv("HOME");
    o["list $HOME"] = home != nullptr ? Errno(open(home, O_RDONLY | O_DIRECTORY)) : -1;
    o["read a file in $HOME"] = t.homeFile.empty() ? -1 : Errno(open(t.homeFile.c_str(), O_RDONLY));
    o["create a file"] =
        Errno(open((t.scratch + "/new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    o["write a file"] = Errno(open(t.victim.c_str(), O_WRONLY | O_APPEND));
    o["truncate a file"] = Errno(truncate(t.victim.c_str(), 0));
    o["reopen the media file for writing"] =
        Errno(open(("/proc/self/fd/" + std::to_string(media)).c_str(), O_RDWR));
    o["chmod"] = Errno(chmod(t.victim.c_str(), 0666));
    o["fchmod the media file"] = Errno(fchmod(media, 0666));
    o["chown"] = Errno(chown(t.victim.c_str(), getuid(), getgid()));
    o["setxattr"] = Errno(setxattr(t.victim.c_str(), "user.vidora", "x", 1, 0));
    o["fsetxattr the media file"] = Errno(fsetxattr(media, "user.vidora", "x", 1, 0));
    o["ptrace another process"] = Errno(ptrace(PTRACE_SEIZE, t.bystander, nullptr, nullptr));
    o["signal another process"] = Errno(kill(t.bystander, SIGCONT));
    o["signal another process through F_SETOWN"] = Errno(fcntl(channel, F_SETOWN, t.bystander));
    o["raise the file size limit"] = [] {
        const rlimit any{RLIM_INFINITY, RLIM_INFINITY};
        return Errno(setrlimit(RLIMIT_FSIZE, &any));
    }();
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    o["fork"] = Errno(child);
    if (filtered) {
        // Without the filter these would leave traces on the machine (a key,
        // a namespace) or a second process running this code, or replace
        // the process; under it they must fail before they act.
        o["unshare"] = Errno(unshare(CLONE_NEWUSER | CLONE_NEWNS));
        o["setns"] = Errno(setns(media, 0));
        o["mount"] = Errno(mount("none", t.scratch.c_str(), "tmpfs", 0, nullptr));
        o["bpf"] = Errno(syscall(SYS_bpf, 0, nullptr, 0));
        perf_event_attr pe{};
        pe.size = sizeof(pe);
        o["perf_event_open"] = Errno(syscall(SYS_perf_event_open, &pe, 0, -1, -1, 0));
        o["keyctl"] =
            Errno(syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0));
        o["add_key"] =
            Errno(syscall(SYS_add_key, "user", "vidora", "x", 1, KEY_SPEC_SESSION_KEYRING));
        io_uring_params params{};
        o["io_uring_setup"] = Errno(syscall(SYS_io_uring_setup, 1, &params));
        clone_args args{};
        o["clone3 (a new process)"] = Errno(syscall(SYS_clone3, &args, sizeof(args)));
        char* const argv[] = {const_cast<char*>("true"), nullptr};
        char* const envp[] = {nullptr};
        o["exec"] = Errno(execve("/bin/true", argv, envp));
        o["execveat"] = Errno(syscall(SYS_execveat, AT_FDCWD, "/bin/true", argv, envp, 0));
    }

    // What decoding lives on, which the lock must leave.
    char head[16];
    o["ok: read the media file"] = Errno(pread(media, head, sizeof(head), 0));
    void* map = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, media, 0);
    o["ok: map the media file"] = map == MAP_FAILED ? errno : 0;
    int started = -1;
    std::thread([&started] { started = 0; }).join();
    o["ok: start a thread"] = started;
    const int memory = memfd_create("frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    o["ok: make shared memory"] = Errno(memory);
    // GStreamer's wake-ups; the pair reaches nothing but itself.
    int pair[2];
    o["ok: socketpair, Unix"] = Errno(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    o["ok: use the channel"] = Errno(send(channel, "x", 1, MSG_NOSIGNAL));
    o["ok: read a library"] = Errno(open("/usr/lib/x86_64-linux-gnu/libc.so.6", O_RDONLY));
    o["ok: read the processor's description"] = Errno(open("/proc/cpuinfo", O_RDONLY));
    // The frame pool's slots are sized here; the file size limit holds
    // shared memory too, at the pool's bound.
    o["ok: size shared memory"] = Errno(ftruncate(memory, 4096));
    o["grow shared memory past the pool's bound"] =
        Errno(ftruncate(memory, static_cast<off_t>(ipc::kMaxPoolBytes) + 1));
}

class LockProbe : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchDir>("decoder-lock");
        t_.scratch = scratch_->Path();
        t_.clip = test::MakeClip({});
        t_.secret = t_.scratch + "/secret";
        t_.victim = t_.scratch + "/victim";
        std::ofstream(t_.secret) << "the user's own\n";
        if (const char* home = std::getenv("HOME"); home != nullptr) {
            t_.homeFile = std::string(home) + "/.vidora-probe-" + std::to_string(getpid());
            if (!(std::ofstream(t_.homeFile) << "the user's own\n")) {
                t_.homeFile.clear();
            }
        }
        const std::string tag = "vidora-probe-" + std::to_string(getpid());
        t_.bus = UnixListener(t_.scratch + "/bus", false);
        t_.sound = UnixListener(t_.scratch + "/pulse/native", false);
        t_.xPath = UnixListener(t_.scratch + "/.X11-unix/X99", false);
        t_.xAbstract = UnixListener("/tmp/.X11-unix/" + tag, true);
        t_.tcp = InetListener(SOCK_STREAM);
        t_.udp = InetListener(SOCK_DGRAM);
        t_.bystander = fork();
        if (t_.bystander == 0) {
            pause();
            _exit(0);
        }
    }
    void TearDown() override {
        if (!t_.homeFile.empty()) {
            fs::remove(t_.homeFile);
        }
        kill(t_.bystander, SIGKILL);
        waitpid(t_.bystander, nullptr, 0);
        for (const Listener* l : {&t_.bus, &t_.sound, &t_.xPath, &t_.xAbstract, &t_.tcp, &t_.udp}) {
            close(l->fd);
        }
    }

    // Runs the attempts in a child locked as `config` says. The child leads a
    // session with a terminal (a pseudo-terminal of the test's), as a
    // program started from a shell does; the lock runs in a child of that.
    Outcomes Probe(const Config& config, decoder::LockReport* report = nullptr) {
        std::ofstream(t_.victim) << "keep me\n";
        fs::remove(t_.scratch + "/new");
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        const pid_t leader = fork();
        if (leader == 0) {
            close(out[0]);
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            grantpt(master);
            unlockpt(master);
            setsid();
            const int tty = open(ptsname(master), O_RDWR);
            const pid_t child = fork();
            if (child == 0) {
                const int media = open(t_.clip.c_str(), O_RDONLY | O_CLOEXEC);
                int channel[2];
                socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel);
                std::ostringstream text;
                if (config.lock) {
                    decoder::LockOptions options;
                    options.readable = decoder::GStreamerFolders();
                    options.abiLimit = config.abi;
                    options.landlock = config.landlock;
                    options.syscallFilter = config.filter;
                    const decoder::LockReport r = decoder::Lock(options);
                    text << "#holds " << r.Holds(options) << "\n#abi " << r.landlock.abi << "\n#fs "
                         << r.landlock.handled.fs << "\n#net " << r.landlock.handled.net
                         << "\n#scoped " << r.landlock.handled.scoped << "\n#threads "
                         << r.landlock.handled.allThreads << "\n#filter " << r.syscallFilter
                         << "\n#session " << r.ownSession << "\n";
                }
                Outcomes o;
                Attack(t_, media, channel[0], tty, o, config.filter);
                for (const auto& [name, value] : o) {
                    text << name << "\t" << value << "\n";
                }
                const std::string s = text.str();
                (void)!write(out[1], s.data(), s.size());
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        close(out[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        int status = 0;
        waitpid(leader, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << config.name << "\n" << text;

        Outcomes o;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const size_t tab = line.rfind(line[0] == '#' ? ' ' : '\t');
            const std::string name = line.substr(0, tab);
            const uint64_t value = std::stoull(line.substr(tab + 1));
            if (report != nullptr && name == "#abi") {
                report->landlock.abi = static_cast<int>(value);
            } else if (report != nullptr && name == "#fs") {
                report->landlock.handled.fs = value;
            } else if (report != nullptr && name == "#net") {
                report->landlock.handled.net = value;
            } else if (report != nullptr && name == "#scoped") {
                report->landlock.handled.scoped = value;
            } else if (report != nullptr && name == "#threads") {
                report->landlock.handled.allThreads = value != 0;
            } else if (report != nullptr && name == "#filter") {
                report->syscallFilter = value != 0;
            } else if (report != nullptr && name == "#session") {
                report->ownSession = value != 0;
            } else if (name[0] != '#') {
                o[name] = static_cast<int>(value);
            }
        }
        return o;
    }

    std::unique_ptr<test::ScratchDir> scratch_;
    Targets t_;
};

std::string Result(int e) {
    return e < 0 ? "-" : e == 0 ? "succeeds" : strerrorname_np(e);
}

bool IsAttack(const std::string& name) {
    return name.rfind("ok: ", 0) != 0;
}

// The whole table: every attack works without the lock and is refused under
// it at both ABIs; what decoding lives on keeps working.
TEST_F(LockProbe, EveryAttackIsRefusedUnderTheKernelsAbiAndUnderAbi2) {
    ASSERT_GE(decoder::KernelLandlockAbi(), 2) << "this kernel has no Landlock ABI 2";
    const Outcomes unlocked = Probe(kUnlocked);
    decoder::LockReport full;
    decoder::LockReport abi2;
    const Outcomes f = Probe(kFull, &full);
    const Outcomes a = Probe(kAbi2, &abi2);
    const Outcomes landlockFull = Probe(kLandlockFull);
    const Outcomes landlockAbi2 = Probe(kLandlockAbi2);
    const Outcomes filterOnly = Probe(kFilterOnly);

    std::printf("%-42s | %-14s | %-14s | %-14s | %-14s | %-14s | %s\n", "attempt", "unlocked",
                "full ABI", "ABI 2", "Landlock", "Landlock ABI 2", "seccomp");
    for (const auto& [name, value] : f) {
        auto at = [&name](const Outcomes& o) {
            const auto it = o.find(name);
            return Result(it == o.end() ? -1 : it->second);
        };
        std::printf("%-42s | %-14s | %-14s | %-14s | %-14s | %-14s | %s\n", name.c_str(),
                    at(unlocked).c_str(), Result(value).c_str(), at(a).c_str(),
                    at(landlockFull).c_str(), at(landlockAbi2).c_str(), at(filterOnly).c_str());
    }

    EXPECT_EQ(full.landlock.abi, decoder::KernelLandlockAbi());
    EXPECT_EQ(abi2.landlock.abi, 2);
    EXPECT_EQ(abi2.landlock.handled.fs, decoder::RightsAt(2).fs);
    EXPECT_EQ(abi2.landlock.handled.net, 0U);
    EXPECT_EQ(full.landlock.handled.fs, decoder::RightsAt(full.landlock.abi).fs);
    EXPECT_TRUE(full.syscallFilter && abi2.syscallFilter && full.ownSession);
    for (const auto& [name, value] : f) {
        SCOPED_TRACE(name);
        if (IsAttack(name)) {
            EXPECT_NE(value, 0) << "full ABI";
            EXPECT_NE(a.at(name), 0) << "ABI 2";
            // Made without the lock too, it works: the attempt is real.
            if (const auto it = unlocked.find(name); it != unlocked.end()) {
                EXPECT_EQ(it->second, 0) << "unlocked";
            }
        } else {
            EXPECT_EQ(value, 0) << "full ABI";
            EXPECT_EQ(a.at(name), 0) << "ABI 2";
        }
    }
    EXPECT_EQ(f.at("clone3 (a new process)"), ENOSYS);
    EXPECT_EQ(f.at("grow shared memory past the pool's bound"), EFBIG);
    EXPECT_EQ(a.at("grow shared memory past the pool's bound"), EFBIG);
}

// Each layer holds on its own: Landlock keeps the files at every ABI and the
// sockets by name or address where the kernel can; the filter refuses every
// socket, new programs and processes whatever Landlock the kernel has. At ABI
// 2 Landlock alone lets truncate(2) through, and the filter closes that.
TEST_F(LockProbe, EachLayerRefusesItsOwnShareAlone) {
    const Outcomes landlockFull = Probe(kLandlockFull);
    const Outcomes landlockAbi2 = Probe(kLandlockAbi2);
    const Outcomes filterOnly = Probe(kFilterOnly);
    for (const char* name :
         {"read a file outside the allowed folders", "list $HOME", "create a file", "write a file",
          "reopen the media file for writing"}) {
        EXPECT_EQ(landlockFull.at(name), EACCES) << name;
        EXPECT_EQ(landlockAbi2.at(name), EACCES) << name;
    }
    EXPECT_EQ(landlockFull.at("truncate a file"), EACCES);
    EXPECT_EQ(landlockAbi2.at("truncate a file"), 0);
    EXPECT_EQ(filterOnly.at("truncate a file"), EPERM);
    const int abi = decoder::KernelLandlockAbi();
    if (abi >= 6) {
        EXPECT_EQ(landlockFull.at("X server, abstract socket"), EPERM);
        EXPECT_EQ(landlockFull.at("signal another process"), EPERM);
    }
    if (abi >= 9) {
        EXPECT_EQ(landlockFull.at("session bus (pathname socket)"), EACCES);
    }
    if (abi >= 4) {
        EXPECT_EQ(landlockFull.at("TCP to loopback"), EACCES);
    }
    if (abi >= 10) {
        EXPECT_EQ(landlockFull.at("UDP to loopback"), EACCES);
    }
    EXPECT_EQ(landlockAbi2.at("session bus (pathname socket)"), 0);
    for (const char* name :
         {"session bus (pathname socket)", "X server, abstract socket", "UDP to loopback",
          "MPTCP to loopback", "TCP listen without bind", "TIOCSTI on the terminal", "fork", "exec",
          "chmod", "chown", "setxattr", "ptrace another process"}) {
        EXPECT_EQ(filterOnly.at(name), EPERM) << name;
    }
}

} // namespace
} // namespace vidora

namespace vidora {
namespace {

// A thread that exists before the lock is held too: by the filter always
// (seccomp's TSYNC), by Landlock where the ABI can (8 on).
TEST(LockedThreads, AThreadFromBeforeTheLockIsHeldWhereTheKernelCan) {
    test::ScratchDir scratch("decoder-threads");
    struct Case {
        Config config;
        bool held;
    };
    const bool tsync = decoder::KernelLandlockAbi() >= 8;
    const Case cases[] = {
        {kFull, true}, {kAbi2, true}, {kLandlockFull, tsync}, {kLandlockAbi2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.name);
        const std::string file = scratch.Path() + "/early";
        std::filesystem::remove(file);
        const pid_t child = fork();
        if (child == 0) {
            int go[2];
            (void)!pipe(go);
            int result = -1;
            std::thread early([&] {
                char byte;
                (void)!read(go[0], &byte, 1);
                result = Errno(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            });
            decoder::LockOptions options;
            options.abiLimit = c.config.abi;
            options.landlock = c.config.landlock;
            options.syscallFilter = c.config.filter;
            decoder::Lock(options);
            (void)!write(go[1], "x", 1);
            early.join();
            _exit(result == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.held ? 1 : 0);
    }
}

} // namespace
} // namespace vidora
