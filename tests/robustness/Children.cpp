/*
 * Runs checks that need a process of their own, with another user or another environment, by
 * starting this same executable again and judging it by its exit code. SpawnChild builds the
 * arguments and environment, forks, waits up to a time limit and hands back what the child
 * printed. In the child, RunChild picks the scenario by name, and the scenario drives a
 * ChildChain: window, device and headless binding, without a test framework. A failed check prints
 * its reason and ends the scenario with 1, so the output explains the code.
 */
#include "tests/robustness/Children.h"

#include "tests/robustness/Chain.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace vidora::robustness {

namespace {

// The window, its control and the real device, for a child that has no test
// framework around it.
struct ChildChain {
    ChildChain() {
        // QuietOptions goes through Runtime(), so the media runtime exists from here at the
        // latest. The window keeps a reference to the device, which is why the device is made
        // first.
        device = std::make_unique<media::GstMediaDevice>(binding, QuietOptions());
        window = std::make_unique<ui::TVidora>(app, *device);
        app.Run(*window);
    }
    ~ChildChain() {
        // The window goes before the device it refers to. The last RunPending handles what closing
        // them posted, while the binding still exists.
        window.reset();
        device.reset();
        binding.RunPending();
    }
    // "Open file" with `path`; true when no box came.
    bool Open(const std::string& path) {
        // Counts are compared because boxes from earlier opens stay in the list.
        const size_t before = binding.boxes.size();
        binding.dialogAnswers.push_back(path);
        window->Open_file->UserClick();
        return binding.boxes.size() == before;
    }
    // The binding's clock moves only through Advance, so each 20 ms slept is passed on to it;
    // without that no poll tick would come.
    void Pump(std::chrono::milliseconds d) {
        const auto end = Clock::now() + d;
        while (Clock::now() < end) {
            binding.RunPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            binding.Advance(20);
        }
    }

    toolkit::HeadlessBinding binding;
    toolkit::Application app{binding, "/usr/bin/vidora"};
    std::unique_ptr<media::GstMediaDevice> device;
    std::unique_ptr<ui::TVidora> window;
};

// Returns 1 from the enclosing function, so it fits only functions returning int. The message
// arguments are evaluated only on failure, which lets a check that no box came name boxes.back()
// in its message.
#define CHILD_CHECK(cond, ...)                                                                     \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::printf("FAILED %s: ", #cond);                                                     \
            std::printf(__VA_ARGS__);                                                              \
            std::printf("\n");                                                                     \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

// args: uid, a file only root may read, a file anyone may read.
int OpenAsUser(const std::vector<std::string>& args) {
    const uid_t uid = static_cast<uid_t>(std::stoul(args.at(0)));
    // Groups and group id must change while the process is still root; after setuid it may no
    // longer do so. The uid serves as the group id too.
    CHILD_CHECK(setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0, "%s",
                std::strerror(errno));
    // The drop must be real: the kernel itself now refuses the read.
    const int fd = ::open(args.at(1).c_str(), O_RDONLY);
    // EACCES tells a refused read from a missing file, which would also give a negative
    // descriptor.
    CHILD_CHECK(fd < 0 && errno == EACCES, "the file is still readable");

    ChildChain chain;
    CHILD_CHECK(!chain.Open(args.at(1)), "a file without read permission opened");
    CHILD_CHECK(chain.binding.boxes.back().text == ui::kOpenErrorText, "box: %s",
                chain.binding.boxes.back().text.c_str());
    CHILD_CHECK(!chain.window->MediaPlayer.DeviceOpen(), "a device stayed open");
    const media::DeviceResult code = chain.window->MediaPlayer.Error();
    std::printf("device text: %s\n", chain.device->ErrorText(code).c_str());
    // The same window is used again, so this also shows that the refused open left it working.
    CHILD_CHECK(chain.Open(args.at(2)), "the readable file failed: %s",
                chain.binding.boxes.back().text.c_str());
    CHILD_CHECK(HoldsOpen(args.at(2)), "the readable file is not the one open");
    return 0;
}

// args: a clip whose picture decoder the environment ranked out. Either the
// open fails with GStreamer's own text, or the sound plays to the end while
// the panel gets no picture.
int MissingDecoder(const std::vector<std::string>& args) {
    const std::string& clip = args.at(0);
    ChildChain chain;
    auto& player = chain.window->MediaPlayer;
    // A second argument of "refused" rules out the outcome where only the sound plays.
    const bool mustRefuse = args.at(1) == "refused";
    if (!chain.Open(clip)) {
        CHILD_CHECK(chain.binding.boxes.back().text == ui::kOpenErrorText, "box: %s",
                    chain.binding.boxes.back().text.c_str());
        const std::string text = chain.device->ErrorText(player.Error());
        std::printf("refused: %s\n", text.c_str());
        CHILD_CHECK(!text.empty(), "no text for the failure");
        CHILD_CHECK(text.find("GStreamer could not") == std::string::npos,
                    "the device's own fallback, not GStreamer's text");
        return 0;
    }
    CHILD_CHECK(!mustRefuse, "a clip with nothing to decode opened");
    toolkit::HeadlessSurface* surface = chain.binding.SurfaceOf(chain.window->Display);
    CHILD_CHECK(!player.Caps().HasVideo, "a picture is claimed that nothing can decode");
    CHILD_CHECK(chain.window->Caption() == clip + "- Vidora multimedia", "title %s",
                chain.window->Caption().c_str());
    const int32_t length = player.Length();
    CHILD_CHECK(length > 500, "length %d", length);
    // Play, and let the poll start it over once at the end: a broken
    // picture that only shows later would crash on the way.
    chain.window->MediaPlayer.UserMouseDown(toolkit::MouseButton::Left, 14, 10, false);
    chain.window->MediaPlayer.UserMouseUp(toolkit::MouseButton::Left, 14, 10);
    auto& list = chain.window->ListBox;
    // The end of the only entry clears the selection (-1), a later tick selects it again and plays
    // (0), and the second end clears it once more. Each state has its own 10 seconds.
    for (int want : {-1, 0, -1}) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline && list.ItemIndex() != want) {
            chain.Pump(std::chrono::milliseconds(50));
        }
        CHILD_CHECK(list.ItemIndex() == want, "selection %d, not %d (position %d of %d)",
                    list.ItemIndex(), want, player.Position(), player.Length());
        CHILD_CHECK(chain.binding.boxes.empty(), "box: %s",
                    chain.binding.boxes.back().text.c_str());
        CHILD_CHECK(surface->FramesPresented() == 0, "%d pictures reached the panel",
                    surface->FramesPresented());
    }
    std::printf("played the sound without a picture: %d ms\n", length);
    return 0;
}

} // namespace

