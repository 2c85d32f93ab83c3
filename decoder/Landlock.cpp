#include "decoder/Landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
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

// Reading beneath `path`: its files, and listing where it is a folder. False
// when it does not exist.
bool AddReadRule(int ruleset, const std::string& path) {
    uint64_t access = kReadFile | kReadDir;
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0) {
        access = kReadFile;
        fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    }
    if (fd < 0) {
        return false;
    }
    const landlock_path_beneath_attr rule{access, fd};
    const bool added = syscall(kAddRule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0U) == 0;
    close(fd);
    return added;
}

} // namespace

LandlockRights RightsAt(int abi) {
    // What each ABI added.
    struct Added {
        int abi;
        LandlockRights rights;
    };
    static constexpr Added kAdded[] = {
        {1, {kFsAbi1, 0, 0, false}},
        {2, {kFsRefer, 0, 0, false}},
        {3, {kFsTruncate, 0, 0, false}},
        {4, {0, kNetTcp, 0, false}},
        {5, {kFsIoctlDev, 0, 0, false}},
        {6, {0, 0, kScopeAbstractUnix | kScopeSignal, false}},
        {8, {0, 0, 0, true}},
        {9, {kFsResolveUnix, 0, 0, false}},
        {10, {0, kNetUdp, 0, false}},
    };
    LandlockRights r;
    for (const Added& added : kAdded) {
        if (abi >= added.abi) {
            r.fs |= added.rights.fs;
            r.net |= added.rights.net;
            r.scoped |= added.rights.scoped;
            r.allThreads = r.allThreads || added.rights.allThreads;
        }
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
        if (AddReadRule(static_cast<int>(ruleset), path)) {
            result.readable.push_back(path);
        }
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
