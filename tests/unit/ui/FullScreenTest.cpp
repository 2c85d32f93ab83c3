// Full screen: the picture's rectangle on the screen, the keys, and the
// window underneath, which full screen leaves as it was.

#include "tests/unit/ui/Fixture.h"
#include "toolkit/Keys.h"

namespace vidora::ui::testing {
namespace {

using media::DisplayRect;
using media::MediaMode;

TEST(FullScreenPicture, FillsTheWidthOrTheHeightWithTheProportionsKept) {
    struct Case {
        int32_t w, h, areaW, areaH;
        DisplayRect want;
    };
    const Case cases[] = {
        {320, 240, 1920, 1080, {240, 0, 1440, 1080}}, // 4:3 on 16:9: bars left and right
        {1920, 800, 1024, 768, {0, 170, 1024, 427}},  // wider: bars above and below
        {640, 360, 1920, 1080, {0, 0, 1920, 1080}},   // the screen's own proportions
        {1, 1000, 1920, 1080, {959, 0, 1, 1080}},     // a sliver keeps its pixel
        {3, 2, 1001, 1000, {0, 166, 1001, 667}},      // 667.33 rounds down, the rest halves
        {0, 0, 1920, 1080, {0, 0, 1920, 1080}},       // no picture: the whole screen
    };
    for (const Case& c : cases)
        EXPECT_EQ(FullScreenPicture(c.w, c.h, c.areaW, c.areaH), c.want)
            << c.w << " x " << c.h << " in " << c.areaW << " x " << c.areaH;
}

class FullScreenFixture : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        device.AddMedia("/m/wide.avi", FakeMedia::Video(60000, 25, 640, 360));
        device.AddMedia("/m/square.avi", FakeMedia::Video(60000, 25, 300, 300));
    }

    // A key as the window's preview and then the focused control get it;
    // true when it was taken.
    bool Key(uint16_t key, uint8_t shift = 0) { return w().UserKeyDown(key, shift); }

    struct Window {
        Geometry bounds;
        toolkit::WindowState state;
        std::vector<Geometry> controls;
        bool operator==(const Window&) const = default;
    };
    Window WindowNow() {
        Window now{BoundsOf(w()), w().State(), {}};
        for (const toolkit::Control* c : w().Controls())
            now.controls.push_back(BoundsOf(*c));
        return now;
    }
};

TEST_F(FullScreenFixture, FAndF11ShowThePictureAloneOnTheScreenAndEscapeGivesTheWindowBack) {
    // The headless screen is 1024 x 768: a 16:9 picture fills its width.
    const DisplayRect screen{0, 96, 1024, 576};
    for (uint16_t enter : {uint16_t{'F'}, uint16_t{toolkit::VK_F11}}) {
        OpenFile("/m/wide.avi");
        Press(0);
        const Window before = WindowNow();
        const DisplayRect layout = *device.LastDisplayRect();
        EXPECT_EQ(layout, (DisplayRect{0, 0, 640, 360}));

        EXPECT_TRUE(Key(enter)); // taken: the focused control never sees it
        EXPECT_TRUE(w().FullScreen());
        EXPECT_EQ(w().FullScreenControl(), &w().Display);
        EXPECT_EQ(*device.LastDisplayRect(), screen);
        EXPECT_EQ(binding.SurfaceOf(w().Display)->PictureRect(),
                  (toolkit::Rect{screen.Left, screen.Top, screen.Width, screen.Height}));
        Run(3000); // the poll and its layout go on underneath
        EXPECT_EQ(w().Comments.Caption(), "Playing");
        EXPECT_EQ(*device.LastDisplayRect(), screen);
        EXPECT_EQ(WindowNow(), before);

        EXPECT_TRUE(Key(toolkit::VK_ESCAPE));
        EXPECT_FALSE(w().FullScreen());
        EXPECT_EQ(*device.LastDisplayRect(), layout);
        EXPECT_EQ(WindowNow(), before);
        EXPECT_FALSE(Key(toolkit::VK_ESCAPE)); // not full screen: Escape is not ours
    }
    // F11 leaves as well; Alt+F is the File menu's and Ctrl+F nothing.
    EXPECT_TRUE(Key(toolkit::VK_F11));
    EXPECT_TRUE(Key(toolkit::VK_F11));
    EXPECT_FALSE(w().FullScreen());
    Key('F', toolkit::ssAlt);
    Key('F', toolkit::ssCtrl);
    EXPECT_FALSE(w().FullScreen());
}

TEST_F(FullScreenFixture, TheMaximizeToggleStaysOutOfTheWindowUnderneath) {
    OpenFile("/m/wide.avi");
    w().Display.UserClick(); // the Parts' toggle: maximized
    ASSERT_TRUE(w().IsZoomed());
    ASSERT_EQ(ZoomFlag, 1);
    const Window before = WindowNow();
    const DisplayRect layout = *device.LastDisplayRect();
    Key('F');
    w().Display.UserClick();
    w().Display.UserDblClick();
    EXPECT_TRUE(Key(toolkit::VK_RETURN));
    EXPECT_EQ(ZoomFlag, 1);
    EXPECT_EQ(WindowNow(), before);
    Key(toolkit::VK_ESCAPE);
    EXPECT_TRUE(w().IsZoomed());
    EXPECT_EQ(*device.LastDisplayRect(), layout);
    // Outside full screen the toggle is as ever.
    Key(toolkit::VK_RETURN);
    EXPECT_FALSE(w().IsZoomed());
    EXPECT_EQ(ZoomFlag, 0);
}

TEST_F(FullScreenFixture, TheNextFileFillsTheScreenTooAndLeavingShowsItsOwnLayout) {
    device.AddMedia("/m/short.avi", FakeMedia::Video(1500, 25, 640, 360));
    OpenFile("/m/short.avi");
    binding.dialogAnswers.push_back("/m/square.avi");
    w().MAddFile->UserClick();
    Press(0);
    Key(toolkit::VK_F11);
    Run(2000); // the end; the advance loads the square picture
    ASSERT_EQ(device.OpenPath(), "/m/square.avi");
    EXPECT_TRUE(w().FullScreen());
    EXPECT_EQ(*device.LastDisplayRect(), (DisplayRect{128, 0, 768, 768}));
    const Window underneath = WindowNow();
    Key(toolkit::VK_ESCAPE);
    EXPECT_EQ(*device.LastDisplayRect(), (DisplayRect{0, 0, 300, 300}));
    EXPECT_EQ(WindowNow(), underneath);
    EXPECT_EQ(w().Width(), 300);
}

TEST_F(FullScreenFixture, TheWindowManagerEndingFullScreenGivesTheLayoutsPictureBack) {
    OpenFile("/m/wide.avi");
    Key('F');
    w().UserLeaveFullScreen();
    EXPECT_FALSE(w().FullScreen());
    EXPECT_EQ(*device.LastDisplayRect(), (DisplayRect{0, 0, 640, 360}));
    // Without a file the panel alone fills the screen; nothing is asked of
    // a device.
    w().Close_file->UserClick();
    device.ClearLog();
    Key('F');
    EXPECT_TRUE(w().FullScreen());
    Key(toolkit::VK_ESCAPE);
    EXPECT_TRUE(device.Log().empty());
}

} // namespace
} // namespace vidora::ui::testing
