// Loading, the poll with its playlist advance, seeking with the bar, closing
// and editing the playlist.

#include "tests/unit/ui/Fixture.h"

namespace vidora::ui::testing {
namespace {

using media::MediaMode;
using toolkit::SW_MAXIMIZE;

using Loading = MainWindowFixture;

TEST_F(Loading, SoundOnlySizesTheWindowToTheTransportBar) {
    OpenFile("/m/sound.wav");
    EXPECT_EQ(VideoState, 0);
    EXPECT_EQ(VideoWidth, 0);
    EXPECT_EQ(VideoHeight, 0);
    EXPECT_EQ(BoundsOf(w().Display), (Geometry{0, 0, 0, 0}));
    EXPECT_EQ(w().Width(), 197);
    EXPECT_EQ(w().Height(), 130);
    EXPECT_EQ(w().TrackBar.Top(), 5);
    EXPECT_EQ(w().TrackBar.Width(), 187);
    EXPECT_EQ(w().MediaPlayer.Top(), 30);
    EXPECT_EQ(w().Comments.Top(), 55);
    EXPECT_EQ(w().filepos.Top(), 55);
    EXPECT_EQ(w().filelength.Top(), 55);
    EXPECT_EQ(w().Comments.Width(), 83);
    EXPECT_EQ(w().filepos.Left(), 83);
    EXPECT_EQ(w().filelength.Left(), 132);
    EXPECT_EQ(w().Caption(), "/m/sound.wav- Vidora multimedia");
    EXPECT_TRUE(w().TrackBar.Enabled());
    EXPECT_EQ(device.Format(), media::TimeFormat::Milliseconds);
    EXPECT_EQ(device.RealMode(), MediaMode::Stopped); // "Open file" does not play
    EXPECT_EQ(w().Comments.Caption(), "Ready");       // nor touch the status line
    w().RaiseResize();
    EXPECT_EQ(w().Comments.Top(), 50);
}

TEST_F(Loading, APictureSizesTheWindowAroundIt) {
    OpenFile("/m/video.avi");
    EXPECT_EQ(VideoState, 1);
    EXPECT_EQ(VideoWidth, 320);
    EXPECT_EQ(VideoHeight, 240);
    EXPECT_EQ(w().Width(), 320);
    EXPECT_EQ(w().Height(), 370);
    EXPECT_EQ(w().TrackBar.Top(), 245);
    EXPECT_EQ(w().TrackBar.Width(), 310);
    EXPECT_EQ(w().MediaPlayer.Top(), 270);
    EXPECT_EQ(w().Comments.Top(), 295);
    EXPECT_EQ(w().Comments.Width(), 206);
    EXPECT_EQ(w().filepos.Left(), 206);
    EXPECT_EQ(w().filelength.Left(), 255);
    EXPECT_EQ(w().ListBox.Items(), std::vector<std::string>{"/m/video.avi"});
    EXPECT_EQ(w().ListBox.ItemIndex(), 0);
    EXPECT_NE(device.Window(), nullptr); // the picture goes to the panel
    w().RaiseResize();
    EXPECT_EQ(w().Comments.Top(), 290);
}

TEST_F(Loading, AFailedOpenSaysSoAndKeepsTitleAndLayout) {
    OpenFile("/m/video.avi");
    device.AddMedia("/m/broken.avi", FakeMedia::Broken(7, "no decoder"));
    OpenFile("/m/broken.avi");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Ошибка при открытии файла!"});
    EXPECT_EQ(binding.boxes[0].title, "vidora");
    EXPECT_EQ(binding.boxes[0].icon, toolkit::BoxIcon::None);
    EXPECT_EQ(w().Caption(), "/m/video.avi- Vidora multimedia");
    EXPECT_EQ(w().Width(), 320);
    EXPECT_EQ(w().Height(), 370);
    EXPECT_EQ(VideoState, 1);
    EXPECT_EQ(w().ListBox.Items(), std::vector<std::string>{"/m/broken.avi"});
    EXPECT_EQ(w().MediaPlayer.FileName(), "/m/broken.avi");
    EXPECT_FALSE(w().MediaPlayer.DeviceOpen());
    for (int b = media::btPlay; b <= media::btBack; ++b)
        EXPECT_FALSE(w().MediaPlayer.ButtonEnabled(static_cast<media::MPBtnType>(b)));
    EXPECT_TRUE(w().TrackBar.Enabled());
}

TEST_F(Loading, ACancelledDialogChangesNothing) {
    OpenFile("/m/video.avi");
    binding.dialogAnswers.push_back(std::nullopt);
    device.ClearLog();
    w().Open_file->UserClick();
    EXPECT_TRUE(device.Log().empty());
    EXPECT_EQ(w().ListBox.Count(), 1);
    EXPECT_EQ(w().Caption(), "/m/video.avi- Vidora multimedia");
    EXPECT_EQ(binding.dialogStarts.back(), "/m/video.avi");
    EXPECT_EQ(binding.dialogStarts.front(), "D:\\Клипы\\DJ MORVANEL - Ameno.avi");
}

TEST_F(Loading, ResettingTheBarSeeksThePreviousFileBeforeItIsClosed) {
    OpenFile("/m/video.avi");
    Press(0); // Play: the poll goes on
    Run(6000);
    ASSERT_GT(w().TrackBar.Position(), 100);
    device.ClearLog();
    OpenFile("/m/sound.wav");
    const auto& log = device.Log();
    const auto seek = std::find(log.begin(), log.end(), "Seek 0");
    const auto open = std::find(log.begin(), log.end(), "Open /m/sound.wav");
    ASSERT_NE(seek, log.end());
    EXPECT_LT(seek, open);
}

using Poll = MainWindowFixture;

TEST_F(Poll, ATickWritesModeTimesAndBarWithElevenDeviceCalls) {
    device.AddMedia("/m/long.avi", FakeMedia::Video(296000, 25, 320, 240));
    OpenFile("/m/long.avi");
    Press(0);
    device.SetPositionMs(83000);
    device.Stop(); // the bar then meets a device that stands still
    w().TrackBar.SetMax(296000);
    w().TrackBar.SetPosition(83000);
    device.ClearLog();
    binding.Advance(1000);
    EXPECT_EQ(w().Comments.Caption(), "Stopped");
    EXPECT_EQ(w().filepos.Caption(), "00:01:23/ ");
    EXPECT_EQ(w().filelength.Caption(), "00:04:56");
    EXPECT_EQ(device.Log(),
              (std::vector<std::string>{"GetMode", "GetMode", "GetMode", "GetMode", "GetMode",
                                        "GetMode", "GetLength", "GetPosition", "GetLength",
                                        "GetPosition", "GetLength"}));
}

TEST_F(Poll, ModeTextsInTestOrderAndRecordingLeavesTheText) {
    struct Case {
        std::optional<MediaMode> mode;
        const char* text;
    };
    const Case cases[] = {
        {MediaMode::Playing, "Playing"},   {MediaMode::NotReady, "NotReady"},
        {MediaMode::Open, "Opened"},       {MediaMode::Stopped, "Stopped"},
        {MediaMode::Paused, "Paused"},     {MediaMode::Seeking, "Seeking"},
        {MediaMode::Recording, "Seeking"}, // unchanged
    };
    OpenFile("/m/video.avi");
    w().Timer1.SetEnabled(true);
    for (const Case& c : cases) {
        device.ForceMode(c.mode);
        binding.Advance(1000);
        EXPECT_EQ(w().Comments.Caption(), c.text);
    }
}

TEST_F(Poll, TheBarFollowsThePlayingDeviceWithoutSeeking) {
    OpenFile("/m/video.avi");
    Press(0);
    EXPECT_TRUE(w().Timer1.Enabled());
    Run(3000);
    EXPECT_EQ(w().Comments.Caption(), "Playing");
    EXPECT_EQ(w().TrackBar.Max(), 60000);
    EXPECT_EQ(w().TrackBar.Position(), 3000);
    EXPECT_EQ(w().filepos.Caption(), "00:00:03/ ");
    EXPECT_EQ(w().filelength.Caption(), "00:01:00");
    for (const auto& entry : device.Log())
        EXPECT_EQ(entry.rfind("Seek", 0), std::string::npos) << entry;
}

using Advance = MainWindowFixture;

TEST_F(Advance, PlaysEachEntryInTurnAndStartsOverOneTickAfterTheLast) {
    MakePlaylist({"/m/a.avi", "/m/b.avi", "/m/c.avi"});
    Press(0);
    std::vector<std::string> opened;
    std::vector<int32_t> selections;
    for (int t = 0; t < 14; ++t) {
        Run(1000);
        selections.push_back(w().ListBox.ItemIndex());
    }
    for (const auto& e : device.Log())
        if (e.rfind("Open ", 0) == 0)
            opened.push_back(e.substr(5));
    // Each clip lasts 2.5 s: it ends between ticks 2 and 3 after its start.
    EXPECT_EQ(opened, (std::vector<std::string>{"/m/a.avi", "/m/b.avi", "/m/c.avi", "/m/a.avi",
                                                "/m/b.avi"}));
    EXPECT_EQ(selections, (std::vector<int32_t>{0, 0, 1, 1, 1, 2, 2, 2, -1, 0, 0, 0, 1, 1}));
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);
}

TEST_F(Advance, ASingleEntryRepeatsAndAnEmptyListStopsTheAdvance) {
    device.AddMedia("/m/one.avi", FakeMedia::Video(1500, 25, 320, 240));
    OpenFile("/m/one.avi");
    Press(0);
    Run(2000); // ends; this tick clears the selection
    EXPECT_EQ(w().ListBox.ItemIndex(), -1);
    Run(1000); // the next loads and plays it again
    EXPECT_EQ(w().ListBox.ItemIndex(), 0);
    EXPECT_EQ(device.Count("Open /m/one.avi"), 2);
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);

