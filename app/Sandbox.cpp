#include "app/Sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Debian 12's header knows Landlock up to ABI 2; the rest is defined here
// with the kernel's values.
#ifndef LANDLOCK_CREATE_RULESET_VERSION
#define LANDLOCK_CREATE_RULESET_VERSION (1U << 0)
#endif
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#endif
#ifndef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#endif
#ifndef SYS_landlock_add_rule
#define SYS_landlock_add_rule 445
#endif
#ifndef SYS_landlock_restrict_self
#define SYS_landlock_restrict_self 446
#endif

namespace vidora::app {
namespace {

// The ruleset as the kernel reads it: ABI 4 added the network field and ABI 6
// the scopes. The size handed over tells the kernel which fields are there.
struct RulesetAttr {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;
    uint64_t scoped;
};
static_assert(offsetof(RulesetAttr, handled_access_fs) ==
              offsetof(landlock_ruleset_attr, handled_access_fs));

// Every right that changes the file system. Reading, listing, executing and
// device ioctls are not among them: the user may open any file, and the
// libraries and plugins are mapped from wherever they are installed.
constexpr uint64_t kWriteRights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                  LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                  LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                  LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                  LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
// The rights a rule on a single file (not a folder) may carry.
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;

int CreateRuleset(const RulesetAttr* attr, size_t size, uint32_t flags) {
    return static_cast<int>(syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

int AddPathRule(int ruleset, const landlock_path_beneath_attr& rule) {
    return static_cast<int>(
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0U));
}

int RestrictSelf(int ruleset) {
    return static_cast<int>(syscall(SYS_landlock_restrict_self, ruleset, 0U));
}

int CountThreads() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return 0;
    }
    int n = 0;
    while (const dirent* e = readdir(dir)) {
        n += e->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return n;
}

// The restrictions that `abi` leaves out, in the words of the one line.
std::vector<std::string> MissingAt(int abi) {
    std::vector<std::string> missing;
    if (abi < 1) {
        missing.push_back("writing files");
    }
    if (abi < 3) {
        missing.push_back("truncating files");
    }
    if (abi < 4) {
        missing.push_back("TCP bind and connect");
    }
    if (abi < 6) {
        missing.push_back("signals to other processes");
    }
    return missing;
}

void Fail(SandboxReport& report, const char* what) {
    report.failure = std::string(what) + ": " + std::strerror(errno);
    report.locked = false;
    report.notEnforced = MissingAt(0);
}

} // namespace

std::string SandboxReport::Line() const {
    if (notEnforced.empty() && threads <= 1) {
        return {};
    }
    std::string line = "vidora: sandbox";
    if (!failure.empty()) {
        line += " not applied (" + failure + ")";
    } else if (abi == 0) {
        line += ": no Landlock in this kernel";
    } else {
        line += ": Landlock ABI " + std::to_string(abi);
    }
    if (!notEnforced.empty()) {
        line += "; not enforced: ";
        for (size_t i = 0; i < notEnforced.size(); ++i) {
            line += (i > 0 ? ", " : "") + notEnforced[i];
        }
    }
    if (threads > 1) {
        line += "; " + std::to_string(threads - 1) + " thread(s) started before it are not held";
    }
    return line;
}

int LandlockAbi() {
    const int abi = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? abi : 0;
}

SandboxReport LockDown(const std::vector<std::string>& writable, int abiLimit) {
    SandboxReport report;
    report.threads = CountThreads();
    report.abi = std::min(LandlockAbi(), std::max(abiLimit, 0));
    report.notEnforced = MissingAt(report.abi);
    // Even without Landlock, nothing started from here gains privileges.
    report.noNewPrivs = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    if (report.abi == 0) {
        return report;
    }

    // An explicit list, not whatever the running ABI knows: a later right
    // (to reach Unix sockets by name, say) would otherwise cut off the X
    // server, the sound server and the session bus.
    RulesetAttr attr{};
    size_t size = sizeof(attr.handled_access_fs);
    attr.handled_access_fs = kWriteRights;
    if (report.abi >= 2) {
        attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
    }
    if (report.abi >= 3) {
        attr.handled_access_fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
    }
    if (report.abi >= 4) {
        attr.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
        size = offsetof(RulesetAttr, scoped);
    }
    // Abstract Unix sockets stay unscoped: libxcb reaches the X server
    // through its abstract socket first, and the picture sink opens a new X
    // connection for every file.
    if (report.abi >= 6) {
        attr.scoped = LANDLOCK_SCOPE_SIGNAL;
        size = sizeof(attr);
    }

    const int ruleset = CreateRuleset(&attr, size, 0);
    if (ruleset < 0) {
        Fail(report, "landlock_create_ruleset");
        return report;
    }
    for (const std::string& path : writable) {
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        landlock_path_beneath_attr rule{};
        rule.parent_fd = fd;
        rule.allowed_access = attr.handled_access_fs;
        if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) {
            rule.allowed_access &= kFileRights;
        }
        if (AddPathRule(ruleset, rule) == 0) {
            report.allowed.push_back(path);
        }
        close(fd);
    }
    if (RestrictSelf(ruleset) != 0) {
        Fail(report, "landlock_restrict_self");
    } else {
        report.locked = true;
        report.handledFs = attr.handled_access_fs;
        report.handledNet = attr.handled_access_net;
        report.scoped = attr.scoped;
    }
    close(ruleset);
    return report;
}

