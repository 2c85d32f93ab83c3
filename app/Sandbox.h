#pragma once

// The program gives up what it never needs: writing files outside a few
// places, and TCP. Landlock holds it to that, so that a media file which takes
// over a decoder thread cannot write into the user's files or send them away.
// Plain C++ and POSIX: a test calls it in a child process of its own.

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace vidora::app {

// What a path beneath which something stays allowed may have done to it.
enum class Grant {
    // Everything: making, writing, truncating, removing and renaming.
    Write,
    // What GStreamer does to its registry: a new file, written and renamed
    // over the old one, and removed when writing fails. No folders, links,
    // sockets or devices.
    Registry,
    // A device that is written to and driven by ioctls (/dev/null, ALSA).
    Device,
    // Written to, and nothing else: no ioctls (a terminal).
    WriteOnly,
};

struct Allowance {
    std::string path;
    Grant grant = Grant::Write;
};

// What a lock holds the calling thread, and the threads and processes it
// starts afterwards, to.
struct SandboxReport {
    // The Landlock ABI used: the running kernel's, or the limit asked for;
    // 0 when the kernel has no Landlock.
    int abi = 0;
    // A Landlock domain is in force.
    bool locked = false;
    // No program started from here gains privileges (set-user-ID and the like).
    bool noNewPrivs = false;
    // The rights the domain handles: what it denies outside the allowed paths
    // (file system), everywhere (TCP) and across its border (scopes).
    uint64_t handledFs = 0;
    uint64_t handledNet = 0;
    uint64_t scoped = 0;
    // The paths that writing stays allowed in, as given, that exist.
    std::vector<std::string> allowed;
    // Threads of the process when the lock was asked for.
    int threads = 0;
    // The domain holds every one of them (Landlock ABI 8); otherwise any but
    // the caller keep every right.
    bool allThreads = false;
    // Why the lock is missing, when it is.
    std::string failure;
    // Plain words for each restriction that is not in force.
    std::vector<std::string> notEnforced;

    // The one line that says what is not enforced; empty when all is.
    std::string Line() const;
};

// The Landlock ABI of the running kernel; 0 without Landlock.
int LandlockAbi();

// Locks the process (every thread where the kernel can, else the calling
// one) and all it starts from now on: creating, writing, truncating,
// removing and renaming files is denied except beneath the `allowed` paths
// (folders or single files; those that do not exist are left out), as far as
// each one's grant goes; ioctls on devices opened from now on are denied but
// for the devices granted them; TCP bind and connect are denied, and signals
// to processes outside the lock are refused. Reading, executing, Unix sockets
// and UDP stay open. Applies what the running ABI (or `abiLimit`, if lower)
// allows. Never fails: what it could not do is in the report.
SandboxReport LockDown(const std::vector<Allowance>& allowed, int abiLimit = INT_MAX);

// Where GStreamer keeps its registry cache for this environment: the folder
// of GST_REGISTRY_1_0 or GST_REGISTRY when set, else gstreamer-1.0 in the
// user's cache folder.
std::string RegistryCacheFolder();

// The registry folder the lock may grant, made when missing. A folder named
// by the environment that holds anything but registry files (the home
// folder, say) is not granted: GStreamer is pointed at a copy of the registry
// in `runFolder` instead (GST_REGISTRY_1_0), and `notice` says so. Empty when
// there is nowhere to grant.
std::string PrepareRegistryFolder(const std::string& runFolder, std::string& notice);

// The program's own lock, taken on the main thread before any other thread
// exists: the program leaves its terminal (see Terminal.h), writing stays
// allowed in the run's temporary folder `runFolder`, GStreamer's registry
// folder (as far as the registry needs), /dev/null and /dev/snd, whose ioctls
// stay allowed too. Says on stderr in one line what is not enforced. The
// locked process cannot remove `runFolder` itself from its parent folder, so
// a helper process started here removes it when the program has ended,
// however it ended; returns whether that helper runs.
bool LockDownProgram(const std::string& runFolder);

} // namespace vidora::app
