#pragma once

// What playing media asks of the whole process, once, at the program's start:
// the allocator's policy, GStreamer itself, and its plugins loaded before the
// first open needs them.
//
// Made on the main thread after the self-lock (app/Sandbox.h), which the
// warm-up thread and every thread GStreamer starts must inherit, and which
// allows the writes of gst_init to the registry cache; and before any
// GstMediaDevice, which it outlives.

#include "media/gst/GstDeviceOptions.h"

#include <atomic>
#include <thread>

namespace vidora::app {

// GLib's slice allocator keeps the blocks it hands out (every GObject, list
// node and small structure of GLib and GStreamer) in slabs and per-thread
// caches of its own, which neither free nor malloc_trim gives back: what
// gst_init read of the plugins that are then removed, and what each closed
// file's threads freed, would stay resident, about 1.3 MB at rest. With
// G_SLICE=always-malloc they are malloc's, as GLib itself does from 2.76 on.
// GLib reads the variable while its library is loaded, before main, so the
// process starts itself once more with it set (a few milliseconds of loading);
// a value the user gave is kept. Called first thing in main, with its argv;
// returns only if the variable was set already or the new start failed.
void UseMallocForGLib(char** argv);

class MediaRuntime {
public:
    MediaRuntime();
    ~MediaRuntime();

    MediaRuntime(const MediaRuntime&) = delete;
    MediaRuntime& operator=(const MediaRuntime&) = delete;

    // The options a device of this process is made with: each close hands
    // the heaps its file's threads freed back to the system.
    media::GstDeviceOptions DeviceOptions() const;

private:
    // Started by the constructor, joined by the destructor; it touches
    // nothing but GStreamer's registry and the flag that stops it early.
    std::atomic<bool> stopWarmUp_{false};
    std::thread warmUp_;
};

} // namespace vidora::app
