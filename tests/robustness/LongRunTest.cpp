#include "tests/robustness/Chain.h"
#include "tests/unit/ui/Fixture.h"

namespace vidora::robustness {
namespace {

using ui::testing::MainWindowFixture;
using vidora::testing::FakeMedia;

// Open and close one file many times on the real device, the way "Open file"
// and "Close file" do it: nothing may pile up.
TEST_F(ChainTest, FiveHundredOpensAndClosesLeakNothing) {
    const std::string clip = test::MakeClip(GoodClip(1.0));
    auto cycle = [&] {
        OpenFile(clip);
        w().Close_file->UserClick();
        binding.RunPending();
    };
    // Warm-up: GStreamer loads its plugins and the allocators reach their
    // working size in the first opens.
    for (int i = 0; i < 50; ++i) {
        cycle();
    }
    // Streaming threads end a moment after the state change returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ProcessCounts before = CountProcess();
    for (int i = 0; i < 500; ++i) {
        cycle();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ProcessCounts after = CountProcess();
    std::printf("500 cycles: resident %ld -> %ld KiB, %ld -> %ld threads, %ld -> %ld fds\n",
                before.rssKiB, after.rssKiB, before.threads, after.threads, before.fds, after.fds);
    EXPECT_TRUE(binding.boxes.empty());
#ifndef VIDORA_SANITIZED
    EXPECT_LE(after.rssKiB - before.rssKiB, 1024);
#endif
    EXPECT_LE(after.threads, before.threads);
    EXPECT_LE(after.fds, before.fds);
}

using Day = MainWindowFixture;

// A day of the poll over a playlist of three: each end is seen by the first
// tick after it, the entries follow in order, and the list starts over one
// tick after the last entry ended. The fake device and the binding's clock
// move in steps of the poll period, the device first, so every tick sees the
// device where it would be at that moment.
TEST_F(Day, EveryEndAdvancesInOrderForADay) {
    const std::vector<std::string> names{"/m/a.avi", "/m/b.avi", "/m/c.avi"};
    const int32_t lengths[] = {7300, 12000, 29001};
    for (size_t i = 0; i < names.size(); ++i) {
        device.AddMedia(names[i], FakeMedia::Video(lengths[i]));
    }
    OpenFile(names[0]);
    for (size_t i = 1; i < names.size(); ++i) {
        binding.dialogAnswers.push_back(names[i]);
        w().MAddFile->UserClick();
    }
    Press(0); // the poll's ticks come at every whole second from here

    int playing = 0;    // entry open now
    int endedAt = -1;   // tick in which it reached its end, -1 while it plays
    int plays = 1;      // files started, the first one by the click
    int late = 0;       // ends not followed by the advance in time
    int outOfOrder = 0; // an entry other than the next one started
    for (int tick = 1; tick <= 86400; ++tick) {
        device.ClearLog();
        device.Advance(1000);
        if (endedAt < 0 && device.RealMode() == media::MediaMode::Stopped &&
            device.PositionMs() == lengths[playing]) {
            endedAt = tick;
        }
        binding.Advance(1000);
        if (device.Count("Open " + names[(playing + 1) % 3]) == 1) {
            // The end of the last entry clears the selection in the tick
            // after the end; the first entry follows one tick later.
            const int allowed = playing == 2 ? 1 : 0;
            late += endedAt < 0 || tick - endedAt > allowed ? 1 : 0;
            playing = (playing + 1) % 3;
            endedAt = -1;
            ++plays;
            ASSERT_EQ(device.RealMode(), media::MediaMode::Playing);
        } else if (device.Count("Open " + names[playing]) != 0 ||
                   device.Count("Open " + names[(playing + 2) % 3]) != 0) {
            ++outOfOrder;
        }
        ASSERT_TRUE(endedAt < 0 || tick - endedAt <= 1) << "an end missed at tick " << tick;
    }
    // One round: 8 + 12 + 30 ticks of playing, one for the wrap.
    const int round = 8 + 12 + 30 + 1;
    std::printf("a day of ticks: %d files played, %d rounds\n", plays, plays / 3);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_NEAR(plays, 86400 * 3 / round, 3);
    EXPECT_TRUE(binding.boxes.empty());
}

using FailingList = MainWindowFixture;

// Every entry of the playlist fails to open. In a minute of the poll each
// failure is reported once: the open, the Play that Space asks for without a
// device, and the first tick without one; the poll goes on with the next
// entry, and once every entry has failed it falls silent, with no box at
// every tick and no device call while nothing is open.
TEST_F(FailingList, AMinuteReportsEachFailureOnceWithNoBusyPoll) {
    const std::vector<std::string> names{"/m/x.avi", "/m/y.avi", "/m/z.avi"};
    for (const auto& n : names) {
        device.AddMedia(n, FakeMedia::Broken(9, "cannot"));
    }
    OpenFile(names[0]);
    for (size_t i = 1; i < names.size(); ++i) {
        binding.dialogAnswers.push_back(names[i]);
        w().MAddFile->UserClick();
    }
    ASSERT_EQ(BoxTexts(), (std::vector<std::string>{ui::kOpenErrorText}));
    // No device: the bar's buttons are off, but Space still clicks, which
    // starts the poll.
    w().MediaPlayer.SetFocused(true);
    w().UserKeyDown(toolkit::VK_SPACE, 0);
    device.ClearLog();
    for (int s = 0; s < 60; ++s) {
        binding.Advance(1000);
    }
    const std::string none = "No MCI device open.";
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{ui::kOpenErrorText, none, none, ui::kOpenErrorText, none,
                                        ui::kOpenErrorText, none}));
    EXPECT_EQ(device.Count("Open /m/x.avi"), 0);
    EXPECT_EQ(device.Count("Open /m/y.avi"), 1);
    EXPECT_EQ(device.Count("Open /m/z.avi"), 1);
    device.ClearLog();
    for (int s = 0; s < 60; ++s) {
        binding.Advance(1000);
    }
    EXPECT_TRUE(device.Log().empty()) << device.Log().size() << " device calls";
    EXPECT_EQ(binding.boxes.size(), 7u);
    EXPECT_TRUE(w().Timer1.Enabled());
}

} // namespace
} // namespace vidora::robustness
