#include "media/gst/Playbin.h"
#include "media/gst/GstHandles.h"
#include "tests/support/CriticalLog.h"
#include "tests/support/GStreamerStart.h"
#include "tests/support/PictureClips.h"

#include <gtest/gtest.h>

namespace vidora::media {
namespace {

// The flag values are written down in our code; the plugin is what defines
// them. A plugin that moved a bit would otherwise turn the wrong feature on
// without a word.
TEST(PlayFlags, MatchThePluginsOwnValues) {
    gst_init(nullptr, nullptr);
    const ElementPtr playbin(gst_element_factory_make("playbin", nullptr));
    ASSERT_TRUE(playbin);
    GParamSpec* flagsProperty =
        g_object_class_find_property(G_OBJECT_GET_CLASS(playbin.get()), "flags");
    ASSERT_NE(flagsProperty, nullptr);
    ASSERT_TRUE(G_IS_PARAM_SPEC_FLAGS(flagsProperty));
    GFlagsClass* flags = G_PARAM_SPEC_FLAGS(flagsProperty)->flags_class;
    const struct {
        const char* nick;
        gint value;
    } cases[] = {
        {"text", PlayFlag::kText},
        {"soft-volume", PlayFlag::kSoftVolume},
        {"native-video", PlayFlag::kNativeVideo},
    };
    for (const auto& c : cases) {
        const GFlagsValue* value = g_flags_get_value_by_nick(flags, c.nick);
        ASSERT_NE(value, nullptr) << c.nick;
        EXPECT_EQ(static_cast<gint>(value->value), c.value) << c.nick;
    }
}

// A file with subtitles prerolls without a critical with the flags of either
// picture path, and playbin counts its text stream on both: on the native
// one that count is what sends the device the converting way, which draws it.
TEST(PlayFlags, EitherPicturePathPrerollsSubtitlesCleanlyAndCountsThem) {
    test::StartGStreamer();
    test::CriticalLog::Get().Take();
    test::PictureClip clip;
    clip.quadrants = false;
    clip.subtitle = "Counted";
    const std::string path = test::MakePictureClip(clip);
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    ASSERT_NE(uri, nullptr);
    for (const bool native : {true, false}) {
        const ElementPtr playbin(gst_element_factory_make("playbin", nullptr));
        ASSERT_TRUE(playbin);
        gst_object_ref_sink(playbin.get());
        SetPlayFlags(playbin.get(), native);
        g_object_set(playbin.get(), "uri", uri, "video-sink",
                     gst_element_factory_make("fakesink", nullptr), "audio-sink",
                     gst_element_factory_make("fakesink", nullptr), nullptr);
        gst_element_set_state(playbin.get(), GST_STATE_PAUSED);
        EXPECT_EQ(gst_element_get_state(playbin.get(), nullptr, nullptr, 10 * GST_SECOND),
                  GST_STATE_CHANGE_SUCCESS)
            << "native " << native;
        gint texts = 0;
        g_object_get(playbin.get(), "n-text", &texts, nullptr);
        EXPECT_EQ(texts, 1) << "native " << native;
        EXPECT_EQ(NativeVideo(playbin.get()), native);
        gst_element_set_state(playbin.get(), GST_STATE_NULL);
        for (const auto& m : test::CriticalLog::Get().Take()) {
            ADD_FAILURE() << "native " << native << ": GLib critical: " << m;
        }
    }
    g_free(uri);
}

} // namespace
} // namespace vidora::media
