#include "app/MediaRuntime.h"

#include "app/WindowPlugins.h"

#include "media/gst/GstHandles.h"

#include <gst/gst.h>
#include <malloc.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace vidora::app {

void UseMallocForGLib(char** argv) {
    if (std::getenv("G_SLICE") != nullptr) {
        return;
    }
    // By its own path, not /proc/self/exe: the process is named after the
    // file it starts.
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return;
    }
    self[length] = '\0';
    setenv("G_SLICE", "always-malloc", 1);
    execv(self, argv);
    unsetenv("G_SLICE");
}

MediaRuntime::MediaRuntime() {
    // Every file brings new streaming threads (the sinks', the source's
    // channel thread), and glibc gives each new thread a heap of its own up
    // to eight per core: over a long playlist the resident size climbs by
    // heaps that are mostly empty. Two heaps keep those threads apart from
    // the UI thread without that growth.
    mallopt(M_ARENA_MAX, 2);
    gst_init(nullptr, nullptr);
    // Before the warm-up below loads any of them. What the removed plugins'
    // features held is handed back at once, not at the first close.
    KeepOnlyWindowPlugins();
    malloc_trim(0);
    // The sinks' plugins are loaded while the user looks for a file, so
    // that the first open does not wait for them. The demuxers and decoders
    // are the decoding process's, and never loaded here.
    warmUp_ = std::thread([this] {
        for (const char* name : {"coreelements", "app", "playback", "autodetect", "pulseaudio",
                                 "videoconvertscale", "ximagesink", "volume"}) {
            if (stopWarmUp_.load()) {
                return;
            }
            // Loaded for good; only the reference handed back is released.
            const media::ObjectPtr<GstPlugin> plugin(gst_plugin_load_by_name(name));
        }
    });
}

MediaRuntime::~MediaRuntime() {
    // A program closed while the plugins still load waits for the one
    // loading now, not for the rest: the decoders' plugin alone takes a
    // second or two on a busy machine.
    stopWarmUp_ = true;
    warmUp_.join();
}

media::GstDeviceOptions MediaRuntime::DeviceOptions() const {
    media::GstDeviceOptions options;
    // The streaming threads of the closed file leave their freed buffers in
    // per-thread heaps; hand them back, or every new file's threads touch
    // fresh ones and the resident size climbs for dozens of files.
    options.afterClose = [] { malloc_trim(0); };
    return options;
}

} // namespace vidora::app
