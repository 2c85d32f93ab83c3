// The window's process after it has dropped from its registry what it
// never uses: its pipeline is still whole, nothing that demuxes or decodes
// is left, and a file still plays, decoded by a process that reads the
// registry's file.

#include "app/WindowPlugins.h"
#include "tests/integration/DeviceFixture.h"

#include <map>

namespace vidora::test {
namespace {

using namespace std::chrono_literals;

struct Factory {
    const char* name;
    bool kept;
};

// What the window's pipeline is made of, a sound sink beyond the pipeline's
// own that autoaudiosink may choose, and what the decoding process alone
// needs.
constexpr Factory kFactories[] = {
    {"bin", true},           {"pipeline", true},      {"playbin", true},    {"uridecodebin", true},
    {"appsrc", true},        {"appsink", true},       {"capsfilter", true}, {"videoconvert", true},
    {"videoscale", true},    {"ximagesink", true},    {"volume", true},     {"audioconvert", true},
    {"audioresample", true}, {"autoaudiosink", true}, {"pulsesink", true},  {"fakesink", true},
    {"alsasink", true},      {"qtdemux", false},      {"avidemux", false},  {"avdec_h264", false},
    {"h264parse", false},    {"wavparse", false},     {"x264enc", false},   {"mpegpsdemux", false},
};

class WindowPluginsTest : public DeviceTest {
protected:
    static void SetUpTestSuite() {
        DeviceTest::SetUpTestSuite();
        for (const Factory& f : kFactories) {
            GstElementFactory* factory = gst_element_factory_find(f.name);
            installed()[f.name] = factory != nullptr;
            if (factory != nullptr) {
                gst_object_unref(factory);
            }
        }
        removed() = app::KeepOnlyWindowPlugins();
    }

    static std::map<std::string, bool>& installed() {
        static std::map<std::string, bool> m;
        return m;
    }
    static size_t& removed() {
        static size_t n = 0;
        return n;
    }
};

TEST_F(WindowPluginsTest, KeepsThePipelineAndItsSinksAndDropsWhatDecodes) {
    EXPECT_GT(removed(), 0u);
    for (const Factory& f : kFactories) {
        if (!installed()[f.name]) {
            // The decoders are this machine's packages; the pipeline's own
            // parts must all be there.
            EXPECT_FALSE(f.kept) << f.name << " is not installed";
            continue;
        }
        GstElementFactory* factory = gst_element_factory_find(f.name);
        EXPECT_EQ(factory != nullptr, f.kept) << f.name;
        if (factory != nullptr) {
            gst_object_unref(factory);
        }
    }
    // Nothing left that tells a file's type by its bytes either.
    GList* typefinders = gst_type_find_factory_get_list();
    EXPECT_EQ(typefinders, nullptr);
    gst_plugin_feature_list_free(typefinders);
}

TEST_F(WindowPluginsTest, AFileWithPictureAndSoundStillPlaysToItsEnd) {
    OpenOk(MakeClip(Clip(Container::Mp4, 1.0)));
    ASSERT_EQ(device->Play(), media::kOk);
    const auto result = WaitNotify(10s);
    ASSERT_TRUE(result.has_value()) << "no notification";
    EXPECT_EQ(*result, media::NotifyResult::Successful);
    EXPECT_EQ(Position(), Length());
}

} // namespace
} // namespace vidora::test
