#pragma once

// What the device sets on playbin by name rather than by number.

#include <gst/gst.h>

namespace vidora::media {

// Bits of playbin's "flags" property. Their type (GstPlayFlags) is registered
// by the playback plugin and is in no public header; the values are fixed
// there, and the integration tests check these against the plugin's own.
struct PlayFlag {
    // Render subtitles over the picture.
    static constexpr gint kText = 1 << 2;
    // Put in playsink's software volume element.
    static constexpr gint kSoftVolume = 1 << 4;
    // Hand the video sink the decoder's own format: no converter or scaler
    // in front of it.
    static constexpr gint kNativeVideo = 1 << 6;
};

} // namespace vidora::media