// Gives 0 for success, 1 for a failed check and 2 for an unknown name.
int RunChild(const std::string& name, const std::vector<std::string>& args) {
    if (name == "open-as-user") {
        return OpenAsUser(args);
    }
    if (name == "missing-decoder") {
        return MissingDecoder(args);
    }
    std::printf("unknown child %s\n", name.c_str());
    return 2;
}

// Returns the child's exit code, or -1 when it could not be set up, ran out of time or died by a
// signal. An empty value in `env` removes that variable from the child's environment.
int SpawnChild(const std::string& name, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, int timeoutSeconds,
               std::string& output) {
    char exe[4096];
    // readlink writes no terminator, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return -1;
    }
    exe[n] = '\0';
    char logName[] = "/tmp/vidora-child-XXXXXX";
    // mkstemp fills in the name in place, and the same array later serves to read and delete the
    // log. A file, unlike a pipe, cannot fill up and block the child while the parent only waits.
    const int log = mkstemp(logName);
    if (log < 0) {
        return -1;
    }
    // Everything the child needs is built before the fork: after it, in a
    // process with GStreamer's threads, only async-signal-safe calls are
    // allowed until exec.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Inherited entries that `env` names are left out, so with A=1 inherited and A=2 given the
        // child sees A once, as 2.
        if (env.count(entry.substr(0, entry.find('='))) == 0) {
            envStrings.push_back(entry);
        }
    }
    for (const auto& [key, value] : env) {
        if (!value.empty()) {
            envStrings.push_back(key + "=" + value);
        }
    }
    // These pointers lead into envStrings, which must not change from here until exec.
    std::vector<const char*> envp;
    for (const auto& e : envStrings) {
        envp.push_back(e.c_str());
    }
    envp.push_back(nullptr);
    std::vector<const char*> argv{exe, "--child", name.c_str()};
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Both streams share one file offset, so their output lands in the log in the order
        // written.
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execve(exe, const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
        // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    close(log);
    int status = 0;
    bool done = false;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    while (Clock::now() < deadline) {
        // With WNOHANG, waitpid gives 0 while the child still runs.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            done = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!done) {
        kill(pid, SIGKILL);
        // Reaps the killed child, so no zombie stays behind.
        waitpid(pid, &status, 0);
    }
    std::ifstream in(logName);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(logName);
    if (!done) {
        output += "\n(killed after " + std::to_string(timeoutSeconds) + " s)";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace vidora::robustness
