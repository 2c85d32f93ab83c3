#pragma once

#include "media/DecoderClient.h"

#include <functional>
#include <string>

namespace vidora::media {

// What the one who builds a GstMediaDevice chooses for it.
struct GstDeviceOptions {
    // The GStreamer element the sound plays into. Empty means the desktop's
    // default (autoaudiosink); a named element is made and set to keep time
    // (sync), so that playback runs at the real pace even into a fake sink.
    std::string audioSink;
    // Called on the UI thread at the end of every Close, once the pipeline is
    // down: where the program applies its own policy for the memory the
    // closed file's threads let go of. None: nothing is called.
    std::function<void()> afterClose;
    // How each file's decoding process is started. An empty registry is
    // this process's own.
    DecoderClientOptions decoder;
};

} // namespace vidora::media
