// The normal layout on screens too small for the natural picture, and for
// pictures narrower than the transport bar.

#include "tests/unit/ui/Fixture.h"

namespace vidora::ui::testing {
namespace {

using media::DisplayRect;
using toolkit::SW_MAXIMIZE;
using toolkit::SW_SHOWNORMAL;

struct FitCase {
    const char* name;
    int32_t videoW, videoH;
    int32_t viewCount;
    Geometry window;
    Geometry display; // also the picture's rectangle, at 0, 0
};

class FittedLayout : public MainWindowFixture, public ::testing::WithParamInterface<FitCase> {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        binding.workArea = {0, 0, 1024, 768};
    }
};

// The window lies wholly on the 1024 x 768 screen, the picture keeps its
// aspect, and the view state keeps the natural size for the maximized layout.
TEST_P(FittedLayout, ScalesThePictureDownUntilTheWindowFits) {
    const FitCase& c = GetParam();
    ViewCount = c.viewCount;
    device.AddMedia("/m/clip.avi", FakeMedia::Video(10000, 25, c.videoW, c.videoH));
    OpenFile("/m/clip.avi");
    w().RaiseResize();

    EXPECT_EQ(BoundsOf(w()), c.window);
    EXPECT_EQ(BoundsOf(w().Display), c.display);
    EXPECT_EQ(device.LastDisplayRect(), (DisplayRect{0, 0, c.display.width, c.display.height}));
    EXPECT_EQ(VideoWidth, c.videoW);
    EXPECT_EQ(VideoHeight, c.videoH);
    // The rows follow the fitted panel as they follow a natural one.
    EXPECT_EQ(w().TrackBar.Top(), c.display.height + 5);
    EXPECT_EQ(w().TrackBar.Width(), c.window.width - 10);
    EXPECT_EQ(w().filelength.Left(), c.window.width - 65);
    EXPECT_EQ(w().ListBox.Width(), c.display.width);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FittedLayout,
    ::testing::Values(
        // Too wide: the width decides; moved left until the right edge is on
        // screen, and up as far as the new height needs.
        FitCase{"TooWide", 1280, 720, 0, {0, 62, 1024, 706}, {0, 0, 1024, 576}},
        // Too high: the height decides; 720 x 638 / 1280 is 358.9.
        FitCase{"TooHigh", 720, 1280, 0, {334, 0, 359, 768}, {0, 0, 359, 638}},
        // The playlist area takes 100 more: 1280 x 538 / 720 is 956.4.
        FitCase{"TooWideWithPlaylist", 1280, 720, 1, {68, 0, 956, 768}, {0, 0, 956, 538}},
        FitCase{"FitsExactly", 1024, 638, 0, {0, 0, 1024, 768}, {0, 0, 1024, 638}},
        FitCase{"OnePixelTooHigh", 1024, 639, 0, {2, 0, 1022, 768}, {0, 0, 1022, 638}}),
    [](const auto& info) { return std::string(info.param.name); });

using ScreenFit = MainWindowFixture;

// The fitted size is the normal layout's own: a restore goes back to it, and
// the maximized picture still takes the natural aspect.
TEST_F(ScreenFit, MaximizedUsesTheNaturalSizeAndARestoreReturnsToTheFittedOne) {
    binding.workArea = {0, 0, 1024, 768};
    device.AddMedia("/m/wide.avi", FakeMedia::Video(10000, 25, 1280, 720));
    OpenFile("/m/wide.avi");
    w().ShowWindow(SW_MAXIMIZE);
    // 638 x 1280 / 720 is 1134.2; (1024 - 1134) / 2 is -55.
    EXPECT_EQ(device.LastDisplayRect(), (DisplayRect{-55, 0, 1134, 638}));
    EXPECT_DOUBLE_EQ(AspectRatio, 1280.0 / 720.0);
    w().ShowWindow(SW_SHOWNORMAL);
    EXPECT_EQ(BoundsOf(w()), (Geometry{0, 62, 1024, 706}));
    EXPECT_EQ(device.LastDisplayRect(), (DisplayRect{0, 0, 1024, 576}));
}

// The window moves only when its size changes, and only as far as it must.
TEST_F(ScreenFit, TheWindowMovesOnlyWithASizeChangeAndOnlyOntoTheScreen) {
    binding.workArea = {0, 0, 1024, 768};
    device.AddMedia("/m/clip.avi", FakeMedia::Video(10000, 25, 640, 360));
    w().UserMove(600, 500);
    OpenFile("/m/clip.avi");
    EXPECT_EQ(BoundsOf(w()), (Geometry{1024 - 640, 768 - 490, 640, 490}));

    // Put partly off the screen by the user, it stays there through a layout
    // that keeps its size.
    w().UserMove(900, -20);
    w().RaiseResize();
    EXPECT_EQ(BoundsOf(w()), (Geometry{900, -20, 640, 490}));

    // A window that fits and stands well inside does not move at all.
    w().UserMove(10, 20);
    ViewCount = 1;
    w().RaiseResize();
    EXPECT_EQ(BoundsOf(w()), (Geometry{10, 20, 640, 590}));
}

// A picture that fits is sized as before, wherever the window stands.
TEST_F(ScreenFit, APictureThatFitsKeepsItsNaturalSize) {
    binding.workArea = {0, 0, 1920, 1080};
    device.AddMedia("/m/clip.avi", FakeMedia::Video(10000, 25, 1280, 720));
    OpenFile("/m/clip.avi");
    EXPECT_EQ(w().Width(), 1280);
    EXPECT_EQ(w().Height(), 850);
    EXPECT_EQ(device.LastDisplayRect(), (DisplayRect{0, 0, 1280, 720}));
}

struct NarrowCase {
    const char* name;
    int32_t videoW, videoH;
    int32_t windowHeight;
};

class NarrowPicture : public MainWindowFixture, public ::testing::WithParamInterface<NarrowCase> {};

// The window is as wide as the transport bar; the picture stays at its own
// size at the left, and the status row is laid out for the window's width,
// both right after the load and after the next resize.
TEST_P(NarrowPicture, KeepsTheWindowAsWideAsTheTransportBar) {
    const NarrowCase& c = GetParam();
    device.AddMedia("/m/clip.avi", FakeMedia::Video(10000, 25, c.videoW, c.videoH));
    OpenFile("/m/clip.avi");

    EXPECT_EQ(w().Width(), 197);
    EXPECT_EQ(w().Height(), c.windowHeight);
    EXPECT_EQ(BoundsOf(w().Display), (Geometry{0, 0, c.videoW, c.videoH}));
    EXPECT_EQ(device.LastDisplayRect(), (DisplayRect{0, 0, c.videoW, c.videoH}));
    EXPECT_EQ(w().TrackBar.Width(), 187);
    EXPECT_EQ(w().Comments.Width(), 83);
    EXPECT_EQ(w().filepos.Left(), 83);
    EXPECT_EQ(w().filelength.Left(), 132);

    w().RaiseResize();
    EXPECT_EQ(w().Width(), 197);
    EXPECT_EQ(w().TrackBar.Width(), 187);
    EXPECT_EQ(w().Comments.Width(), 83);
    EXPECT_EQ(w().filepos.Left(), 83);
    EXPECT_EQ(w().filelength.Left(), 132);
    EXPECT_EQ(device.LastDisplayRect(), (DisplayRect{0, 0, c.videoW, c.videoH}));
}

INSTANTIATE_TEST_SUITE_P(Cases, NarrowPicture,
                         ::testing::Values(NarrowCase{"Thumbnail", 160, 120, 250},
                                           NarrowCase{"Icon", 64, 48, 178},
                                           NarrowCase{"OnePixel", 1, 1, 131},
                                           NarrowCase{"AsWideAsTheBar", 197, 20, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vidora::ui::testing
