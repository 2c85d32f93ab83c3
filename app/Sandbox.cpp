#include "app/Sandbox.h"
#include "app/CleanupHelper.h"
#include "app/Terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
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
#ifndef LANDLOCK_RESTRICT_SELF_TSYNC
#define LANDLOCK_RESTRICT_SELF_TSYNC (1U << 3)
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

// Every right that changes the file system. Reading, listing and executing
// are not among them: the user may open any file, and the libraries and
// plugins are mapped from wherever they are installed.
constexpr uint64_t kWriteRights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                  LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                  LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                  LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                  LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
// The rights a rule on a single file (not a folder) may carry.
constexpr uint64_t kFileRights =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV;

// What each grant allows of the rights the ruleset handles.
uint64_t RightsOf(Grant grant) {
    switch (grant) {
    case Grant::Write:
        return ~LANDLOCK_ACCESS_FS_IOCTL_DEV;
    case Grant::Registry:
        return LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_WRITE_FILE |
               LANDLOCK_ACCESS_FS_REMOVE_FILE;
    case Grant::Device:
        return LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
               LANDLOCK_ACCESS_FS_IOCTL_DEV;
    case Grant::WriteOnly:
        return LANDLOCK_ACCESS_FS_WRITE_FILE;
    }
    return 0;
}

int CreateRuleset(const RulesetAttr* attr, size_t size, uint32_t flags) {
    return static_cast<int>(syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

int AddPathRule(int ruleset, const landlock_path_beneath_attr& rule) {
    return static_cast<int>(
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0U));
}

int RestrictSelf(int ruleset, uint32_t flags) {
    return static_cast<int>(syscall(SYS_landlock_restrict_self, ruleset, flags));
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
    if (abi < 5) {
        missing.push_back("device ioctls");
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
    if (notEnforced.empty() && (threads <= 1 || allThreads)) {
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
    if (threads > 1 && !allThreads) {
        line += "; " + std::to_string(threads - 1) + " thread(s) started before it are not held";
    }
    return line;
}

int LandlockAbi() {
    const int abi = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? abi : 0;
}

SandboxReport LockDown(const std::vector<Allowance>& allowed, int abiLimit) {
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
    // Device ioctls (ABI 5) for the files opened from now on; what was open
    // before keeps its rights.
    if (report.abi >= 5) {
        attr.handled_access_fs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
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
    for (const Allowance& a : allowed) {
        const int fd = open(a.path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        landlock_path_beneath_attr rule{};
        rule.parent_fd = fd;
        rule.allowed_access = attr.handled_access_fs & RightsOf(a.grant);
        if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) {
            rule.allowed_access &= kFileRights;
        }
        if (rule.allowed_access != 0 && AddPathRule(ruleset, rule) == 0) {
            report.allowed.push_back(a.path);
        }
        close(fd);
    }
    // Threads that already exist are held too where the kernel can (ABI 8).
    int restricted = -1;
    if (report.abi >= 8) {
        restricted = RestrictSelf(ruleset, LANDLOCK_RESTRICT_SELF_TSYNC);
        report.allThreads = restricted == 0;
    }
    if (restricted != 0) {
        restricted = RestrictSelf(ruleset, 0);
    }
    if (restricted != 0) {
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

namespace fs = std::filesystem;

// Whether `folder` holds nothing but GStreamer's registry files: the
// registry named `file` (or, in the default folder, any architecture's) and
// the new ones it writes beside it before the rename.
bool HoldsOnlyRegistries(const fs::path& folder, const std::string& file) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file(ec) || e.is_symlink(ec) ||
            (name.rfind(file, 0) != 0 && name.rfind("registry.", 0) != 0)) {
            return false;
        }
    }
    return !ec;
}

} // namespace

std::string PrepareRegistryFolder(const std::string& runFolder, std::string& notice) {
    const std::string folder = RegistryCacheFolder();
    if (folder.empty()) {
        return {};
    }
    const char* named = std::getenv("GST_REGISTRY_1_0");
    const char* variable = "GST_REGISTRY_1_0";
    if (named == nullptr || *named == '\0') {
        named = std::getenv("GST_REGISTRY");
        variable = "GST_REGISTRY";
    }
    std::error_code ec;
    if (named == nullptr || *named == '\0' || !fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        return folder;
    }
    const fs::path file = fs::absolute(fs::path(named), ec);
    if (fs::is_directory(folder, ec) && HoldsOnlyRegistries(folder, file.filename().string())) {
        return folder;
    }
    // The folder holds more than the registry, so writing there would open
    // it all. A copy in the run's folder serves this run.
    if (runFolder.empty()) {
        notice = std::string("vidora: sandbox: ") + variable +
                 " is in a folder with other files (" + folder + "); the registry is not updated";
        return {};
    }
    const fs::path copy = fs::path(runFolder) / "registry.bin";
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
    setenv("GST_REGISTRY_1_0", copy.c_str(), 1);
    notice = std::string("vidora: sandbox: ") + variable + " is in a folder with other files (" +
             folder + "); this run keeps the registry in its own folder";
    return runFolder;
}

bool LockDownProgram(const std::string& runFolder) {
    // Before the helper starts, so that it has no terminal either.
    const std::vector<std::string> terminals = LeaveTerminal();
    std::vector<Allowance> allowed;
    bool removed = false;
    if (!runFolder.empty()) {
        allowed.push_back({runFolder, Grant::Write});
        removed = RemoveWhenDone(runFolder);
    }
    // gst_init rewrites the registry when a plugin has changed, into a new
    // file renamed over the old one.
    std::string notice;
    if (const std::string registry = PrepareRegistryFolder(runFolder, notice);
        !registry.empty() && registry != runFolder) {
        allowed.push_back({registry, Grant::Registry});
    }
    allowed.push_back({"/dev/null", Grant::Device});
    allowed.push_back({"/dev/snd", Grant::Device});
    for (const std::string& terminal : terminals) {
        allowed.push_back({terminal, Grant::WriteOnly});
    }
    const std::string line = LockDown(allowed).Line();
    ReopenTerminalOutputs(terminals);
    for (const std::string& text : {notice, line}) {
        if (!text.empty()) {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
    }
    return removed;
}

} // namespace vidora::app
