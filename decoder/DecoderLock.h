#pragma once

// The decoding process's lock on itself, taken before it reads one byte of
// the media file: its own session, no core and no file growth, no_new_privs,
// then Landlock, then the seccomp filter. Plain C++ and POSIX, so that a test
// takes the same lock in a child of its own and tries what a crafted file
// would try.

#include "decoder/Landlock.h"

#include <climits>
#include <string>
#include <vector>

namespace vidora::decoder {

struct LockOptions {
    // What reading stays allowed beneath; GStreamerFolders() for the program.
    std::vector<std::string> readable;
    // At most this Landlock ABI, as an older kernel would give.
    int abiLimit = INT_MAX;
    // The two layers, each on its own: a test shows what each refuses.
    bool landlock = true;
    bool syscallFilter = true;
};

struct LockReport {
    bool ownSession = false;
    bool noNewPrivs = false;
    bool limits = false;
    LandlockResult landlock;
    bool syscallFilter = false;
    // What failed, in plain words; empty when every layer asked for holds.
    std::string failure;

    // The layers the options asked for are all in force (Landlock counts as
    // in force on a kernel that has none: the filter still holds).
    bool Holds(const LockOptions& asked) const;
};

// The folders and files GStreamer reads from in this environment: the
// system's libraries and plugins, its shared data, what the C library and
// ORC read about the processor, the fonts and fontconfig's configuration and
// caches for drawing subtitles, the registry named by GST_REGISTRY_1_0 and
// the folders of the plugin path variables.
std::vector<std::string> GStreamerFolders();

// Takes the lock on the calling process. Never throws; what it could not do
// is in the report.
LockReport Lock(const LockOptions& options);

} // namespace vidora::decoder
