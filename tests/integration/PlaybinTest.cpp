#include "media/gst/Playbin.h"
#include "media/gst/GstHandles.h"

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

} // namespace
} // namespace vidora::media
