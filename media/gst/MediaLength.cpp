#include "media/gst/MediaLength.h"

#include "media/gst/GstHandles.h"

#include <gst/base/gsttypefindhelper.h>

#include <fstream>

namespace vidora::media {

bool IsMpegAudio(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const auto got = static_cast<gsize>(in.gcount());
    if (got == 0) {
        return false;
    }
    const CapsPtr caps(gst_type_find_helper_for_data(
        nullptr, reinterpret_cast<const guint8*>(head.data()), got, nullptr));
    if (!caps) {
        return false;
    }
    const GstStructure* st = gst_caps_get_structure(caps.get(), 0);
    gint version = 0;
    return gst_structure_has_name(st, "application/x-id3") ||
           (gst_structure_has_name(st, "audio/mpeg") &&
            gst_structure_get_int(st, "mpegversion", &version) && version == 1);
}

int64_t ScanLength(const std::string& path, GstClockTime timeout) {
    GError* error = nullptr;
    const ElementPtr pipeline(
        gst_parse_launch("filesrc name=src ! parsebin ! fakesink sync=false", &error));
    g_clear_error(&error);
    if (!pipeline) {
        return -1;
    }
    {
        const ElementPtr src(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
        g_object_set(src.get(), "location", path.c_str(), nullptr);
    }
    int64_t length = -1;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        const BusPtr bus(gst_element_get_bus(pipeline.get()));
        const MessagePtr msg(gst_bus_timed_pop_filtered(
            bus.get(), timeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        if (msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) {
            gint64 pos = -1;
            if (gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &pos) && pos > 0) {
                length = pos;
            }
        }
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return length;
}

int64_t LengthFromBitrate(int64_t bytes, guint bitrate) {
    if (bitrate == 0 || bytes <= 0) {
        return 0;
    }
    return static_cast<int64_t>(
        gst_util_uint64_scale(static_cast<guint64>(bytes) * 8, GST_SECOND, bitrate));
}

int64_t LengthFromBytes(GstElement* pipeline, int64_t bytes) {
    gint64 time = 0;
    if (gst_element_query_convert(pipeline, GST_FORMAT_BYTES, bytes, GST_FORMAT_TIME, &time) &&
        time > 0) {
        return time;
    }
    return 0;
}

} // namespace vidora::media
