#pragma once

// Building the pipeline: the parts of playbin that do not depend on where
// the picture goes. The picture paths, which share state with the streaming
// threads, stay with the device.

#include <gst/gst.h>

#include <string>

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

// The audio sink: the element `name` names when it exists (kept in time),
// else the automatic choice; floating.
GstElement* MakeAudioSink(const std::string& name);

// The flags the device plays with; `native` when the picture path takes the
// decoder's own format.
void SetPlayFlags(GstElement* playbin, bool native);

bool NativeVideo(GstElement* playbin);
// To the decoder's own format, without subtitles, or to playbin's
// conversion, which draws them.
void SetNativeVideo(GstElement* playbin, bool on);

// The caps a probed event carries; nullptr for any other event.
GstCaps* CapsOf(GstPadProbeInfo* info);

} // namespace vidora::media
