#include "app/MediaRuntime.h"

#include "app/WindowPlugins.h"

#include "media/gst/GstHandles.h"

#include <gst/gst.h>
#include <malloc.h>

#include <cstring>

namespace vidora::app {

namespace {

// GLib's slice allocator keeps the blocks it hands out (every GObject, list
// node and small structure of GLib and GStreamer) in slabs and per-thread
// caches of its own, which neither free nor malloc_trim gives back: what
// gst_init read of the plugins that are then removed, and what each closed
// file's threads freed, would stay resident, about 1.3 MB at rest. Made to
// use malloc, as GLib itself does from 2.76 on, they go back with the trims
// below. GLib sets its slices up while the libraries start, before main and
// before any constructor of this program, so the choice is made from the
// executable's pre-init array, which the dynamic loader runs before every
// library's initialisers. A G_SLICE the user gave is left to GLib.
void ChooseGLibSlices(int /*argc*/, char** /*argv*/, char** envp) {
    for (char** e = envp; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "G_SLICE=", 8) == 0) {
            return;
        }
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_slice_set_config(G_SLICE_CONFIG_ALWAYS_MALLOC, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const kChooseGLibSlices)(int, char**, char**) = ChooseGLibSlices;

} // namespace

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
