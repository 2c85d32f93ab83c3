#include "decoder/DecoderLock.h"

#include "decoder/DecoderLaunch.h"
#include "decoder/SyscallFilter.h"
#include "ipc/Messages.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vidora::decoder {
namespace {

void AddPathList(std::vector<std::string>& paths, const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) {
        return;
    }
    std::istringstream in(value);
    for (std::string part; std::getline(in, part, ':');) {
        if (!part.empty() && part.front() == '/') {
            paths.push_back(part);
        }
    }
}

void Note(std::string& failure, const std::string& what) {
    failure += (failure.empty() ? "" : "; ") + what;
}

} // namespace

bool LockReport::Holds(const LockOptions& asked) const {
    const bool landlockHolds = landlock.applied || landlock.abi == 0;
    return ownSession && noNewPrivs && limits && (!asked.landlock || landlockHolds) &&
           (!asked.syscallFilter || syscallFilter);
}

std::vector<std::string> GStreamerFolders() {
    std::vector<std::string> paths = {
        "/usr/lib",
        "/usr/lib64",
        "/lib",
        "/lib64",
        "/etc/ld.so.cache",
        "/usr/share/gstreamer-1.0",
        // ORC and the C library size themselves to the processor.
        "/proc/cpuinfo",
        "/sys/devices/system/cpu",
        // Fontconfig, for the subtitles' text: its configuration (whose
        // conf.d links into /usr/share/fontconfig), the system's fonts and
        // the caches made of them. The user's own fonts and caches, beneath
        // a home the decoder is not told of, stay out of reach.
        "/etc/fonts",
        "/usr/share/fontconfig",
        "/usr/share/fonts",
        "/usr/local/share/fonts",
        "/var/cache/fontconfig",
    };
    if (const char* registry = std::getenv(kRegistryVariable);
        registry != nullptr && registry[0] == '/') {
        paths.emplace_back(registry);
    }
    for (const char* variable : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH",
                                 "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH"}) {
        AddPathList(paths, variable);
    }
    return paths;
}

LockReport Lock(const LockOptions& options) {
    LockReport report;
    // A session of its own has no controlling terminal: TIOCSTI and the
    // terminal's signals cannot reach back to the shell it was started from.
    report.ownSession = setsid() >= 0 || getsid(0) == getpid();
    if (!report.ownSession) {
        Note(report.failure, std::string("setsid: ") + std::strerror(errno));
    }
    report.noNewPrivs = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    if (!report.noNewPrivs) {
        Note(report.failure, std::string("no_new_privs: ") + std::strerror(errno));
    }
    // No core file, and no file larger than the whole frame pool, hard
    // limits too so that they cannot be raised again. The limit is not 0
    // because the pool's memfds are sized here (ftruncate), and the limit
    // holds memfds as it holds files; files themselves stay out of reach, as
    // Landlock and the filter refuse every open for writing and truncate(2).
    // A write past the limit fails with EFBIG rather than raising SIGXFSZ,
    // which would end the process.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, 0};
    const rlimit pool{ipc::kMaxPoolBytes, ipc::kMaxPoolBytes};
    report.limits = setrlimit(RLIMIT_CORE, &none) == 0 && setrlimit(RLIMIT_FSIZE, &pool) == 0;
    if (!report.limits) {
        Note(report.failure, std::string("setrlimit: ") + std::strerror(errno));
    }
    if (options.landlock && report.noNewPrivs) {
        report.landlock = ApplyLandlock(options.readable, options.abiLimit);
        if (!report.landlock.applied) {
            Note(report.failure, "Landlock: " + report.landlock.failure);
        }
    }
    if (options.syscallFilter) {
        const std::string failed = ApplySyscallFilter();
        report.syscallFilter = failed.empty();
        if (!failed.empty()) {
            Note(report.failure, failed);
        }
    }
    return report;
}

} // namespace vidora::decoder
