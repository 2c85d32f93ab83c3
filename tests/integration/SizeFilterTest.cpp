#include "media/gst/SizeFilter.h"
#include "media/gst/GstHandles.h"
#include "tests/support/GStreamerStart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vidora::media {
namespace {

// A window resized while it plays: the size changes from this thread while
// the streaming thread renegotiates the scaler after each change. No change
// may stop the stream.
TEST(SizeFilter, ASizeChangedWhileTheStreamNegotiatesNeverStopsIt) {
    test::StartGStreamer();
    const ElementPtr pipeline(gst_pipeline_new(nullptr));
    GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
    GstElement* raw = gst_element_factory_make("capsfilter", nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    GstElement* filter = MakeSizeFilter();
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    ASSERT_TRUE(source && raw && scale && filter && sink);
    const CapsPtr rawCaps(gst_caps_from_string("video/x-raw,format=BGRx,width=320,height=180"));
    g_object_set(raw, "caps", rawCaps.get(), nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source, raw, scale, filter, sink, nullptr);
    ASSERT_TRUE(gst_element_link_many(source, raw, scale, filter, sink, nullptr));
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    const BusPtr bus(gst_element_get_bus(pipeline.get()));
    std::string error;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; std::chrono::steady_clock::now() < end && error.empty(); ++i) {
        SetPictureSize(filter, 160 + i % 97, 90 + i % 53);
        if (const MessagePtr msg{gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)}) {
            GError* parsed = nullptr;
            gst_message_parse_error(msg.get(), &parsed, nullptr);
            const ErrorPtr e(parsed);
            error = e ? e->message : "an error without text";
        }
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    EXPECT_EQ(error, "");
}

} // namespace
} // namespace vidora::media
