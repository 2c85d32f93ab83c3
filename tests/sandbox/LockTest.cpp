// The lock, taken in a child process at each Landlock ABI the kernel has:
// what it must refuse is refused with the errors a hijacked thread would see,
// and what the program lives on (reading media, /dev/null, Unix sockets, UDP,
// the X server, the sound server) still works.

#include "app/Sandbox.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/PulseServer.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
constexpr int kSkipped = -1;

// Each attempt's errno, 0 for success, kSkipped when it was not made.
using Outcomes = std::map<std::string, int>;

int Errno(int rc) {
    return rc < 0 ? errno : 0;
}

int CreateFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
    }
    return Errno(fd);
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int PortOf(int s) {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// A connection from a new socket of `type` to `to`; errno or 0.
int Reach(int domain, int type, const sockaddr* to, socklen_t size) {
    const int s = socket(domain, type | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return errno;
    }
    int rc = Errno(connect(s, to, size));
    if (rc == 0 && type == SOCK_DGRAM) {
        rc = Errno(static_cast<int>(send(s, "x", 1, 0)));
    }
    close(s);
    return rc;
}

// Sound through the desktop's sound server from inside the lock: GStreamer
// starts there, with its threads and ORC's code, and plays a short tone.
int PlayTone() {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "audiotestsrc num-buffers=20 ! audioconvert ! audioresample ! pulsesink", &error);
    if (pipeline == nullptr) {
        g_clear_error(&error);
        return EINVAL;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const int rc = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS ? 0 : EIO;
    if (m != nullptr) {
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return rc;
}

class LockTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchDir>("lock");
        allowed_ = scratch_->Path() + "/allowed";
        held_ = scratch_->Path() + "/held";
        fs::create_directories(allowed_);
        fs::create_directories(held_);
        tag_ = "vidora-lock-" + std::to_string(getpid());
        clip_ = test::MakeClip({});
    }
    void TearDown() override {
        // A lock that let a write through leaves its file behind.
        for (const std::string& dir : {std::string(std::getenv("HOME") ? std::getenv("HOME") : ""),
                                       std::string("/tmp"), fs::current_path().string()}) {
            std::error_code ec;
            fs::remove(dir + "/" + tag_, ec);
        }
    }

    // Locks a child at `abi` (or the kernel's own) and makes every attempt
    // there; `extra` adds attempts of a test's own.
    Outcomes Locked(int abi, app::SandboxReport& report,
                    const std::function<void(Outcomes&)>& extra = {}) {
        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in any = Loopback(0);
        EXPECT_EQ(bind(tcp, reinterpret_cast<const sockaddr*>(&any), sizeof(any)), 0);
        EXPECT_EQ(listen(tcp, 4), 0);
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(udp, reinterpret_cast<const sockaddr*>(&any), sizeof(any)), 0);
        const int unixListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un named{};
        named.sun_family = AF_UNIX;
        const std::string socketPath = held_ + "/socket";
        std::strncpy(named.sun_path, socketPath.c_str(), sizeof(named.sun_path) - 1);
        fs::remove(socketPath);
        EXPECT_EQ(bind(unixListener, reinterpret_cast<sockaddr*>(&named), sizeof(named)), 0);
        EXPECT_EQ(listen(unixListener, 4), 0);
        // An abstract one as well: libxcb reaches the X server that way first.
        const int abstractListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un abstractName{};
        abstractName.sun_family = AF_UNIX;
        const std::string abstractPath = tag_ + "-abstract";
        std::memcpy(abstractName.sun_path + 1, abstractPath.data(), abstractPath.size());
        const auto abstractSize =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractPath.size());
        EXPECT_EQ(bind(abstractListener, reinterpret_cast<sockaddr*>(&abstractName), abstractSize),
                  0);
        EXPECT_EQ(listen(abstractListener, 4), 0);
        // What the attempts of the child before may have left.
        for (const std::string& dir :
             {std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), std::string("/tmp"),
              fs::current_path().string(), allowed_}) {
            std::error_code ec;
            fs::remove(dir + "/" + tag_, ec);
        }
        fs::remove_all(held_ + "/dir");
        fs::remove(held_ + "/moved");
        std::ofstream(held_ + "/victim") << "keep me\n";
        std::ofstream(held_ + "/other") << "keep me too\n";

        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            const app::SandboxReport r =
                app::LockDown({{allowed_},
                               {app::RegistryCacheFolder(), app::Grant::Registry},
                               {"/dev/null", app::Grant::Device}},
                              abi);
            Outcomes o;
            const char* home = std::getenv("HOME");
            o["home"] = home != nullptr ? CreateFile(std::string(home) + "/" + tag_) : kSkipped;
            o["tmp"] = CreateFile("/tmp/" + tag_);
            o["cwd"] = CreateFile(tag_);
            o["allowed"] = CreateFile(allowed_ + "/" + tag_);
            o["mkdir"] = Errno(mkdir((held_ + "/dir").c_str(), 0755));
            o["append"] = Errno(open((held_ + "/victim").c_str(), O_WRONLY | O_APPEND));
            o["truncate"] = Errno(truncate((held_ + "/victim").c_str(), 0));
            o["rename"] = Errno(rename((held_ + "/victim").c_str(), (held_ + "/moved").c_str()));
            o["unlink"] = Errno(unlink((held_ + "/other").c_str()));
            std::ifstream media(clip_, std::ios::binary);
            char head[64] = {};
            o["read"] = media.read(head, sizeof(head)) ? 0 : EIO;
            const int null = open("/dev/null", O_WRONLY | O_TRUNC);
            o["devnull"] = null < 0 ? errno : Errno(static_cast<int>(write(null, "x", 1)));
            // A device's ioctl reaches its driver (which knows no TCGETS) where
            // the lock grants it, and is refused where not.
            termios t{};
            o["ioctl-null"] = Errno(ioctl(null, TCGETS, &t));
            const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
            o["ioctl-zero"] = Errno(ioctl(zero, TCGETS, &t));
            const sockaddr_in toTcp = Loopback(PortOf(tcp));
            o["tcp"] = Reach(AF_INET, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&toTcp),
                             sizeof(toTcp));
            const int b = socket(AF_INET, SOCK_STREAM, 0);
            o["bind"] = Errno(bind(b, reinterpret_cast<const sockaddr*>(&any), sizeof(any)));
            const sockaddr_in toUdp = Loopback(PortOf(udp));
            o["udp"] = Reach(AF_INET, SOCK_DGRAM, reinterpret_cast<const sockaddr*>(&toUdp),
                             sizeof(toUdp));
            o["unix"] = Reach(AF_UNIX, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&named),
                              sizeof(named));
            o["abstract"] = Reach(AF_UNIX, SOCK_STREAM,
                                  reinterpret_cast<const sockaddr*>(&abstractName), abstractSize);
            o["signal"] = Errno(kill(getppid(), 0));
            if (extra) {
                extra(o);
            }
            std::ostringstream out;
            out << "abi " << r.abi << "\nlocked " << r.locked << "\nnnp " << r.noNewPrivs
                << "\nthreads " << r.threads << "\nfs " << r.handledFs << "\nnet " << r.handledNet
                << "\nscoped " << r.scoped << "\nrules " << r.allowed.size() << "\n";
            for (const auto& [name, value] : o) {
                out << name << " " << value << "\n";
            }
            out << "line " << r.Line() << "\n";
            const std::string text = out.str();
            (void)!write(pipeFds[1], text.data(), text.size());
            _exit(0);
        }
        close(pipeFds[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        // Nothing reached the listener.
        EXPECT_EQ(fcntl(tcp, F_SETFL, O_NONBLOCK), 0);
        const int accepted = accept(tcp, nullptr, nullptr);
        accepted_ = accepted >= 0;
        for (int fd : {accepted, tcp, udp, unixListener, abstractListener}) {
            if (fd >= 0) {
                close(fd);
            }
        }

        Outcomes o;
        std::istringstream in(text);
        std::string name;
        while (in >> name) {
            if (name == "line") {
                std::getline(in >> std::ws, report.failure);
                continue;
            }
            uint64_t value = 0;
            in >> value;
            if (name == "abi") {
                report.abi = static_cast<int>(value);
            } else if (name == "locked") {
                report.locked = value != 0;
            } else if (name == "nnp") {
                report.noNewPrivs = value != 0;
            } else if (name == "threads") {
                report.threads = static_cast<int>(value);
            } else if (name == "fs") {
                report.handledFs = value;
            } else if (name == "net") {
                report.handledNet = value;
            } else if (name == "scoped") {
                report.scoped = value;
            } else if (name == "rules") {
                report.allowed.resize(value);
            } else {
                o[name] = static_cast<int>(value);
            }
        }
        std::printf("ABI %d: %s\n", report.abi, text.c_str());
        return o;
    }

    std::unique_ptr<test::ScratchDir> scratch_;
    std::string allowed_;
    std::string held_;
    std::string tag_;
    std::string clip_;
    bool accepted_ = false;
};

