#include "decoder/DecoderThreads.h"

#include <algorithm>

namespace vidora::decoder {
namespace {

// Every frame thread of the libav decoders holds pictures of its own and
// delays the first picture by one frame, so the default of one per core costs
// tens of megabytes and more CPU in hand-overs. One thread decodes 1080p
// H.264 several times faster than real time; beyond that rate of pixels four
// share the work.
constexpr guint kMaxDecoderThreads = 4;
constexpr double kOneThreadPixelRate = 1920.0 * 1088.0 * 30.0;

// The decoder opens its codec with the thread count it has when the stream's
// caps reach it, and opens it again when they change.
GstPadProbeReturn OnDecoderCaps(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    GstCaps* caps = nullptr;
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
        return GST_PAD_PROBE_OK;
    }
    gst_event_parse_caps(event, &caps);
    const GstStructure* st =
        caps != nullptr && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    gint width = 0;
    gint height = 0;
    gint fpsN = 0;
    gint fpsD = 1;
    double rate = kOneThreadPixelRate * 2; // unknown: as if large
    if (st != nullptr && gst_structure_get_int(st, "width", &width) &&
        gst_structure_get_int(st, "height", &height) && width > 0 && height > 0) {
        const bool fps =
            gst_structure_get_fraction(st, "framerate", &fpsN, &fpsD) && fpsN > 0 && fpsD > 0;
        rate = static_cast<double>(width) * height * (fps ? static_cast<double>(fpsN) / fpsD : 30);
    }
    const guint cores = g_get_num_processors();
    const guint threads = rate <= kOneThreadPixelRate ? 1 : std::min(cores, kMaxDecoderThreads);
    g_object_set(GST_ELEMENT(data), "max-threads", static_cast<gint>(threads), nullptr);
    return GST_PAD_PROBE_OK;
}

void OnElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr ||
        !g_str_has_prefix(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "avdec_") ||
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads") == nullptr) {
        return;
    }
    if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
        // The probe lives no longer than the pad, and the pad no longer
        // than the decoder it points to.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnDecoderCaps, element,
                          nullptr);
        gst_object_unref(pad);
    }
}

} // namespace

void FitDecoderThreads(GstElement* pipeline) {
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(OnElementAdded), nullptr);
}

} // namespace vidora::decoder
