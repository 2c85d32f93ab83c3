// The pictures the decoding process makes, inside its lock, as the window
// receives them: interlaced ones deinterlaced, and the first subtitle track
// drawn in, its fonts read through the lock at each ABI.

#include "DecoderClips.h"
#include "LockedServer.h"
#include "Registry.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/PictureClips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace vidora {
namespace {

using test::LockedServer;

class DecoderPictureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchDir("decoder-picture");
        registry_ = scratch_->Path() + "/registry.bin";
        ASSERT_TRUE(test::MakeRegistry(registry_));
    }
    static void TearDownTestSuite() { delete scratch_; }

    static test::ScratchDir* scratch_;
    static std::string registry_;
};

test::ScratchDir* DecoderPictureTest::scratch_ = nullptr;
std::string DecoderPictureTest::registry_;

void ExpectCleanExit(LockedServer& server) {
    const int status = server.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// One whole picture for each field: twice the pictures at twice the rate,
// none of them combed, where the clip's own pictures, woven from their two
// fields, comb at every moving edge.
TEST_F(DecoderPictureTest, AnInterlacedClipComesOutOnePictureForEachField) {
    const std::string clip = test::MakeInterlacedClip();
    constexpr uint32_t w = test::kInterlacedWidth;
    constexpr uint32_t h = test::kInterlacedHeight;
    // The rows the bars cross, clear of the edges.
    constexpr uint32_t top = 16;
    constexpr uint32_t rows = h - 32;
    const std::vector<uint8_t> woven = test::WovenPicture(clip);
    ASSERT_EQ(woven.size(), size_t{w} * h);
    const double wovenCombing = test::Combing(woven.data(), w, 1, w, top, rows);
    EXPECT_GT(wovenCombing, 1.0);

    LockedServer server(clip, registry_, INT_MAX);
    LockedServer::Played played;
    std::vector<double> combing;
    server.PlayToEnd(played, [&](const ipc::FrameView& view) {
        ASSERT_EQ(view.frame.width, w);
        ASSERT_EQ(view.frame.height, h);
        // The luma plane: the grey scene's brightness.
        combing.push_back(
            test::Combing(view.planes[0], view.frame.planeStride[0], 1, w, top, rows));
    });
    ASSERT_TRUE(played.opened);
    EXPECT_EQ(played.opened->frameRateNum, 50U * played.opened->frameRateDen);
    EXPECT_GE(played.frames, 48);
    EXPECT_LE(played.frames, 52);
    ASSERT_FALSE(combing.empty());
    const double most = *std::max_element(combing.begin(), combing.end());
    EXPECT_LT(most, 0.8) << "woven: " << wovenCombing;
    ExpectCleanExit(server);
}

// The brightness (the luma plane) of the picture's lower third, where the
// subtitle goes.
std::vector<uint8_t> LowerThird(const ipc::FrameView& view) {
    const ipc::VideoFrame& f = view.frame;
    std::vector<uint8_t> out;
    for (uint32_t row = f.height * 2 / 3; row < f.height; ++row) {
        const uint8_t* line = view.planes[0] + uint64_t{row} * f.planeStride[0];
        for (uint32_t x = 0; x < f.width; ++x) {
            out.push_back(line[x]);
        }
    }
    return out;
}

size_t Lit(const std::vector<uint8_t>& pixels) {
    return static_cast<size_t>(
        std::count_if(pixels.begin(), pixels.end(), [](uint8_t p) { return p > 100; }));
}

// The first subtitle track is drawn into the picture inside the lock at
// each ABI just as it is without the lock: the fonts are read through it
// (without them the text would be drawn as boxes, one for each character).
// Every picture of a black clip with a subtitle shown throughout is lit in
// its lower third, where every picture of the same clip without it stays
// dark.
TEST_F(DecoderPictureTest, SubtitlesAreDrawnIntoThePictureInsideTheLockAsWithout) {
    test::PictureClip black;
    black.quadrants = false;
    test::PictureClip subtitled = black;
    subtitled.subtitle = "Subtitles are shown";
    std::vector<uint8_t> unlocked;
    for (int abi : {LockedServer::kUnlocked, INT_MAX, 2}) {
        for (const test::PictureClip& recipe : {subtitled, black}) {
            const bool text = !recipe.subtitle.empty();
            SCOPED_TRACE(std::to_string(abi) + (text ? " with subtitles" : " without"));
            LockedServer server(test::MakePictureClip(recipe), registry_, abi);
            LockedServer::Played played;
            std::vector<uint8_t> first;
            size_t fewest = SIZE_MAX;
            size_t most = 0;
            server.PlayToEnd(played, [&](const ipc::FrameView& view) {
                std::vector<uint8_t> below = LowerThird(view);
                fewest = std::min(fewest, Lit(below));
                most = std::max(most, Lit(below));
                if (first.empty()) {
                    first = std::move(below);
                }
            });
            EXPECT_GE(played.frames, 48);
            ExpectCleanExit(server);
            if (!text) {
                EXPECT_EQ(most, 0U);
                continue;
            }
            // The line's strokes at the default size: some two hundred pixels.
            EXPECT_GE(fewest, 60U);
            if (abi == LockedServer::kUnlocked) {
                unlocked = first;
                continue;
            }
            ASSERT_EQ(first.size(), unlocked.size());
            size_t differ = 0;
            for (size_t i = 0; i < first.size(); ++i) {
                differ += std::abs(first[i] - unlocked[i]) > 40 ? 1 : 0;
            }
            EXPECT_LE(differ, Lit(unlocked) / 50) << "of " << Lit(unlocked) << " lit";
        }
    }
}

} // namespace
} // namespace vidora