    w().RemoveItem->UserClick(); // the playing entry
    EXPECT_EQ(w().ListBox.Count(), 0);
    Run(5000);
    EXPECT_EQ(device.Count("Open /m/one.avi"), 2); // nothing loaded any more
    EXPECT_EQ(w().ListBox.ItemIndex(), -1);
    EXPECT_EQ(device.RealMode(), MediaMode::Stopped);
}

TEST_F(Advance, GoesOnAfterTheEntryTheUserSelected) {
    MakePlaylist({"/m/a.avi", "/m/b.avi", "/m/c.avi"}, 10000);
    Press(0);
    w().ListBox.UserSelect(1);
    Press(3); // Next: stopped at the end, the next tick advances
    device.ClearLog();
    Run(1000);
    EXPECT_EQ(w().ListBox.ItemIndex(), 2);
    EXPECT_EQ(device.Count("Open /m/c.avi"), 1);
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);
}

TEST_F(Advance, ALengthOfZeroAdvancesAtTheFirstTick) {
    device.AddMedia("/m/empty.avi", FakeMedia::Video(0, 25, 320, 240));
    device.AddMedia("/m/next.avi", FakeMedia::Video(9000, 25, 320, 240));
    OpenFile("/m/empty.avi");
    binding.dialogAnswers.push_back("/m/next.avi");
    w().AddfileItem->UserClick();
    w().Timer1.SetEnabled(true);
    binding.Advance(1000);
    EXPECT_EQ(w().TrackBar.Max(), 0);
    EXPECT_EQ(w().ListBox.ItemIndex(), 1);
    EXPECT_EQ(device.OpenPath(), "/m/next.avi");
}

