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
    // Threads of the process when the lock was asked for: any but the caller
    // keep every right.
    int threads = 0;
    // Why the lock is missing, when it is.
    std::string failure;
    // Plain words for each restriction that is not in force.
    std::vector<std::string> notEnforced;

    // The one line that says what is not enforced; empty when all is.
    std::string Line() const;
};

// The Landlock ABI of the running kernel; 0 without Landlock.
int LandlockAbi();

// Locks the calling thread and all it starts from now on: creating, writing,
// truncating, removing and renaming files is denied except beneath the
// `writable` paths (folders or single files; those that do not exist are left
// out), TCP bind and connect are denied, and signals to processes outside the
// lock are refused. Reading, executing, Unix sockets and UDP stay open.
// Applies what the running ABI (or `abiLimit`, if lower) allows. Never fails:
// what it could not do is in the report.
SandboxReport LockDown(const std::vector<std::string>& writable, int abiLimit = INT_MAX);

// Where GStreamer keeps its registry cache for this environment: the folder
// of GST_REGISTRY_1_0 or GST_REGISTRY when set, else gstreamer-1.0 in the
// user's cache folder.
std::string RegistryCacheFolder();

// The program's own lock, taken on the main thread before any other thread
// exists: writing stays allowed in the run's temporary folder `runFolder`,
// GStreamer's registry cache (made here when missing, since gst_init writes
// there), /dev/null and /dev/snd. Says on stderr in one line what is not
// enforced. The locked process cannot remove `runFolder` itself from its
// parent folder, so a helper process started here removes it when the
// program has ended, however it ended; returns whether that helper runs.
bool LockDownProgram(const std::string& runFolder);

} // namespace vidora::app
