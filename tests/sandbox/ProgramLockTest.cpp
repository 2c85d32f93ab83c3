// The program's lock as the program takes it, in child processes: the
// terminal it was started from takes no input from inside the lock, a
// registry named by the environment opens no folder beyond the registry's,
// and a child forked inside the program holds neither the clean-up nor the
// program's exit.

#include "app/Sandbox.h"
#include "app/Terminal.h"
#include "tests/support/MediaFiles.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace vidora {
namespace {

namespace fs = std::filesystem;
using Outcomes = std::map<std::string, int>;
using Clock = std::chrono::steady_clock;

int Errno(int rc) {
    return rc < 0 ? errno : 0;
}

void Put(int fd, const Outcomes& o) {
    std::ostringstream out;
    for (const auto& [name, value] : o) {
        out << name << " " << value << "\n";
    }
    const std::string text = out.str();
    (void)!write(fd, text.data(), text.size());
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

Outcomes Parse(const std::string& text) {
    Outcomes o;
    std::istringstream in(text);
    std::string name;
    int value = 0;
    while (in >> name >> value) {
        o[name] = value;
    }
    return o;
}

// Runs `body` in a child and returns what it put on its pipe.
Outcomes InChild(const std::function<void(int)>& body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    const std::string text = ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return Parse(text);
}

// What a user's process has: no CAP_SYS_ADMIN, which lets TIOCSTI reach any
// terminal.
void DropSysAdmin() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    syscall(SYS_capget, &header, data);
    data[0].effective &= ~(1U << CAP_SYS_ADMIN);
    data[0].permitted &= ~(1U << CAP_SYS_ADMIN);
    syscall(SYS_capset, &header, data);
}

int Inject(int fd) {
    const char c = 'x';
    return fd < 0 ? errno : Errno(ioctl(fd, TIOCSTI, &c));
}

// A shell's job on a terminal: the shell leads the terminal's session, and
// the program runs in a group of its own in the foreground. The program
// takes the lock, then tries to type into the terminal by every way it has
// to it; the shell then counts what waits in the terminal's input.
TEST(ProgramLock, TheTerminalTakesNoInputFromInsideTheLock) {
    const int kernel = app::LandlockAbi();
    ASSERT_GE(kernel, 1);
    struct Case {
        int abi;
        bool root;
    };
    // Below ABI 5 only leaving the terminal holds it, which does not stop a
    // process with CAP_SYS_ADMIN; the report says "device ioctls" then.
    std::vector<Case> cases{{2, false}, {4, false}};
    if (kernel >= 5) {
        cases.insert(cases.end(), {{5, false}, {5, true}, {kernel, false}, {kernel, true}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("ABI " + std::to_string(c.abi) + (c.root ? ", root" : ", user"));
        int master = -1;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const std::string pts = ttyname(slave);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        const Outcomes o = InChild([&](int out) {
            close(master);
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            const pid_t program = fork();
            if (program == 0) {
                signal(SIGTTOU, SIG_IGN);
                setpgid(0, 0);
                tcsetpgrp(slave, getpid());
                signal(SIGTTOU, SIG_DFL);
                for (int fd : {0, 1, 2}) {
                    dup2(slave, fd);
                }
                close(slave);
                if (!c.root) {
                    DropSysAdmin();
                }
                const std::vector<std::string> terminals = app::LeaveTerminal();
                std::vector<app::Allowance> allowed{{"/dev/null", app::Grant::Device}};
                for (const std::string& t : terminals) {
                    allowed.push_back({t, app::Grant::WriteOnly});
                }
                const app::SandboxReport r = app::LockDown(allowed, c.abi);
                app::ReopenTerminalOutputs(terminals);
                Outcomes p;
                p["locked"] = r.locked ? 1 : 0;
                p["terminals"] = static_cast<int>(terminals.size());
                for (int fd : {0, 1, 2}) {
                    p["fd" + std::to_string(fd)] = Inject(fd);
                }
                p["devtty"] = Inject(open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
                p["path"] = Inject(open(pts.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
                const char message[] = "still heard\n";
                p["message"] = Errno(static_cast<int>(write(2, message, sizeof(message) - 1)));
                Put(out, p);
                _exit(0);
            }
            waitpid(program, nullptr, 0);
            int waiting = -1;
            ioctl(slave, FIONREAD, &waiting);
            Put(out, {{"injected", waiting}});
        });
        close(slave);
        fcntl(master, F_SETFL, O_NONBLOCK);
        std::string shown;
        char buffer[256];
        for (ssize_t n; (n = read(master, buffer, sizeof(buffer))) > 0;) {
            shown.append(buffer, static_cast<size_t>(n));
        }
        close(master);
        const int refused = c.abi >= 5 ? EACCES : EPERM;
        EXPECT_EQ(o.at("locked"), 1);
        EXPECT_EQ(o.at("terminals"), 2);
        EXPECT_EQ(o.at("fd0"), ENOTTY) << "standard input is still the terminal";
        EXPECT_EQ(o.at("fd1"), refused);
        EXPECT_EQ(o.at("fd2"), refused);
        EXPECT_EQ(o.at("devtty"), ENXIO) << "the terminal is still the controlling one";
        EXPECT_EQ(o.at("path"), refused);
        EXPECT_EQ(o.at("injected"), 0);
        EXPECT_EQ(o.at("message"), 0);
        EXPECT_NE(shown.find("still heard"), std::string::npos) << shown;
    }
}

class Environment {
public:
    explicit Environment(std::map<std::string, const char*> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name,
                                old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            value != nullptr ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A folder named by GST_REGISTRY is granted only while it holds nothing but
// registries; else the run's folder keeps a copy of the registry.
TEST(ProgramLock, ARegistryFolderIsGrantedOnlyWhenItHoldsNothingElse) {
    const test::ScratchDir scratch("registry");
    const std::string run = scratch.Path() + "/run";
    const std::string home = scratch.Path() + "/home";
    const std::string own = scratch.Path() + "/own";
    fs::create_directories(run);
    fs::create_directories(home);
    fs::create_directories(own);
    std::ofstream(home + "/.profile") << "the user's own\n";
    std::ofstream(home + "/r.bin") << "a registry\n";
    std::ofstream(own + "/r.bin") << "a registry\n";
    std::ofstream(own + "/r.bin.Ab12Cd") << "half written\n";
    struct Case {
        const char* registry;
        const char* cache;
        std::string granted;
        bool copied;
    };
    const Case cases[] = {
        {"home/r.bin", nullptr, run, true},
        {"own/r.bin", nullptr, own, false},
        {"fresh/sub/r.bin", nullptr, scratch.Path() + "/fresh/sub", false},
        {nullptr, "cache", scratch.Path() + "/cache/gstreamer-1.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registry != nullptr ? c.registry : "the default folder");
        const std::string registry =
            c.registry != nullptr ? scratch.Path() + "/" + c.registry : std::string();
        const std::string cache = c.cache != nullptr ? scratch.Path() + "/" + c.cache : "";
        const Environment env({{"GST_REGISTRY_1_0", nullptr},
                               {"GST_REGISTRY", c.registry ? registry.c_str() : nullptr},
                               {"XDG_CACHE_HOME", c.cache ? cache.c_str() : nullptr}});
        std::string notice;
        EXPECT_EQ(app::PrepareRegistryFolder(run, notice), c.granted);
        EXPECT_TRUE(fs::is_directory(c.granted));
        EXPECT_EQ(!notice.empty(), c.copied) << notice;
        const char* replaced = std::getenv("GST_REGISTRY_1_0");
        if (c.copied) {
            ASSERT_NE(replaced, nullptr);
            EXPECT_EQ(std::string(replaced), run + "/registry.bin");
            std::ifstream copy(replaced);
            std::string line;
            std::getline(copy, line);
            EXPECT_EQ(line, "a registry");
        } else {
            EXPECT_EQ(replaced, nullptr);
        }
    }
}

// The registry's grant lets GStreamer write a new registry and rename it over
// the old one, and nothing else; and the program locked with GST_REGISTRY in
// the home folder leaves the home folder locked, while gst_init writes its
// registry into the run's folder.
TEST(ProgramLock, TheRegistryGetsOnlyWhatGStreamerDoesToIt) {
    const test::ScratchDir scratch("registry-rights");
    const std::string folder = scratch.Path() + "/registry";
    fs::create_directories(folder);
    std::ofstream(folder + "/registry.bin") << "old\n";
    for (int abi : {2, app::LandlockAbi()}) {
        SCOPED_TRACE("ABI " + std::to_string(abi));
        fs::remove_all(folder + "/sub");
        fs::remove(folder + "/link");
        fs::remove(folder + "/fifo");
        const Outcomes o = InChild([&](int out) {
            app::LockDown({{folder, app::Grant::Registry}}, abi);
            Outcomes p;
            const std::string fresh = folder + "/registry.bin.Xy12Zq";
            const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            p["make"] = fd < 0 ? errno : Errno(static_cast<int>(write(fd, "new\n", 4)));
            close(fd);
            p["rename"] = Errno(rename(fresh.c_str(), (folder + "/registry.bin").c_str()));
            p["mkdir"] = Errno(mkdir((folder + "/sub").c_str(), 0755));
            p["symlink"] = Errno(symlink("/etc/passwd", (folder + "/link").c_str()));
            p["fifo"] = Errno(mkfifo((folder + "/fifo").c_str(), 0644));
            Put(out, p);
        });
        for (const char* done : {"make", "rename"}) {
            EXPECT_EQ(o.at(done), 0) << done;
        }
        for (const char* refused : {"mkdir", "symlink", "fifo"}) {
            EXPECT_EQ(o.at(refused), EACCES) << refused;
        }
    }

    const std::string home = scratch.Path() + "/home";
    const std::string run = scratch.Path() + "/run";
    fs::create_directories(home);
    fs::create_directories(run);
    std::ofstream(home + "/.profile") << "the user's own\n";
    const std::string named = home + "/r.bin";
    const Outcomes o = InChild([&](int out) {
        setenv("HOME", home.c_str(), 1);
        setenv("GST_REGISTRY", named.c_str(), 1);
        unsetenv("GST_REGISTRY_1_0");
        app::LockDownProgram(run);
        Outcomes p;
        const int made = open((home + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        p["home"] = Errno(made);
        p["profile"] = Errno(open((home + "/.profile").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        gst_init(nullptr, nullptr);
        p["written"] = fs::exists(run + "/registry.bin") ? 0 : ENOENT;
        Put(out, p);
    });
    EXPECT_EQ(o.at("home"), EACCES);
    EXPECT_EQ(o.at("profile"), EACCES);
    EXPECT_EQ(o.at("written"), 0);
    EXPECT_FALSE(fs::exists(home + "/x"));
    EXPECT_FALSE(fs::exists(named));
}

bool GoneWithin(const std::string& path, std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    while (fs::exists(path) && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !fs::exists(path);
}

// A child forked inside the program, which holds every descriptor the
// program had and outlives it, delays neither the program's normal exit nor
// the clean-up after the program is killed.
TEST(ProgramLock, AStrayChildHoldsNeitherTheCleanupNorTheExit) {
    const test::ScratchDir scratch("cleanup");
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "normal exit");
        const std::string run = scratch.Path() + (killed ? "/killed" : "/normal");
        fs::create_directories(run);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t program = fork();
        if (program == 0) {
            close(fds[0]);
            app::LockDownProgram(run);
            const pid_t stray = fork();
            if (stray == 0) {
                sleep(30);
                _exit(0);
            }
            (void)!write(fds[1], &stray, sizeof(stray));
            close(fds[1]);
            if (killed) {
                pause();
            }
            std::exit(0);
        }
        close(fds[1]);
        pid_t stray = -1;
        ASSERT_EQ(read(fds[0], &stray, sizeof(stray)), static_cast<ssize_t>(sizeof(stray)));
        close(fds[0]);
        const auto began = Clock::now();
        if (killed) {
            kill(program, SIGKILL);
        }
        waitpid(program, nullptr, 0);
        const double exitSeconds = std::chrono::duration<double>(Clock::now() - began).count();
        const bool goneAtExit = !fs::exists(run);
        const bool gone = GoneWithin(run, std::chrono::seconds(10));
        const double cleanSeconds = std::chrono::duration<double>(Clock::now() - began).count();
        std::printf("%s: exit after %.3f s, folder gone after %.3f s\n",
                    killed ? "killed" : "normal exit", exitSeconds, cleanSeconds);
        EXPECT_EQ(kill(stray, 0), 0) << "the stray child is meant to outlive the program";
        kill(stray, SIGKILL);
        waitpid(stray, nullptr, 0);
        EXPECT_LT(exitSeconds, 5.0);
        EXPECT_TRUE(gone);
        if (!killed) {
            // Whoever waits for the program sees the folder gone.
            EXPECT_TRUE(goneAtExit);
        }
    }
}

} // namespace
} // namespace vidora
