#include "decoder/StreamLength.h"

#include "decoder/FdSource.h"

#include <gst/base/gsttypefindhelper.h>

#include <unistd.h>

#include <vector>

namespace vidora::decoder {
namespace {

bool IsMpegAudio(int fd) {
    std::vector<guint8> head(4096);
    const ssize_t got = pread(fd, head.data(), head.size(), 0);
    if (got <= 0) {
        return false;
    }
    GstCaps* caps =
        gst_type_find_helper_for_data(nullptr, head.data(), static_cast<gsize>(got), nullptr);
    if (caps == nullptr) {
        return false;
    }
    const GstStructure* st = gst_caps_get_structure(caps, 0);
    gint version = 0;
    const bool mpeg = gst_structure_has_name(st, "application/x-id3") ||
                      (gst_structure_has_name(st, "audio/mpeg") &&
                       gst_structure_get_int(st, "mpegversion", &version) && version == 1);
    gst_caps_unref(caps);
    return mpeg;
}

void LinkToSink(GstElement*, GstPad* pad, gpointer sink) {
    GstPad* sinkPad = gst_element_get_static_pad(GST_ELEMENT(sink), "sink");
    if (!gst_pad_is_linked(sinkPad)) {
        gst_pad_link(pad, sinkPad);
    }
    gst_object_unref(sinkPad);
}

} // namespace

int64_t ScannedMpegAudioLength(int fd, GstClockTime timeout) {
    if (!IsMpegAudio(fd)) {
        return -1;
    }
    GstElement* source = MakeFdSource(fd);
    GstElement* parse = gst_element_factory_make("parsebin", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (source == nullptr || parse == nullptr || sink == nullptr) {
        for (GstElement* e : {source, parse, sink}) {
            if (e != nullptr) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        return -1;
    }
    g_object_set(sink, "sync", FALSE, nullptr);
    GstElement* pipeline = gst_pipeline_new("length");
    gst_bin_add_many(GST_BIN(pipeline), source, parse, sink, nullptr);
    gst_element_link(source, parse);
    g_signal_connect(parse, "pad-added", G_CALLBACK(LinkToSink), sink);
    int64_t length = -1;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* msg = gst_bus_timed_pop_filtered(
            bus, timeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
            gint64 pos = -1;
            if (gst_element_query_position(pipeline, GST_FORMAT_TIME, &pos) && pos > 0) {
                length = pos;
            }
        }
        if (msg != nullptr) {
            gst_message_unref(msg);
        }
        gst_object_unref(bus);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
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

} // namespace vidora::decoder