// A missing file (the device knows none) and a broken one, in the middle of
// the list and at its end: the load's box, the tick's report, then the entry
// after it, from the start of the list after the last.
struct FailedEntryCase {
    const char* name;
    std::vector<std::string> names;
    int32_t next; // the entry played after the failed one
};

// The case's name alone, so that the test's name stays the same from run to run.
void PrintTo(const FailedEntryCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedEntry : public MainWindowFixture,
                    public ::testing::WithParamInterface<FailedEntryCase> {};

TEST_P(FailedEntry, IsReportedOnceAndTheListGoesOnAfterIt) {
    const FailedEntryCase& c = GetParam();
    device.AddMedia("/m/a.avi", FakeMedia::Video(1500, 25, 320, 240));
    device.AddMedia("/m/c.avi", FakeMedia::Video(9000, 25, 320, 240));
    device.AddMedia("/m/broken.avi", FakeMedia::Broken(9, "no decoder"));
    OpenFile(c.names.front());
    for (size_t i = 1; i < c.names.size(); ++i) {
        binding.dialogAnswers.push_back(c.names[i]);
        w().MAddFile->UserClick();
    }
    Press(0);
    Run(2000); // a ends at 1.5 s; this tick loads the failing entry
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Ошибка при открытии файла!"});
    EXPECT_EQ(w().ListBox.ItemIndex(), 1);
    Run(1000);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Ошибка при открытии файла!", "No MCI device open."}));
    EXPECT_EQ(w().ListBox.ItemIndex(), 1);
    const bool wraps = c.next == 0; // one tick more, which clears the selection
    Run(wraps ? 2000 : 1000);
    EXPECT_EQ(w().ListBox.ItemIndex(), c.next);
    EXPECT_EQ(device.OpenPath(), c.names[c.next]);
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);
    Run(1000);
    EXPECT_EQ(w().Comments.Caption(), "Playing");
    EXPECT_EQ(binding.boxes.size(), 2u);
    EXPECT_FALSE(w().PollQuiet());
}