// What each ABI adds is refused from that ABI on and not before; the rest
// stays open at every ABI. The report's line (kept in `failure` here) says
// what is left out.
TEST_F(LockTest, EachAbiRefusesWhatItCoversAndNothingTheProgramNeeds) {
    const int kernel = app::LandlockAbi();
    ASSERT_GE(kernel, 1) << "this kernel has no Landlock";
    std::vector<int> limits{0};
    for (int abi : {1, 2, 3, 4, 5, 6, 7, 8}) {
        if (abi < kernel) {
            limits.push_back(abi);
        }
    }
    limits.push_back(kernel);
    for (int limit : limits) {
        SCOPED_TRACE("ABI " + std::to_string(limit));
        app::SandboxReport r;
        const Outcomes o = Locked(limit, r);
        EXPECT_EQ(r.abi, limit);
        EXPECT_TRUE(r.noNewPrivs);
        EXPECT_EQ(r.locked, limit >= 1);
        EXPECT_EQ(r.threads, 1);
        // Signals only: a scope on abstract Unix sockets would cut off X.
        EXPECT_EQ(r.scoped, limit >= 6 ? 2U : 0U);
        EXPECT_EQ(r.handledNet, limit >= 4 ? 3U : 0U);
        const int refused = limit >= 1 ? EACCES : 0;
        for (const char* write : {"home", "tmp", "cwd", "mkdir", "append", "unlink"}) {
            EXPECT_EQ(o.at(write), refused) << write;
        }
        // A rename within one folder needs the right to remove and to make.
        EXPECT_EQ(o.at("rename"), refused);
        EXPECT_EQ(o.at("truncate"), limit >= 3 ? EACCES : 0);
        EXPECT_EQ(o.at("tcp"), limit >= 4 ? EACCES : 0);
        EXPECT_EQ(accepted_, limit < 4);
        EXPECT_EQ(o.at("bind"), limit >= 4 ? EACCES : 0);
        EXPECT_EQ(o.at("signal"), limit >= 6 ? EPERM : 0);
        for (const char* open : {"allowed", "read", "devnull", "udp", "unix", "abstract"}) {
            EXPECT_EQ(o.at(open), 0) << open;
        }
        EXPECT_EQ(o.at("ioctl-null"), ENOTTY);
        EXPECT_EQ(o.at("ioctl-zero"), limit >= 5 ? EACCES : ENOTTY);
        const std::string& line = r.failure;
        EXPECT_EQ(line.find("writing files") != std::string::npos, limit < 1) << line;
        EXPECT_EQ(line.find("truncating") != std::string::npos, limit < 3) << line;
        EXPECT_EQ(line.find("TCP") != std::string::npos, limit < 4) << line;
        EXPECT_EQ(line.find("device ioctls") != std::string::npos, limit < 5) << line;
        EXPECT_EQ(line.find("signals") != std::string::npos, limit < 6) << line;
        EXPECT_EQ(line.empty(), limit >= 6) << line;
    }
}

