#pragma once

// The decoding process's Landlock layer: every right the kernel knows is
// handled, and only reading is left, beneath the folders GStreamer loads from.

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace vidora::decoder {

// The rights Landlock knows at one ABI, in the kernel's bits.
struct LandlockRights {
    uint64_t fs = 0;
    uint64_t net = 0;
    uint64_t scoped = 0;
    // LANDLOCK_RESTRICT_SELF_TSYNC: the domain holds the threads that exist.
    bool allThreads = false;
};

// What the rights of `abi` are (0 has none).
LandlockRights RightsAt(int abi);

// The Landlock ABI of the running kernel; 0 without Landlock.
int KernelLandlockAbi();

struct LandlockResult {
    // The ABI used: the kernel's, or the limit asked for.
    int abi = 0;
    bool applied = false;
    LandlockRights handled;
    // The paths that reading stays allowed beneath, of those given, that exist.
    std::vector<std::string> readable;
    std::string failure;
};

// Restricts the calling thread (and, where the ABI can, every thread of the
// process) and all it starts: reading files and listing folders beneath
// `readable` (folders or single files), nothing else of the file system, no
// network, no abstract Unix socket and no signal across the domain's border.
// Needs no_new_privs set already.
LandlockResult ApplyLandlock(const std::vector<std::string>& readable, int abiLimit = INT_MAX);

} // namespace vidora::decoder
