#include "media/gst/SinkVolume.h"

namespace vidora::media {

GstElement* WithVolume(GstElement* sink, const Volume& volume, ElementPtr& element) {
    element.reset();
    if (sink == nullptr) {
        return nullptr;
    }
    GstElement* level = gst_element_factory_make("volume", nullptr);
    if (level == nullptr) {
        return sink;
    }
    GstElement* bin = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(bin), level, sink, nullptr);
    if (!gst_element_link(level, sink)) {
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    const PadPtr input(gst_element_get_static_pad(level, "sink"));
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", input.get()));
    element.reset(GST_ELEMENT(gst_object_ref(level)));
    ApplyVolume(level, volume);
    return bin;
}

void ApplyVolume(GstElement* element, const Volume& volume) {
    if (element == nullptr) {
        return;
    }
    g_object_set(element, "volume", volume.Gain(), "mute", volume.Muted() ? TRUE : FALSE, nullptr);
}

} // namespace vidora::media
