#include "tests/robustness/Chain.h"
#include "tests/robustness/Children.h"

#include <filesystem>

namespace vidora::robustness {
namespace {

// A clip whose picture decoders are ranked out of a registry of the child's
// own, so the machine's registry cache is left as it was.
struct DecoderCase {
    const char* label;
    test::Container container;
    const char* ranks; // GST_PLUGIN_FEATURE_RANK
    bool sound = true; // without it nothing is left to play: the open fails
};

void PrintTo(const DecoderCase& c, std::ostream* os) {
    *os << c.label;
}

class MissingDecoder : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(MissingDecoder, PlaysTheSoundWithABlackPanelOrFailsWithGStreamersText) {
    const DecoderCase& c = GetParam();
    test::ClipRecipe recipe = GoodClip(2.0, c.container);
    recipe.audio = c.sound;
    const std::string clip = test::MakeClip(recipe);
    const test::ScratchDir scratch(std::string("decoder-") + c.label);
    std::string output;
    const int status = SpawnChild(
        "missing-decoder", {clip, c.sound ? "sound" : "refused"},
        {{"GST_REGISTRY", scratch.Path() + "/registry.bin"}, {"GST_PLUGIN_FEATURE_RANK", c.ranks}},
        120, output);
    EXPECT_EQ(status, 0) << output;
    std::printf("%s", output.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, MissingDecoder,
    ::testing::Values(DecoderCase{"Jpeg", test::Container::Avi, "jpegdec:NONE,avdec_mjpeg:NONE"},
                      DecoderCase{"H264", test::Container::Mp4, "avdec_h264:NONE,openh264dec:NONE"},
                      DecoderCase{"JpegWithoutSound", test::Container::Avi,
                                  "jpegdec:NONE,avdec_mjpeg:NONE", false},
                      DecoderCase{"Theora", test::Container::Ogg, "theoradec:NONE"},
                      DecoderCase{"Mpeg2", test::Container::MpegPs,
                                  "mpeg2dec:NONE,avdec_mpeg2video:NONE,avdec_mpegvideo:NONE"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace vidora::robustness
