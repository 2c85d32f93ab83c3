#include "media/gst/SizeFilter.h"

#include "media/gst/GstHandles.h"

namespace vidora::media {

GstElement* MakeSizeFilter() {
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    if (filter != nullptr) {
        gst_util_set_object_arg(G_OBJECT(filter), "caps-change-mode", "delayed");
    }
    return filter;
}

void SetPictureSize(GstElement* filter, int32_t width, int32_t height) {
    const CapsPtr caps(width > 0 && height > 0
                           ? gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width,
                                                 "height", G_TYPE_INT, height, nullptr)
                           : gst_caps_new_empty_simple("video/x-raw"));
    GstCaps* got = nullptr;
    g_object_get(filter, "caps", &got, nullptr);
    const CapsPtr current(got);
    if (!current || !gst_caps_is_equal(current.get(), caps.get())) {
        g_object_set(filter, "caps", caps.get(), nullptr);
    }
}

} // namespace vidora::media