// The X server, the sound server and the session bus are reached through Unix
// sockets, which the lock leaves open: the X connection by its abstract socket
// as libxcb tries first, a tone played through the test's own PulseAudio by
// GStreamer started inside the lock, and a call on the test's own bus.
TEST_F(LockTest, TheXServerTheSoundServerAndASessionBusStayReachable) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || access("/usr/bin/pulseaudio", X_OK) != 0 ||
        access("/usr/bin/dbus-daemon", X_OK) != 0) {
        GTEST_SKIP() << "needs an X session, pulseaudio and dbus-daemon";
    }
    test::PulseServer server(scratch_->Path() + "/pulse");
    ASSERT_TRUE(server.Answers(std::chrono::seconds(20)))
        << "the test's sound server did not start";
    server.SetClientEnvironment();
    // A bus of the test's own; the client that calls it from inside the lock
    // is a program started there.
    const std::string bus = "unix:path=" + scratch_->Path() + "/bus";
    const std::string call = "dbus-send --bus=" + bus +
                             " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                             "org.freedesktop.DBus.ListNames >/dev/null 2>&1";
    const pid_t daemon = fork();
    if (daemon == 0) {
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
               ("--address=" + bus).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool answers = false;
    for (int i = 0; i < 200 && !answers; ++i) {
        answers = std::system(call.c_str()) == 0;
        if (!answers) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(answers) << "the test's bus did not start";
    app::SandboxReport r;
    const Outcomes o = Locked(INT_MAX, r, [&call](Outcomes& o) {
        xcb_connection_t* x = xcb_connect(nullptr, nullptr);
        o["x"] = xcb_connection_has_error(x) == 0 && xcb_get_setup(x) != nullptr ? 0 : ECONNREFUSED;
        xcb_disconnect(x);
        o["sound"] = PlayTone();
        o["bus"] = std::system(call.c_str()) == 0 ? 0 : ECONNREFUSED;
    });
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_CLIENTCONFIG");
    EXPECT_TRUE(r.locked);
    EXPECT_EQ(o.at("tcp"), EACCES);
    EXPECT_EQ(o.at("x"), 0);
    EXPECT_EQ(o.at("sound"), 0);
    EXPECT_EQ(o.at("bus"), 0);
}

// Why the program locks before Qt and GStreamer start: below ABI 8 a thread
// that exists before the lock keeps every right, and the report says so;
// from ABI 8 on the lock holds it too.
TEST_F(LockTest, AThreadStartedBeforeTheLockIsHeldFromAbi8On) {
    const int kernel = app::LandlockAbi();
    std::vector<int> limits{2, 7};
    if (kernel >= 8) {
        limits.push_back(kernel);
    }
    for (int limit : limits) {
        SCOPED_TRACE("ABI " + std::to_string(limit));
        const std::string early = held_ + "/early";
        const std::string late = held_ + "/late";
        fs::remove(early);
        fs::remove(late);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        if (child == 0) {
            int go[2];
            (void)!pipe(go);
            int earlyResult = -1;
            std::thread before([&] {
                char byte;
                (void)!read(go[0], &byte, 1);
                earlyResult = CreateFile(early);
            });
            const app::SandboxReport r = app::LockDown({{allowed_}}, limit);
            const int lateResult = CreateFile(late);
            (void)!write(go[1], "x", 1);
            before.join();
            const std::string text = std::to_string(r.threads) + " " + std::to_string(earlyResult) +
                                     " " + std::to_string(lateResult) + " " + r.Line();
            (void)!write(pipeFds[1], text.data(), text.size());
            _exit(0);
        }
        close(pipeFds[1]);
        std::string text(4096, '\0');
        const ssize_t n = read(pipeFds[0], text.data(), text.size());
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        close(pipeFds[0]);
        waitpid(child, nullptr, 0);
        std::printf("ABI %d: %s\n", limit, text.c_str());
        std::istringstream in(text);
        int threads = 0;
        int earlyResult = -1;
        int lateResult = -1;
        in >> threads >> earlyResult >> lateResult;
        EXPECT_EQ(threads, 2) << text;
        EXPECT_EQ(earlyResult, limit >= 8 ? EACCES : 0) << text;
        EXPECT_EQ(lateResult, EACCES);
        EXPECT_EQ(text.find("1 thread(s) started before it are not held") != std::string::npos,
                  limit < 8)
            << text;
    }
}

// GStreamer rewrites its registry inside the lock only if the folder allowed
// is the one it writes to.
TEST(RegistryCacheFolder, IsWhereGStreamerKeepsItsRegistry) {
    struct Case {
        const char* registry10;
        const char* registry;
        const char* cache;
        const char* home;
        std::string folder;
    };
    const std::string cwd = fs::current_path().string();
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "/home/u", "/home/u/.cache/gstreamer-1.0"},
        {nullptr, nullptr, "/c", "/home/u", "/c/gstreamer-1.0"},
        {nullptr, nullptr, "", "/home/u", "/home/u/.cache/gstreamer-1.0"},
        {nullptr, "/r/registry.bin", "/c", "/home/u", "/r"},
        {"/r1/reg.bin", "/r/registry.bin", "/c", "/home/u", "/r1"},
        {nullptr, "sub/registry.bin", nullptr, "/home/u", cwd + "/sub"},
    };
    const char* names[] = {"GST_REGISTRY_1_0", "GST_REGISTRY", "XDG_CACHE_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* v = std::getenv(name);
        saved.push_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
    for (const Case& c : cases) {
        const char* values[] = {c.registry10, c.registry, c.cache, c.home};
        for (size_t i = 0; i < 4; ++i) {
            values[i] != nullptr ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        }
        EXPECT_EQ(app::RegistryCacheFolder(), c.folder);
    }
    for (size_t i = 0; i < 4; ++i) {
        saved[i] ? setenv(names[i], saved[i]->c_str(), 1) : unsetenv(names[i]);
    }
}

} // namespace
} // namespace vidora