INSTANTIATE_TEST_SUITE_P(
    MissingAndBroken, FailedEntry,
    ::testing::Values(
        FailedEntryCase{"MissingInTheMiddle", {"/m/a.avi", "/m/gone.avi", "/m/c.avi"}, 2},
        FailedEntryCase{"BrokenInTheMiddle", {"/m/a.avi", "/m/broken.avi", "/m/c.avi"}, 2},
        FailedEntryCase{"MissingLast", {"/m/a.avi", "/m/gone.avi"}, 0},
        FailedEntryCase{"BrokenLast", {"/m/a.avi", "/m/broken.avi"}, 0}),
    [](const ::testing::TestParamInfo<FailedEntryCase>& info) { return info.param.name; });

TEST_F(Advance, TicksUnderTheOpenBoxGoOnWithoutStackingBoxes) {
    MakePlaylist({"/m/a.avi", "/m/b.avi", "/m/c.avi"}, 1500);
    device.AddMedia("/m/b.avi", FakeMedia::Broken(9, "gone"));
    Press(0);
    // The failure box stays open for three ticks: the report comes inside
    // it, once, and the list goes on to the next entry there.
    int inside = 0;
    binding.onBox = [&](const toolkit::HeadlessBinding::Box&) {
        if (++inside == 1)
            binding.Advance(3000);
    };
    Run(2000);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Ошибка при открытии файла!", "No MCI device open."}));
    EXPECT_EQ(w().ListBox.ItemIndex(), 2);
    EXPECT_EQ(device.OpenPath(), "/m/c.avi");
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);
}

// Every entry fails, the last one after it had played: each failure has its
// box and its report once, then the poll lets its ticks pass without a box
// or a device call, until a transport click reports once more.
TEST_F(Advance, AListThatFailsThroughoutReportsEachEntryOnceThenFallsSilent) {
    MakePlaylist({"/m/a.avi", "/m/x.avi", "/m/y.avi"}, 1500);
    device.AddMedia("/m/x.avi", FakeMedia::Broken(9, "x"));
    device.AddMedia("/m/y.avi", FakeMedia::Broken(9, "y"));
    Press(0);
    device.AddMedia("/m/a.avi", FakeMedia::Broken(9, "gone since")); // a still plays
    Run(30000);
    const std::string open = "Ошибка при открытии файла!";
    const std::string none = "No MCI device open.";
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{open, none, open, none, open, none}));
    EXPECT_EQ(device.Count("Open /m/a.avi"), 2);
    EXPECT_EQ(device.Count("Open /m/x.avi"), 1);
    EXPECT_EQ(device.Count("Open /m/y.avi"), 1);
    EXPECT_EQ(w().ListBox.ItemIndex(), 0);
    EXPECT_TRUE(w().Timer1.Enabled());
    EXPECT_TRUE(w().PollQuiet());
    device.ClearLog();
    Run(10000);
    EXPECT_TRUE(device.Log().empty());
    EXPECT_EQ(binding.boxes.size(), 6u);

    w().MediaPlayer.SetFocused(true);
    w().UserKeyDown(toolkit::VK_SPACE, 0); // Space needs no device to click
    EXPECT_EQ(binding.boxes.size(), 7u);   // "No MCI device open." from Play
    Run(1000);
    EXPECT_EQ(binding.boxes.size(), 8u); // the tick's report, once
    Run(5000);
    EXPECT_EQ(binding.boxes.size(), 8u);
    EXPECT_EQ(device.Count("Open /m/a.avi"), 0);
}

