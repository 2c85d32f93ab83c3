// The decoding process: started by the window's process with the media file,
// the control channel and (optionally) shared memory as its only
// descriptors, it checks what it was given, locks itself and only then
// starts GStreamer and touches the file, serving the channel until the
// window closes it.

#include "decoder/ChannelServer.h"
#include "decoder/DecoderLaunch.h"
#include "decoder/DecoderLock.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vidora::decoder {
namespace {

void Say(const std::string& line) {
    std::fprintf(stderr, "vidora-decoder: %s\n", line.c_str());
}

// The media file: a regular file open for reading only.
bool IsMediaFile(int fd) {
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY && fstat(fd, &st) == 0 &&
           S_ISREG(st.st_mode);
}

bool IsControlSocket(int fd) {
    int domain = 0;
    int type = 0;
    socklen_t size = sizeof(int);
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) {
        return false;
    }
    size = sizeof(int);
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && domain == AF_UNIX &&
           type == kControlSocketType;
}

// A memfd answers F_GET_SEALS; no other kind of file does.
bool IsSharedMemory(int fd) {
    return fcntl(fd, F_GET_SEALS) >= 0;
}

// The descriptors it must hold, and none past them: whatever else was left
// open (by a careless parent) is closed before the lock, so that nothing
// opened outside it survives inside.
std::string CheckDescriptors() {
    // Absent when the decoder is started ahead of its file, which then
    // comes with the Open.
    if (fcntl(kMediaFd, F_GETFD) >= 0 && !IsMediaFile(kMediaFd)) {
        return "descriptor 3 is not a media file open for reading only";
    }
    if (!IsControlSocket(kControlFd)) {
        return "descriptor 4 is not the control channel";
    }
    if (fcntl(kSharedMemoryFd, F_GETFD) >= 0 && !IsSharedMemory(kSharedMemoryFd)) {
        return "descriptor 5 is not shared memory";
    }
    if (syscall(SYS_close_range, kFirstUnusedFd, ~0U, 0) != 0) {
        for (int fd = kFirstUnusedFd; fd < 65536; ++fd) {
            close(fd);
        }
    }
    return {};
}

std::string DesktopAddress() {
    for (const char* name : kDesktopAddresses) {
        if (std::getenv(name) != nullptr) {
            return name;
        }
    }
    return {};
}

} // namespace
} // namespace vidora::decoder

int main(int argc, char** argv) {
    using namespace vidora::decoder;
    const bool sandbox = argc == 1;
    if (argc > 2 || (argc == 2 && std::strcmp(argv[1], kNoSandboxArgument) != 0)) {
        Say(std::string("usage: vidora-decoder [") + kNoSandboxArgument + "]");
        return kExitUsage;
    }
    if (const std::string wrong = CheckDescriptors(); !wrong.empty()) {
        Say(wrong);
        return kExitBadDescriptors;
    }
    // Started ahead of its file, which the Open then brings; asked before
    // anything here takes the free number.
    const bool ahead = fcntl(kMediaFd, F_GETFD) < 0;
    if (ahead) {
        prctl(PR_SET_NAME, kSpareName);
    }
    if (const std::string name = DesktopAddress(); !name.empty()) {
        Say("the environment names a desktop address (" + name + ")");
        return kExitDesktopEnvironment;
    }
    if (sandbox) {
        LockOptions options;
        options.readable = GStreamerFolders();
        const LockReport report = Lock(options);
        if (!report.Holds(options)) {
            Say("not locked: " + report.failure);
            return kExitLockFailed;
        }
        if (!report.landlock.applied) {
            Say("running on the system call filter alone: " + report.failure);
        }
    }
    // The decoders' frame threads would each take a heap of their own, most
    // of it left empty: two keep them apart from the main thread without
    // that.
    mallopt(M_ARENA_MAX, 2);
    // GStreamer starts only now, inside the lock, from the registry the
    // window's process made.
    gst_init(nullptr, nullptr);
    if (ahead) {
        // Started before the user chose a file: the plugins most files need
        // are loaded meanwhile, not after the Open.
        for (const char* name :
             {"coreelements", "typefindfunctions", "playback", "libav", "isomp4", "matroska", "avi",
              "videoparsersbad", "audioparsers", "videoconvertscale", "audioconvert",
              "audioresample", "deinterlace", "videofilter", "app"}) {
            if (GstPlugin* plugin = gst_plugin_load_by_name(name)) {
                gst_object_unref(plugin);
            }
        }
    }
    ChannelServer server(kControlFd, ahead ? -1 : kMediaFd);
    return server.Run() == 0 ? 0 : kExitChannelFailed;
}
