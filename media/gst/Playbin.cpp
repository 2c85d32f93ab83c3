#include "media/gst/Playbin.h"

#include "media/gst/GstHandles.h"

#include <gst/video/video.h>

namespace vidora::media {

namespace {

// The first subtitle track is burnt into the picture where playsink converts
// the pictures itself; the overlay and its conversions are only put in for
// media that has one. With the decoder's own format there is no place for
// the overlay, and playsink would link the text to a pad it never made (a
// critical at every open of a file with subtitles): text goes with the
// conversion. Playbin counts the text streams all the same, which is what
// makes the device preroll such a file again the converting way.
gint WithPictureFormat(gint flags, bool native) {
    return native ? ((flags | PlayFlag::kNativeVideo) & ~PlayFlag::kText)
                  : ((flags | PlayFlag::kText) & ~PlayFlag::kNativeVideo);
}

} // namespace

GstCaps* CapsOf(GstPadProbeInfo* info) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    GstCaps* caps = nullptr;
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        gst_event_parse_caps(event, &caps);
    }
    return caps;
}

GstElement* MakeAudioSink(const std::string& name) {
    if (!name.empty()) {
        if (GstElement* sink = gst_element_factory_make(name.c_str(), nullptr)) {
            // A fake sink must still keep time, or playback would race.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync")) {
                g_object_set(sink, "sync", TRUE, nullptr);
            }
            return sink;
        }
    }
    return gst_element_factory_make("autoaudiosink", nullptr);
}

void SetPlayFlags(GstElement* playbin, bool native) {
    gint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    // The player's volume is an element of its own in front of the sound
    // sink (SinkVolume.h). The software volume element that playsink would
    // insert is never released when the pipeline is reused: one element
    // lost with every file opened.
    flags &= ~PlayFlag::kSoftVolume;
    // The native path has a converter and scaler of its own; the ones
    // playsink would put in front of it would be a second pair.
    g_object_set(playbin, "flags", WithPictureFormat(flags, native), nullptr);
}

bool NativeVideo(GstElement* playbin) {
    gint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    return (flags & PlayFlag::kNativeVideo) != 0;
}

void SetNativeVideo(GstElement* playbin, bool on) {
    gint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    const gint wanted = WithPictureFormat(flags, on);
    if (wanted != flags) {
        g_object_set(playbin, "flags", wanted, nullptr);
    }
}

} // namespace vidora::media
