// Files handed over by the desktop: given at start or dropped on the window.

#include "ui/OpenFiles.h"
#include "tests/unit/ui/Fixture.h"

namespace vidora::ui::testing {
namespace {

using media::MediaMode;
using Files = MainWindowFixture;

const std::vector<std::string> kThree{"/m/video.avi", "/m/sound.wav", "/m/video.avi"};

TEST_F(Files, TheFirstOpensAndPlaysAsAClickOnPlayTheOthersAreAdded) {
    int clicks = 0;
    w().MediaPlayer.OnPostClick = [&](toolkit::Control*, media::MPBtnType b) {
        EXPECT_EQ(b, media::btPlay);
        ++clicks;
    };
    OpenFiles(w(), kThree);
    EXPECT_EQ(w().ListBox.Items(), kThree);
    EXPECT_EQ(w().ListBox.ItemIndex(), 0);
    EXPECT_EQ(w().MediaPlayer.FileName(), "/m/video.avi");
    EXPECT_EQ(w().Caption(), "/m/video.avi- Vidora multimedia");
    EXPECT_EQ(VideoState, 1);
    EXPECT_EQ(w().Width(), 320);
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);
    EXPECT_EQ(clicks, 1);
    // A click: the poll is on and the buttons follow the Play rule.
    EXPECT_TRUE(w().Timer1.Enabled());
    EXPECT_FALSE(w().MediaPlayer.ButtonEnabled(media::btPlay));
    EXPECT_TRUE(w().MediaPlayer.ButtonEnabled(media::btPause));
    EXPECT_EQ(w().MediaPlayer.FocusMark(), media::btPlay);
    EXPECT_TRUE(BoxTexts().empty());
    // The poll goes on to the second entry at the end of the first.
    Run(61000);
    EXPECT_EQ(w().ListBox.ItemIndex(), 1);
    EXPECT_EQ(w().MediaPlayer.FileName(), "/m/sound.wav");
}

TEST_F(Files, AFirstFileThatFailsIsReportedAndNothingPlays) {
    device.AddMedia("/m/broken.avi", FakeMedia::Broken(7, "no decoder"));
    OpenFiles(w(), {"/m/broken.avi", "/m/video.avi"});
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Ошибка при открытии файла!"});
    EXPECT_EQ(w().ListBox.Items(), (std::vector<std::string>{"/m/broken.avi", "/m/video.avi"}));
    EXPECT_FALSE(w().MediaPlayer.DeviceOpen());
    // Play was disabled, so no click happened: the poll stays off.
    EXPECT_FALSE(w().Timer1.Enabled());
    EXPECT_EQ(w().Comments.Caption(), "Ready");
}

TEST_F(Files, APressOfADisabledButtonOrUnderABoxDoesNothing) {
    OpenFiles(w(), {"/m/video.avi"});
    w().Timer1.SetEnabled(false);
    w().MediaPlayer.PressButton(media::btPlay); // disabled while playing
    EXPECT_FALSE(w().Timer1.Enabled());
    bool pressed = false;
    binding.onBox = [&](const toolkit::HeadlessBinding::Box&) {
        w().MediaPlayer.PressButton(media::btPause);
        pressed = w().Timer1.Enabled();
    };
    w().About->UserClick();
    EXPECT_FALSE(pressed);
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);
    w().MediaPlayer.PressButton(media::btPause);
    EXPECT_EQ(device.RealMode(), MediaMode::Paused);
    EXPECT_TRUE(w().Timer1.Enabled());
}

TEST_F(Files, ADropOpensWhileNothingIsOpenAndAddsWhileAFileIs) {
    DropFiles(w(), {"/m/sound.wav", "/m/video.avi"});
    EXPECT_EQ(w().MediaPlayer.FileName(), "/m/sound.wav");
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);
    EXPECT_EQ(w().ListBox.Count(), 2);

    DropFiles(w(), {"/m/video.avi", "/m/other.avi"});
    EXPECT_EQ(w().ListBox.Items(), (std::vector<std::string>{"/m/sound.wav", "/m/video.avi",
                                                             "/m/video.avi", "/m/other.avi"}));
    EXPECT_EQ(w().ListBox.ItemIndex(), 0);
    // As "AddFile": the media control names the file, the open one plays on.
    EXPECT_EQ(w().MediaPlayer.FileName(), "/m/other.avi");
    EXPECT_EQ(w().Caption(), "/m/sound.wav- Vidora multimedia");
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);
}

} // namespace
} // namespace vidora::ui::testing