TEST_F(Advance, AFailureWhilePlayingStopsThereAndTheListWaitsForNext) {
    MakePlaylist({"/m/a.avi", "/m/b.avi"}, 10000);
    Press(0);
    Run(3200);
    device.FailPlaying("The sound output stopped answering.");
    Run(5000);
    EXPECT_EQ(w().Comments.Caption(), "Stopped");
    EXPECT_EQ(w().filepos.Caption(), "00:00:03/ ");
    EXPECT_EQ(w().filelength.Caption(), "00:00:10");
    EXPECT_EQ(w().ListBox.ItemIndex(), 0);
    EXPECT_EQ(device.Count("Open /m/b.avi"), 0);
    // The buttons as after Stop.
    EXPECT_TRUE(w().MediaPlayer.ButtonEnabled(media::btPlay));
    EXPECT_FALSE(w().MediaPlayer.ButtonEnabled(media::btPause));
    EXPECT_FALSE(w().MediaPlayer.ButtonEnabled(media::btStop));
    EXPECT_EQ(device.ErrorText(FakeMediaDevice::kPlaybackFailed),
              "The sound output stopped answering.");
    EXPECT_TRUE(binding.boxes.empty());

    Press(3); // Next ends the media; the next tick moves on
    Run(1000);
    EXPECT_EQ(w().ListBox.ItemIndex(), 1);
    EXPECT_EQ(device.Count("Open /m/b.avi"), 1);
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);
}

using Seeking = MainWindowFixture;

TEST_F(Seeking, TheBarSeeksWhenAheadOrMoreThan100MsBehind) {
    struct Case {
        const char* name;
        int32_t device;
        int32_t bar;
        bool paused;
        bool seeks;
    };
    const Case cases[] = {
        {"WithinTolerance", 5100, 5000, false, false},
        {"JustPastTolerance", 5101, 5000, false, true},
        {"Forward", 41000, 55000, false, true},
        {"Back", 41000, 10000, false, true},
        {"ForwardWhilePaused", 1000, 20000, true, true},
        {"Equal", 7000, 7000, false, false},
    };
    OpenFile("/m/video.avi");
    Press(0);
    Run(1000);
    for (const Case& c : cases) {
        device.Play();
        device.SetPositionMs(c.device);
        if (c.paused)
            device.Pause();
        device.ClearLog();
        w().TrackBar.UserScroll(c.bar);
        const bool sought = device.Count("Seek " + std::to_string(c.bar)) == 1;
        EXPECT_EQ(sought, c.seeks) << c.name;
        if (c.seeks) {
            EXPECT_EQ(device.PositionMs(), c.bar) << c.name;
            EXPECT_EQ(device.RealMode(), MediaMode::Playing) << c.name;
        }
    }
}

TEST_F(Seeking, TheMaximumSeeksToTheEndAndPlayStartsOverSoNoAdvanceFollows) {
    device.AddMedia("/m/b.avi", FakeMedia::Video(9000, 25, 320, 240));
    OpenFile("/m/video.avi");
    binding.dialogAnswers.push_back("/m/b.avi");
    w().MAddFile->UserClick();
    Press(0);
    Run(1000);
    w().TrackBar.UserScroll(60000);
    EXPECT_EQ(device.Count("Seek 60000"), 1);
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);
    EXPECT_LT(device.PositionMs(), 100); // rewound by Play at the end
    Run(2000);
    EXPECT_EQ(device.OpenPath(), "/m/video.avi");
}

TEST_F(Seeking, ANewMaximumBelowThePositionRunsTheHandler) {
    OpenFile("/m/video.avi");
    Press(0);
    Run(1000);
    w().TrackBar.SetPosition(50000); // seeks to 50 000
    device.SetPositionMs(10000);
    device.ClearLog();
    w().TrackBar.SetMax(20000);
    EXPECT_EQ(w().TrackBar.Position(), 20000);
    EXPECT_EQ(device.Count("Seek 20000"), 1);
}

TEST_F(Seeking, BeforeTheFirstPollTheBarSeeksInItsOldRangeWithThePollOff) {
    OpenFile("/m/video.avi");
    w().TrackBar.UserScroll(50);
    EXPECT_EQ(device.Count("Seek 50"), 1);
    EXPECT_EQ(device.RealMode(), MediaMode::Playing);
    EXPECT_FALSE(w().Timer1.Enabled());
}

