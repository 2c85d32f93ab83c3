#include "tests/integration/DeviceFixture.h"
#include "tests/integration/RecordingSurface.h"

#include <atomic>

namespace vidora::test {
namespace {

using media::DisplayRect;
using namespace std::chrono_literals;

struct Bgrx {
    int b, g, r;
};

Bgrx PixelAt(const toolkit::VideoFrame& f, int x, int y) {
    const uint8_t* p = f.pixels + static_cast<ptrdiff_t>(y) * f.stride + x * 4;
    return {p[0], p[1], p[2]};
}

struct ColourCase {
    const char* label;
    Container container;
    uint32_t argb;
    Bgrx expect;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.label;
}

class Colours : public DeviceTest, public ::testing::WithParamInterface<ColourCase> {};

// The paused picture reaches the panel as soon as it is bound, in BGRx.
TEST_P(Colours, PrerolledPictureHasTheClipColour) {
    const ColourCase& c = GetParam();
    ClipRecipe recipe = Clip(c.container, 1.0);
    recipe.solidColor = c.argb;
    recipe.audio = false;
    OpenOk(MakeClip(recipe));
    RecordingSurface surface;
    ASSERT_EQ(device->SetWindow(&surface), media::kOk);
    EXPECT_EQ(surface.rect, (DisplayRect{0, 0, 320, 240}));
    auto frame = surface.Last();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    EXPECT_GE(frame->stride, 320 * 4);
    const Bgrx px = PixelAt(*frame, 160, 120);
    // Lossy codecs and YUV round trips move colours a little.
    EXPECT_NEAR(px.b, c.expect.b, 24);
    EXPECT_NEAR(px.g, c.expect.g, 24);
    EXPECT_NEAR(px.r, c.expect.r, 24);
    // The surface dies first here.
    ASSERT_EQ(device->SetWindow(nullptr), media::kOk);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, Colours,
    ::testing::Values(ColourCase{"AviRed", Container::Avi, 0xffff0000, {0, 0, 255}},
                      ColourCase{"Mp4Green", Container::Mp4, 0xff00ff00, {0, 255, 0}},
                      ColourCase{"OggBlue", Container::Ogg, 0xff0000ff, {255, 0, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DeviceTest, PicturesFollowTheWindowAndTheRectangle) {
    OpenOk(MakeClip(Clip(Container::Avi, 1.0)));
    RecordingSurface surface;
    ASSERT_EQ(device->SetWindow(&surface), media::kOk);

    const DisplayRect moved{-20, 10, 640, 360};
    ASSERT_EQ(device->SetDisplayRect(moved), media::kOk);
    EXPECT_EQ(surface.rect, moved);
    DisplayRect got;
    ASSERT_EQ(device->GetDisplayRect(got), media::kOk);
    EXPECT_EQ(got, moved);

    ASSERT_EQ(device->Play(), media::kOk);
    ASSERT_EQ(WaitNotify(5s), media::NotifyResult::Successful);
    // One second at 25 fps, each picture once, none late.
    const media::PlaybackStats stats = device->Stats();
    EXPECT_NEAR(stats.framesPresented, 25u, 1u);
    EXPECT_EQ(stats.framesDropped, 0u);
    EXPECT_GE(stats.timeToFirstFrameMs, 0);
    EXPECT_GE(surface.presented, 24);

    // A frame kept by the panel stays readable after the device moves on.
    auto kept = surface.Last();
    ASSERT_NE(kept, nullptr);
    const int before = surface.clears;
    ASSERT_EQ(device->SetWindow(nullptr), media::kOk);
    EXPECT_EQ(surface.clears, before + 1);
    ASSERT_EQ(device->SeekToStart(), media::kOk);
    EXPECT_EQ(surface.Last(), nullptr) << "drew after the window was unbound";
    EXPECT_EQ(kept->width, 320);
    volatile uint8_t touch = kept->pixels[kept->stride * 239 + 319 * 4];
    (void)touch;

    ASSERT_EQ(device->SetWindow(&surface), media::kOk);
    EXPECT_NE(surface.Last(), nullptr);
    ASSERT_EQ(device->Close(), media::kOk);
    EXPECT_EQ(surface.Last(), nullptr);
}

TEST_F(DeviceTest, SoundOnlyMediaRefusesAWindow) {
    OpenOk(MakeClip(Clip(Container::Mp3, 1.0)));
    RecordingSurface surface;
    const media::DeviceResult r = device->SetWindow(&surface);
    EXPECT_NE(r, media::kOk);
    EXPECT_FALSE(device->ErrorText(r).empty());
    EXPECT_NE(device->SetDisplayRect({0, 0, 10, 10}), media::kOk);
    ASSERT_EQ(device->Play(), media::kOk);
    ASSERT_EQ(WaitNotify(5s), media::NotifyResult::Successful);
    EXPECT_EQ(surface.presented, 0);
}

} // namespace
} // namespace vidora::test
