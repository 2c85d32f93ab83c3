// Window layouts: the normal and maximized layouts, "View", and the maximize
// toggle of the panel and Enter.

#include "tests/unit/ui/Fixture.h"

#include "toolkit/Keys.h"

namespace vidora::ui::testing {
namespace {

using media::DisplayRect;
using toolkit::SW_MAXIMIZE;
using toolkit::SW_SHOWNORMAL;

struct NormalCase {
    const char* name;
    int32_t videoW, videoH;
    int32_t viewCount;
    Geometry window; // left and top are not looked at
    int32_t trackTop, trackWidth, barTop, statusTop, lengthLeft, posLeft;
    Geometry list;
};

class NormalLayout : public MainWindowFixture, public ::testing::WithParamInterface<NormalCase> {};

TEST_P(NormalLayout, SizesTheWindowAroundThePicture) {
    const NormalCase& c = GetParam();
    if (c.videoW > 0) {
        device.AddMedia("/m/clip.avi", FakeMedia::Video(10000, 25, c.videoW, c.videoH));
        OpenFile("/m/clip.avi");
    }
    ViewCount = c.viewCount;
    w().RaiseResize();

    EXPECT_EQ(w().Width(), c.window.width);
    EXPECT_EQ(w().Height(), c.window.height);
    EXPECT_EQ(w().Display.Width(), c.videoW);
    EXPECT_EQ(w().Display.Height(), c.videoH);
    EXPECT_EQ(w().TrackBar.Top(), c.trackTop);
    EXPECT_EQ(w().TrackBar.Width(), c.trackWidth);
    EXPECT_EQ(w().MediaPlayer.Top(), c.barTop);
    EXPECT_EQ(w().Comments.Top(), c.statusTop);
    EXPECT_EQ(w().filepos.Top(), c.statusTop);
    EXPECT_EQ(w().filelength.Top(), c.statusTop);
    EXPECT_EQ(w().filelength.Left(), c.lengthLeft);
    EXPECT_EQ(w().filepos.Left(), c.posLeft);
    EXPECT_EQ(BoundsOf(w().ListBox), c.list);
    if (c.videoW > 0)
        EXPECT_EQ(device.LastDisplayRect(), (DisplayRect{0, 0, c.videoW, c.videoH}));
    else
        EXPECT_FALSE(device.LastDisplayRect().has_value()); // no picture, nothing placed
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalLayout,
    ::testing::Values(
        NormalCase{"Empty", 0, 0, 0, {0, 0, 197, 130}, 5, 187, 30, 50, 132, 83, {0, 75, 0, 100}},
        NormalCase{"EmptyWithPlaylist",
                   0,
                   0,
                   1,
                   {0, 0, 197, 230},
                   5,
                   187,
                   30,
                   50,
                   132,
                   83,
                   {0, 75, 0, 100}},
        NormalCase{"Video",
                   320,
                   240,
                   0,
                   {0, 0, 320, 370},
                   245,
                   310,
                   270,
                   290,
                   255,
                   206,
                   {0, 315, 320, 100}},
        NormalCase{"VideoWithPlaylist",
                   320,
                   240,
                   1,
                   {0, 0, 320, 470},
                   245,
                   310,
                   270,
                   290,
                   255,
                   206,
                   {0, 315, 320, 100}},
        NormalCase{"NegativeOddViewCount",
                   320,
                   240,
                   -3,
                   {0, 0, 320, 470},
                   245,
                   310,
                   270,
                   290,
                   255,
                   206,
                   {0, 315, 320, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MaximizedCase {
    const char* name;
    int32_t videoW, videoH;
    int32_t viewCount;
    int32_t screenW, screenH;
    Geometry display;
    int32_t trackTop, trackWidth, barTop, statusTop, commentsWidth, posLeft, lengthLeft;
    int32_t listTop;
    DisplayRect picture;
};

class MaximizedLayout : public MainWindowFixture,
                        public ::testing::WithParamInterface<MaximizedCase> {};

TEST_P(MaximizedLayout, StretchesThePanelAndScalesThePicture) {
    const MaximizedCase& c = GetParam();
    device.AddMedia("/m/clip.avi", FakeMedia::Video(10000, 25, c.videoW, c.videoH));
    OpenFile("/m/clip.avi");
    ViewCount = c.viewCount;
    binding.workArea = {0, 0, c.screenW, c.screenH};
    w().ShowWindow(SW_MAXIMIZE);

    EXPECT_EQ(w().Width(), c.screenW); // the layout leaves the window's size alone
    EXPECT_EQ(w().Height(), c.screenH);
    EXPECT_EQ(BoundsOf(w().Display), c.display);
    EXPECT_EQ(w().TrackBar.Top(), c.trackTop);
    EXPECT_EQ(w().TrackBar.Width(), c.trackWidth);
    EXPECT_EQ(w().MediaPlayer.Top(), c.barTop);
    EXPECT_EQ(w().Comments.Top(), c.statusTop);
    EXPECT_EQ(w().Comments.Width(), c.commentsWidth);
    EXPECT_EQ(w().filepos.Left(), c.posLeft);
    EXPECT_EQ(w().filelength.Left(), c.lengthLeft);
    EXPECT_EQ(BoundsOf(w().ListBox), (Geometry{0, c.listTop, c.screenW, 100}));
    EXPECT_EQ(device.LastDisplayRect(), c.picture);
    EXPECT_DOUBLE_EQ(AspectRatio, double(c.videoW) / double(c.videoH));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaximizedLayout,
    ::testing::Values(MaximizedCase{"Video",
                                    320,
                                    240,
                                    0,
                                    808,
                                    608,
                                    {0, 0, 808, 478},
                                    483,
                                    798,
                                    508,
                                    533,
                                    694,
                                    694,
                                    743,
                                    558,
                                    {85, 0, 637, 478}},
                      MaximizedCase{"VideoWithPlaylist",
                                    320,
                                    240,
                                    1,
                                    808,
                                    608,
                                    {0, 0, 808, 378},
                                    383,
                                    798,
                                    408,
                                    433,
                                    694,
                                    694,
                                    743,
                                    458,
                                    {152, 0, 504, 378}},
                      // 718.5 goes down to the even 718, 715.5 up to the even 716.
                      MaximizedCase{"HalfToEvenDown",
                                    3,
                                    2,
                                    0,
                                    808,
                                    609,
                                    {0, 0, 808, 479},
                                    484,
                                    798,
                                    509,
                                    534,
                                    694,
                                    694,
                                    743,
                                    559,
                                    {45, 0, 718, 479}},
                      MaximizedCase{"HalfToEvenUp",
                                    3,
                                    2,
                                    0,
                                    808,
                                    607,
                                    {0, 0, 808, 477},
                                    482,
                                    798,
                                    507,
                                    532,
                                    694,
                                    694,
                                    743,
                                    557,
                                    {46, 0, 716, 477}},
                      // Wider than the panel: overflows both sides; -43 / 2 truncates to -21.
                      MaximizedCase{"WiderThanPanel",
                                    640,
                                    360,
                                    0,
                                    807,
                                    608,
                                    {0, 0, 807, 478},
                                    483,
                                    797,
                                    508,
                                    533,
                                    693,
                                    693,
                                    742,
                                    558,
                                    {-21, 0, 850, 478}}),
    [](const auto& info) { return std::string(info.param.name); });

using Layout = MainWindowFixture;

TEST_F(Layout, StartsLaidOutForNoPictureCentredForTheDesignSize) {
    // Centred on the 1024 x 768 desktop for 356 x 421, then sized by the layout.
    EXPECT_EQ(BoundsOf(w()), (Geometry{(1024 - 356) / 2, (768 - 421) / 2, 197, 130}));
    EXPECT_EQ(w().Comments.Caption(), "Ready");
    EXPECT_EQ(VideoState, 10);
    EXPECT_FALSE(w().TrackBar.Enabled());
    EXPECT_EQ(w().TrackBar.Max(), 100);
    EXPECT_EQ(w().TrackBar.Position(), 0);
    EXPECT_EQ(w().ListBox.Count(), 0);
    EXPECT_EQ(w().ListBox.ItemIndex(), -1);
    EXPECT_FALSE(w().Timer1.Enabled());
    EXPECT_FALSE(w().MediaPlayer.DeviceOpen());
    EXPECT_EQ(w().ActiveControl(), &w().MediaPlayer);
    EXPECT_EQ(w().filepos.Caption(), "");
    EXPECT_EQ(w().filelength.Caption(), "");
    EXPECT_EQ(w().Caption(), "Vidora");
}

TEST_F(Layout, AFrameDragSnapsBackToTheComputedSize) {
    OpenFile("/m/video.avi");
    w().UserResize(500, 600);
    EXPECT_EQ(w().Width(), 320);
    EXPECT_EQ(w().Height(), 370);
    w().UserResize(100, 50);
    EXPECT_EQ(w().Width(), 320);
    EXPECT_EQ(w().Height(), 370);
}

TEST_F(Layout, MaximizedWithNoPictureLaysOutTheRowsAndPlacesNoPicture) {
    w().ShowWindow(SW_MAXIMIZE);
    EXPECT_EQ(BoundsOf(w().Display), (Geometry{0, 0, 808, 478}));
    EXPECT_EQ(w().Comments.Top(), 533);
    EXPECT_EQ(AspectRatio, 0.0);
    EXPECT_FALSE(device.LastDisplayRect().has_value());
    w().ShowWindow(SW_SHOWNORMAL);
    EXPECT_EQ(BoundsOf(w().Display), (Geometry{0, 0, 0, 0}));
    EXPECT_EQ(w().Width(), 197);
    EXPECT_EQ(w().Height(), 130);
}

TEST_F(Layout, ViewInTheNormalWindowAddsAndRemovesTheListArea) {
    w().MView->UserClick();
    EXPECT_EQ(ViewCount, 1);
    EXPECT_EQ(w().Width(), 197);
    EXPECT_EQ(w().Height(), 230);
    EXPECT_EQ(w().ListBox.Width(), 0);

    OpenFile("/m/video.avi"); // the load places the rows by its own rules
    w().MView->UserClick();
    EXPECT_EQ(ViewCount, 2);
    EXPECT_EQ(w().Height(), 370);
    w().MView->UserClick();
    EXPECT_EQ(w().Height(), 470);
    EXPECT_EQ(BoundsOf(w().ListBox), (Geometry{0, 315, 320, 100}));
    w().MView->UserClick();
    EXPECT_EQ(w().Height(), 370);
}

TEST_F(Layout, ViewInTheMaximizedWindowPlacesTheListByItsOwnRuleUntilTheNextResize) {
    OpenFile("/m/video.avi");
    w().ShowWindow(SW_MAXIMIZE);
    w().MView->UserClick(); // shown
    EXPECT_EQ(BoundsOf(w().Display), (Geometry{0, 0, 808, 378}));
    EXPECT_EQ(w().TrackBar.Top(), 383);
    EXPECT_EQ(w().MediaPlayer.Top(), 408);
    EXPECT_EQ(w().Comments.Top(), 433);
    EXPECT_EQ(BoundsOf(w().ListBox), (Geometry{0, 533, 808, 100})); // 608 - 100 + 25
    EXPECT_EQ(device.LastDisplayRect(), (DisplayRect{152, 0, 504, 378}));
    EXPECT_EQ(w().Width(), 808);
    EXPECT_EQ(w().Height(), 608);

    w().RaiseResize();
    EXPECT_EQ(w().ListBox.Top(), 458);

    w().MView->UserClick(); // hidden
    EXPECT_EQ(BoundsOf(w().Display), (Geometry{0, 0, 808, 478}));
    EXPECT_EQ(w().Comments.Top(), 533);
    EXPECT_EQ(w().ListBox.Top(), 558);
    EXPECT_EQ(device.LastDisplayRect(), (DisplayRect{85, 0, 637, 478}));
}

TEST_F(Layout, ViewCountWrapsAtTheLargestValueAndKeepsAlternating) {
    ViewCount = 2147483647; // odd: shown
    w().RaiseResize();
    EXPECT_EQ(w().Height(), 230);
    w().MView->UserClick();
    EXPECT_EQ(ViewCount, -2147483647 - 1); // even: hidden
    EXPECT_EQ(w().Height(), 130);
    w().MView->UserClick();
    EXPECT_EQ(ViewCount, -2147483647); // odd: shown
    EXPECT_EQ(w().Height(), 230);
}

struct ToggleCase {
    const char* name;
    bool maximizedBefore; // by the title bar
    int32_t zoomBefore;
    bool maximizedAfter;
    int32_t zoomAfter;
};

class PanelToggle : public MainWindowFixture, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(PanelToggle, AlternatesOnItsOwnFlag) {
    const ToggleCase& c = GetParam();
    OpenFile("/m/video.avi");
    if (c.maximizedBefore)
        w().UserShowWindow(SW_MAXIMIZE);
    ZoomFlag = c.zoomBefore;
    w().Display.UserClick();
    EXPECT_EQ(w().IsZoomed(), c.maximizedAfter);
    EXPECT_EQ(ZoomFlag, c.zoomAfter);
    // Enter toggles the same way once a picture was loaded.
    uint16_t enter = toolkit::VK_RETURN;
    w().VidoraKeyDown(&w(), enter, 0);
    EXPECT_EQ(w().IsZoomed(), !c.maximizedAfter);
    EXPECT_EQ(ZoomFlag, 1 - c.zoomAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelToggle,
                         ::testing::Values(ToggleCase{"Maximizes", false, 0, true, 1},
                                           ToggleCase{"Restores", true, 1, false, 0},
                                           ToggleCase{"TitleBarMaximized", true, 0, true, 1},
                                           ToggleCase{"NormalWithFlagSet", false, 1, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Layout, EnterTogglesOnlyAfterAPictureWasLoadedAndStillAfterClose) {
    w().UserKeyDown(toolkit::VK_RETURN, 0);
    EXPECT_FALSE(w().IsZoomed()); // VideoState 10
    OpenFile("/m/sound.wav");
    w().UserKeyDown(toolkit::VK_RETURN, 0);
    EXPECT_FALSE(w().IsZoomed()); // VideoState 0
    w().Display.UserClick();      // the panel does not look at VideoState
    EXPECT_TRUE(w().IsZoomed());
    w().Display.UserDblClick();
    EXPECT_FALSE(w().IsZoomed());

    OpenFile("/m/video.avi");
    w().Close_file->UserClick();
    EXPECT_EQ(VideoState, 1);
    w().UserKeyDown(toolkit::VK_RETURN, toolkit::ssShift);
    EXPECT_TRUE(w().IsZoomed());
    EXPECT_EQ(w().Width(), 808);
    // After the close the normal layout still sizes the panel to that picture.
    w().UserKeyDown(toolkit::VK_RETURN, 0);
    EXPECT_EQ(w().Width(), 320);
    EXPECT_EQ(w().Height(), 370);
}

TEST_F(Layout, ALoadRestoresTheWindowAndKeepsTheFlagSoTheNextToggleChangesNothing) {
    OpenFile("/m/video.avi");
    w().UserKeyDown(toolkit::VK_RETURN, 0);
    ASSERT_TRUE(w().IsZoomed());
    OpenFile("/m/video.avi");
    EXPECT_FALSE(w().IsZoomed());
    EXPECT_EQ(ZoomFlag, 1);
    w().UserKeyDown(toolkit::VK_RETURN, 0);
    EXPECT_FALSE(w().IsZoomed());
    EXPECT_EQ(ZoomFlag, 0);
    w().UserKeyDown(toolkit::VK_RETURN, 0);
    EXPECT_TRUE(w().IsZoomed());
}

TEST_F(Layout, MenusGetTheirAccessLetters) {
    EXPECT_EQ(w().MFile->AccessCaption(), "&File");
    EXPECT_EQ(w().Open_file->AccessCaption(), "&Open file");
    EXPECT_EQ(w().Close_file->AccessCaption(), "&Close file");
    EXPECT_EQ(w().Exit->AccessCaption(), "&Exit");
    EXPECT_EQ(w().MPlay->AccessCaption(), "&Play");
    EXPECT_EQ(w().MPlaylist->AccessCaption(), "&Playlist");
    EXPECT_EQ(w().MView->AccessCaption(), "&View");
    EXPECT_EQ(w().MAddFile->AccessCaption(), "&AddFile");
    EXPECT_EQ(w().Help->AccessCaption(), "&Help");
    EXPECT_EQ(w().About->AccessCaption(), "&About");
    EXPECT_EQ(w().Author->AccessCaption(), "A&uthor");
    EXPECT_EQ(w().AddfileItem->AccessCaption(), "&Add file");
    EXPECT_EQ(w().RemoveItem->AccessCaption(), "&Remove file");
}

} // namespace
} // namespace vidora::ui::testing