using Closing = MainWindowFixture;

TEST_F(Closing, EmptiesEverythingAlsoBeforeAnyOpenAndTwice) {
    for (int i = 0; i < 2; ++i) {
        w().Close_file->UserClick();
        EXPECT_EQ(w().Comments.Caption(), "Closed");
        EXPECT_EQ(w().ListBox.Count(), 0);
        EXPECT_FALSE(w().Timer1.Enabled());
        EXPECT_TRUE(binding.boxes.empty());
    }
}

TEST_F(Closing, WhilePlayingAtFiveSecondsSeeksToTheStartThenCloses) {
    OpenFile("/m/video.avi");
    Press(0);
    Run(5000);
    device.ClearLog();
    w().Close_file->UserClick();
    EXPECT_EQ(device.Log()[0], "GetPosition");
    EXPECT_NE(std::find(device.Log().begin(), device.Log().end(), "Seek 0"), device.Log().end());
    EXPECT_EQ(device.Log().back(), "Close");
    EXPECT_FALSE(w().MediaPlayer.DeviceOpen());
    EXPECT_FALSE(w().TrackBar.Enabled());
    EXPECT_EQ(w().TrackBar.Position(), 0);
    EXPECT_EQ(w().MediaPlayer.FileName(), "");
    EXPECT_EQ(w().filepos.Caption(), "");
    EXPECT_EQ(w().filelength.Caption(), "");
    EXPECT_EQ(w().Caption(), "/m/video.avi- Vidora multimedia");
    for (int b = media::btPlay; b <= media::btBack; ++b)
        EXPECT_FALSE(w().MediaPlayer.ButtonEnabled(static_cast<media::MPBtnType>(b)));
    Run(3000);
    EXPECT_EQ(w().Comments.Caption(), "Closed"); // no tick follows
}

TEST_F(Closing, RestoresAMaximizedWindowAndKeepsTheFlag) {
    OpenFile("/m/video.avi");
    w().Display.UserClick();
    ASSERT_TRUE(w().IsZoomed());
    w().Close_file->UserClick();
    EXPECT_FALSE(w().IsZoomed());
    EXPECT_EQ(ZoomFlag, 1);
    EXPECT_EQ(w().Width(), 320);
}

using Editing = MainWindowFixture;

TEST_F(Editing, AddsToTheEndKeepsTheSelectionAndRemovesOnlyTheSelected) {
    OpenFile("/m/video.avi");
    for (const char* name : {"/m/x.avi", "/m/x.avi"}) {
        binding.dialogAnswers.push_back(name);
        w().MAddFile->UserClick();
    }
    binding.dialogAnswers.push_back("/m/y.avi");
    w().AddfileItem->UserClick();
    EXPECT_EQ(w().ListBox.Items(),
              (std::vector<std::string>{"/m/video.avi", "/m/x.avi", "/m/x.avi", "/m/y.avi"}));
    EXPECT_EQ(w().ListBox.ItemIndex(), 0);
    EXPECT_EQ(w().MediaPlayer.FileName(), "/m/x.avi"); // "AddFile" names it, opens nothing
    EXPECT_EQ(device.OpenPath(), "/m/video.avi");
    EXPECT_EQ(binding.dialogStarts.back(), "/m/x.avi"); // the last file chosen

    w().ListBox.UserSelect(2);
    w().RemoveItem->UserClick();
    EXPECT_EQ(w().ListBox.Items(),
              (std::vector<std::string>{"/m/video.avi", "/m/x.avi", "/m/y.avi"}));
    EXPECT_EQ(w().ListBox.ItemIndex(), -1);
    w().RemoveItem->UserClick(); // none selected: nothing
    EXPECT_EQ(w().ListBox.Count(), 3);
    EXPECT_TRUE(binding.boxes.empty());
}

TEST_F(Editing, TheContextMenuOpensOnlyFromTheList) {
    w().ListBox.UserRightClick(3, 3);
    EXPECT_EQ(binding.popupsShown, std::vector<std::string>{"PopupMenu"});
}

} // namespace
} // namespace vidora::ui::testing
