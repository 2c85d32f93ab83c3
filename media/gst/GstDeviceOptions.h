#pragma once

#include <string>

namespace vidora::media {

// What the one who builds a GstMediaDevice chooses for it.
struct GstDeviceOptions {
    // The GStreamer element the sound plays into. Empty means the desktop's
    // default (autoaudiosink); a named element is made and set to keep time
    // (sync), so that playback runs at the real pace even into a fake sink.
    std::string audioSink;
};

} // namespace vidora::media
