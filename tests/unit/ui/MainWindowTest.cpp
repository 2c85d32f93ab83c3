// The shell's own handlers, the help boxes and the time format.

#include "tests/unit/ui/Fixture.h"

namespace vidora::ui::testing {
namespace {

TEST(FormatTime, GivesHoursMinutesAndSecondsWithUnboundedHours) {
    struct Case {
        int32_t ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "00:00:00"},           {999, "00:00:00"},      {59999, "00:00:59"},
        {83000, "00:01:23"},       {296000, "00:04:56"},   {3725000, "01:02:05"},
        {36000000, "10:00:00"},    {86400000, "24:00:00"}, {360000000, "100:00:00"},
        {2147483647, "596:31:23"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatTime(c.ms), c.text) << c.ms;
}

using Shell = MainWindowFixture;

TEST_F(Shell, HelpBoxesCarryTheApplicationTitleNotTheWindowCaption) {
    OpenFile("/m/video.avi");
    w().About->UserClick();
    w().Author->UserClick();
    ASSERT_EQ(binding.boxes.size(), 2u);
    for (const auto& box : binding.boxes) {
        EXPECT_EQ(box.title, "vidora");
        EXPECT_EQ(box.icon, toolkit::BoxIcon::None);
    }
    EXPECT_EQ(binding.boxes[0].text, kAboutText);
    EXPECT_EQ(binding.boxes[1].text, kAuthorText);
    EXPECT_NE(std::string(kAboutText).find("AVI, ASF, MPG"), std::string::npos);
    EXPECT_NE(std::string(kAboutText).find("DVD"), std::string::npos);
}

TEST_F(Shell, TicksAndTheLayoutGoOnWhileAHelpBoxIsOpen) {
    OpenFile("/m/video.avi");
    Press(0);
    binding.onBox = [&](const toolkit::HeadlessBinding::Box&) {
        Run(2000);
        w().Open_file->UserClick(); // input is blocked meanwhile
        w().UserResize(400, 400);   // the window manager's resize is not
    };
    w().About->UserClick();
    EXPECT_EQ(w().Comments.Caption(), "Playing");
    EXPECT_EQ(w().TrackBar.Position(), 2000);
    EXPECT_EQ(binding.dialogStarts.size(), 1u);
    EXPECT_EQ(w().Width(), 320);
}

TEST_F(Shell, ExitAndTheCloseButtonEndTheProgram) {
    w().Exit->UserClick();
    EXPECT_TRUE(binding.quitRequested);
    EXPECT_EQ(binding.quitCode, 0);
    binding.quitRequested = false;
    w().UserClose();
    EXPECT_TRUE(binding.quitRequested);
}

TEST_F(Shell, TheOpenDeviceIsClosedWithTheWindow) {
    OpenFile("/m/video.avi");
    window.reset();
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(device.Log().back(), "Close");
}

} // namespace
} // namespace vidora::ui::testing
