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
