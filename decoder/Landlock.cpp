#include "decoder/Landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vidora::decoder {
namespace {

// The system's header may be older than the kernel, so the calls and the
// bits added after the first ABI are spelled out here with the kernel's
// values.
enum : long { kCreateRuleset = 444, kAddRule = 445, kRestrictSelf = 446 };
constexpr uint32_t kAskVersion = 1U << 0;
constexpr uint32_t kRestrictAllThreads = 1U << 3;

constexpr uint64_t kFsAbi1 = (1ULL << 13) - 1; // execute .. make_sym
constexpr uint64_t kFsRefer = 1ULL << 13;
constexpr uint64_t kFsTruncate = 1ULL << 14;
constexpr uint64_t kFsIoctlDev = 1ULL << 15;
constexpr uint64_t kFsResolveUnix = 1ULL << 16;
constexpr uint64_t kNetTcp = (1ULL << 0) | (1ULL << 1);
constexpr uint64_t kNetUdp = (1ULL << 2) | (1ULL << 3);
constexpr uint64_t kScopeAbstractUnix = 1ULL << 0;
constexpr uint64_t kScopeSignal = 1ULL << 1;

// What a rule beneath a readable path grants.
constexpr uint64_t kReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr uint64_t kReadDir = LANDLOCK_ACCESS_FS_READ_DIR;

// The ruleset as the kernel reads it; the size passed says which fields are
// there, and a kernel older than a field refuses it only when it is not zero.
struct Ruleset {
    uint64_t fs;
    uint64_t net;
    uint64_t scoped;
};

long Landlock(long call, const void* arg, unsigned long size, uint32_t flags) {
    return syscall(call, arg, size, flags);
}

// Whether the running kernel takes `rights` in a ruleset: the table below is
// checked against it, so that a kernel that left a right out (a backport, a
// build option) is not asked for it.
bool KernelTakes(const Ruleset& rights) {
    const long fd = Landlock(kCreateRuleset, &rights, sizeof(rights), 0);
    if (fd < 0) {
        return false;
    }
    close(static_cast<int>(fd));
    return true;
}

template <typename Pick> uint64_t TakenBits(uint64_t wanted, Pick pick) {
    uint64_t taken = 0;
    for (uint64_t bit = 1; bit != 0 && bit <= wanted; bit <<= 1) {
        Ruleset one{};
        pick(one) = bit;
        if ((wanted & bit) != 0 && KernelTakes(one)) {
            taken |= bit;
        }
    }
    return taken;
}

} // namespace

LandlockRights RightsAt(int abi) {
    LandlockRights r;
    if (abi >= 1) {
        r.fs = kFsAbi1;
    }
    if (abi >= 2) {
        r.fs |= kFsRefer;
    }
    if (abi >= 3) {
        r.fs |= kFsTruncate;
    }
    if (abi >= 4) {
        r.net = kNetTcp;
    }
    if (abi >= 5) {
        r.fs |= kFsIoctlDev;
    }
    if (abi >= 6) {
        r.scoped = kScopeAbstractUnix | kScopeSignal;
    }
    if (abi >= 8) {
        r.allThreads = true;
    }
    if (abi >= 9) {
        r.fs |= kFsResolveUnix;
    }
    if (abi >= 10) {
        r.net |= kNetUdp;
    }
    return r;
}

int KernelLandlockAbi() {
    const long abi = Landlock(kCreateRuleset, nullptr, 0, kAskVersion);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

LandlockResult ApplyLandlock(const std::vector<std::string>& readable, int abiLimit) {
    LandlockResult result;
    result.abi = std::min(KernelLandlockAbi(), std::max(abiLimit, 0));
    if (result.abi == 0) {
        result.failure = "no Landlock in this kernel";
        return result;
    }
    LandlockRights want = RightsAt(result.abi);
    want.fs = TakenBits(want.fs, [](Ruleset& r) -> uint64_t& { return r.fs; });
    want.net = TakenBits(want.net, [](Ruleset& r) -> uint64_t& { return r.net; });
    want.scoped = TakenBits(want.scoped, [](Ruleset& r) -> uint64_t& { return r.scoped; });

    const Ruleset attr{want.fs, want.net, want.scoped};
    const long ruleset = Landlock(kCreateRuleset, &attr, sizeof(attr), 0);
    if (ruleset < 0) {
        result.failure = std::string("landlock_create_ruleset: ") + std::strerror(errno);
        return result;
    }
    for (const std::string& path : readable) {
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        landlock_path_beneath_attr rule{};
        rule.parent_fd = fd;
        rule.allowed_access =
            fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? kReadFile | kReadDir : kReadFile;
        if (syscall(kAddRule, static_cast<int>(ruleset), LANDLOCK_RULE_PATH_BENEATH, &rule, 0U) ==
            0) {
            result.readable.push_back(path);
        }
        close(fd);
    }
    const uint32_t flags = want.allThreads ? kRestrictAllThreads : 0;
    if (syscall(kRestrictSelf, static_cast<int>(ruleset), flags) != 0) {
        result.failure = std::string("landlock_restrict_self: ") + std::strerror(errno);
    } else {
        result.applied = true;
        result.handled = want;
    }
    close(static_cast<int>(ruleset));
    return result;
}

} // namespace vidora::decoder