std::string RegistryCacheFolder() {
    namespace fs = std::filesystem;
    for (const char* name : {"GST_REGISTRY_1_0", "GST_REGISTRY"}) {
        if (const char* file = std::getenv(name); file != nullptr && *file != '\0') {
            std::error_code ec;
            return fs::absolute(fs::path(file), ec).parent_path().string();
        }
    }
    // As GLib finds the user's cache folder.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0') {
        return (fs::path(cache) / "gstreamer-1.0").string();
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return (fs::path(home) / ".cache" / "gstreamer-1.0").string();
    }
    return {};
}

namespace {

// The cleanup process and the write end of its pipe, for the program's own
// end; a crash leaves them to the kernel, which closes the pipe all the same.
pid_t cleanupPid = -1;
int cleanupPipe = -1;

// At a normal end (the window closed, Exit, SIGTERM or SIGINT through the
// event loop) the program waits for the folder to be gone, so that whoever
// waits for the program sees it gone too.
void AwaitCleanup() {
    if (cleanupPipe >= 0) {
        close(cleanupPipe);
        cleanupPipe = -1;
    }
    if (cleanupPid > 0) {
        while (waitpid(cleanupPid, nullptr, 0) < 0 && errno == EINTR) {
        }
        cleanupPid = -1;
    }
}

// A process outside the lock, started before it, that waits for the program
// to end (the pipe's far end closes however the program ends) and then
// removes `folder`.
bool RemoveWhenDone(const std::string& folder) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[1]);
        // Ctrl+C and the session's end reach the whole process group; this
        // one stays for the program's end.
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        // Nothing that reads the program's output waits for this one.
        if (const int null = open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        prctl(PR_SET_NAME, "vidora-cleanup", 0, 0, 0);
        char byte;
        for (;;) {
            const ssize_t n = read(fds[0], &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                break;
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        _exit(0);
    }
    close(fds[0]);
    // The write end stays open, unseen, for the rest of the run; O_CLOEXEC
    // keeps it from the programs GStreamer starts.
    cleanupPid = pid;
    cleanupPipe = fds[1];
    std::atexit(AwaitCleanup);
    return true;
}

} // namespace

bool LockDownProgram(const std::string& runFolder) {
    std::vector<std::string> writable;
    bool removed = false;
    if (!runFolder.empty()) {
        writable.push_back(runFolder);
        removed = RemoveWhenDone(runFolder);
    }
    // gst_init rewrites the registry when a plugin has changed, into a new
    // file renamed over the old one.
    if (const std::string registry = RegistryCacheFolder(); !registry.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(registry, ec);
        writable.push_back(registry);
    }
    writable.push_back("/dev/null");
    writable.push_back("/dev/snd");
    const std::string line = LockDown(writable).Line();
    if (!line.empty()) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return removed;
}

} // namespace vidora::app
