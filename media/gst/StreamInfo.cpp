#include "media/gst/StreamInfo.h"

#include "media/gst/GstHandles.h"

#include <string>

namespace vidora::media {

bool AnyStreamDecodes(GstElement* playbin) {
    for (const char* kind : {"video", "audio"}) {
        gint streams = 0;
        g_object_get(playbin, (std::string("n-") + kind).c_str(), &streams, nullptr);
        const std::string signal = std::string("get-") + kind + "-pad";
        for (gint i = 0; i < streams; ++i) {
            GstPad* got = nullptr;
            g_signal_emit_by_name(playbin, signal.c_str(), i, &got);
            const PadPtr pad(got);
            if (pad && CapsPtr(gst_pad_get_current_caps(pad.get()))) {
                return true;
            }
        }
    }
    return false;
}

bool HasSound(GstElement* playbin) {
    gint n = 0;
    if (playbin != nullptr) {
        g_object_get(playbin, "n-audio", &n, nullptr);
    }
    return n > 0;
}

bool ReadPictureFormat(GstElement* playbin, GstVideoInfo& info) {
    gint nVideo = 0;
    g_object_get(playbin, "n-video", &nVideo, nullptr);
    if (nVideo <= 0) {
        return false;
    }
    GstPad* got = nullptr;
    g_signal_emit_by_name(playbin, "get-video-pad", 0, &got);
    const PadPtr pad{got};
    if (!pad) {
        return false;
    }
    const CapsPtr caps{gst_pad_get_current_caps(pad.get())};
    return caps && gst_video_info_from_caps(&info, caps.get()) && info.width > 0 && info.height > 0;
}

} // namespace vidora::media
