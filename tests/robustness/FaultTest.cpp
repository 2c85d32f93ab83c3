#include "tests/robustness/Chain.h"
#include "tests/support/PulseServer.h"
#include "tests/support/fake/FakeMediaDevice.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

namespace vidora::robustness {
namespace {

namespace fs = std::filesystem;

using test::PulseServer;

class SoundServerFault : public ChainTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        // The device picks its sound output at the first open: the desktop's
        // default, which here is the test's own server.
        deviceOptions.audioSink.clear();
        ChainTest::SetUp();
    }
    void TearDown() override {
        ChainTest::TearDown();
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_CLIENTCONFIG");
    }
};

// The server goes away in the middle of the first entry of a playlist: the
// program goes on and says so at most once. The entry has failed, not ended:
// it stops where it stood, keeps its length, and the playlist stays on it
// until the user presses Next; then the next tick moves on and the next file
// plays. Closing and the end of the program stay quick.
TEST_P(SoundServerFault, TheProgramGoesOnAndTheNextFilePlays) {
    const test::ScratchDir scratch("pulse");
    PulseServer server(scratch.Path());
    ASSERT_TRUE(server.Answers(std::chrono::seconds(10)))
        << "the test's sound server did not start";
    server.SetClientEnvironment();

    const std::string first = test::CopyAs(test::MakeClip(GoodClip(6.0)), scratch.Path(), "a.avi");
    const std::string second =
        test::CopyAs(test::MakeClip(GoodClip(2.0, test::Container::Wav)), scratch.Path(), "b.wav");
    OpenFile(first);
    AddFile(second);
    ASSERT_TRUE(binding.boxes.empty()) << binding.boxes[0].text;
    Press(0);
    ASSERT_TRUE(
        RunUntil([&] { return w().MediaPlayer.Position() >= 1500; }, std::chrono::seconds(5)));
    EXPECT_EQ(server.SinkInputs(), 1) << "the sound does not go to the test's server";
    const int32_t length = w().MediaPlayer.Length();

    const int32_t atKill = w().MediaPlayer.Position();
    ::testing::internal::CaptureStderr();
    server.Kill(GetParam());
    // Within the stall limit the first entry has failed.
    const bool failed =
        RunUntil([&] { return w().MediaPlayer.Mode() == media::MediaMode::Stopped; },
                 std::chrono::seconds(15));
    // The failure's line names the file and carries GStreamer's account.
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed) << "mode " << static_cast<int>(w().MediaPlayer.Mode());
    EXPECT_NE(said.find("vidora: " + first + ": playback "), std::string::npos) << said;
    EXPECT_NE(said.find("pulsesink.c"), std::string::npos) << said;
    std::printf("killed at %d ms; the device said: %s\n", atKill,
                device->ErrorText(media::kErrPlaybackFailed).c_str());
    EXPECT_FALSE(device->ErrorText(media::kErrPlaybackFailed).empty());
    RunFor(std::chrono::milliseconds(2500));
    EXPECT_EQ(w().ListBox.ItemIndex(), 0) << "the playlist moved on by itself";
    EXPECT_EQ(w().MediaPlayer.Length(), length);
    EXPECT_GE(w().MediaPlayer.Position(), atKill - 100);
    EXPECT_LT(w().MediaPlayer.Position(), length);
    EXPECT_TRUE(HoldsOpen(first));

    Press(3); // Next
    const bool moved = RunUntil(
        [&] {
            return w().ListBox.ItemIndex() == 1 &&
                   w().MediaPlayer.Mode() == media::MediaMode::Playing &&
                   w().MediaPlayer.Position() > 300;
        },
        std::chrono::seconds(15));
    EXPECT_TRUE(moved) << "selection " << w().ListBox.ItemIndex() << ", mode "
                       << static_cast<int>(w().MediaPlayer.Mode());
    EXPECT_LE(binding.boxes.size(), 1u);
    EXPECT_TRUE(HoldsOpen(second));

    // A file the user opens now plays as well.
    ExpectAGoodFileStillPlays();
    EXPECT_LE(binding.boxes.size(), 1u);

    const auto start = Clock::now();
    w().Close_file->UserClick();
    window.reset();
    device.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
}

INSTANTIATE_TEST_SUITE_P(Signals, SoundServerFault, ::testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGKILL ? "Kill" : "Term");
                         });

// Listens to the test server's null sink: the arrival time of the first
// chunk that is more than silence.
class SinkListener {
public:
    explicit SinkListener(const PulseServer& server) {
        const std::string cmd = "exec env PULSE_SERVER=unix:" + server.Socket() +
                                " parec --latency-msec=5 -d test.monitor --format=s16le "
                                "--channels=1 --rate=44100 --raw 2>/dev/null";
        pipe_ = popen(cmd.c_str(), "r");
        if (pipe_ != nullptr) {
            reader_ = std::thread([this] { Read(); });
        }
    }
    ~SinkListener() {
        stop_ = true;
        if (pipe_ != nullptr) {
            // The monitor sends silence on and on, so the reader sees stop_
            // at once; parec then ends at its next write, and pclose waits.
            reader_.join();
            pclose(pipe_);
        }
    }
    // Whether the server delivers the monitor's sound to us yet.
    bool Ready() const { return ready_.load(); }
    // When sound first came after `since`; nullopt: not yet.
    std::optional<Clock::time_point> FirstSoundAfter(Clock::time_point since) const {
        std::lock_guard lock(mutex_);
        for (const auto& t : loud_) {
            if (t >= since) {
                return t;
            }
        }
        return std::nullopt;
    }

private:
    void Read() {
        int16_t chunk[441];
        while (!stop_) {
            const size_t got = fread(chunk, sizeof(int16_t), 441, pipe_);
            if (got == 0) {
                return;
            }
            const auto now = Clock::now();
            ready_ = true;
            int peak = 0;
            for (size_t i = 0; i < got; ++i) {
                peak = std::max(peak, std::abs(static_cast<int>(chunk[i])));
            }
            if (peak > 1000) {
                std::lock_guard lock(mutex_);
                loud_.push_back(now);
            }
        }
    }

    FILE* pipe_ = nullptr;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> loud_;
};

using SoundStart = SoundServerFault;

// The sound sink's clock runs on while a file sits paused; a file opened and
// left alone for a while must still sound as soon as the user plays it, not
// after as long as it waited.
TEST_F(SoundStart, AFileLeftPausedSoundsAtOnceOnPlay) {
    const test::ScratchDir scratch("pulse-start");
    PulseServer server(scratch.Path());
    ASSERT_TRUE(server.Answers(std::chrono::seconds(10)))
        << "the test's sound server did not start";
    server.SetClientEnvironment();
    SinkListener listener(server);
    ASSERT_TRUE(RunUntil([&] { return listener.Ready(); }, std::chrono::seconds(10)))
        << "the sink's monitor gives no sound";

    const auto paused = std::chrono::seconds(6);
    OpenFile(test::MakeClip(GoodClip(20.0, test::Container::Wav)));
    ASSERT_TRUE(binding.boxes.empty()) << binding.boxes[0].text;
    RunFor(paused);
    EXPECT_FALSE(listener.FirstSoundAfter(Clock::now() - paused)) << "sound while paused";
    const auto play = Clock::now();
    Press(0);
    ASSERT_TRUE(RunUntil([&] { return listener.FirstSoundAfter(play).has_value(); },
                         std::chrono::seconds(15)))
        << "no sound at all";
    const auto delay = *listener.FirstSoundAfter(play) - play;
    std::printf("Play to the first sound: %lld ms after %lld s paused\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()),
                static_cast<long long>(paused.count()));
    // Far below the time it sat paused, which is what a start that waited
    // for the sink's clock would take.
    EXPECT_LT(delay, paused / 4);
}

using HungSoundServer = SoundServerFault;

// The server stops answering but keeps its socket: the way a sound server
// fault hangs pipelines. Nothing may hang with it: the playing file ends
// through the stall watchdog, every open that waits for the sound fails
// within the preroll limit with one box, closing stays quick, and once the
// server answers again the next file plays.
TEST_F(HungSoundServer, NothingHangsAndPlayingResumesWhenItAnswers) {
    const test::ScratchDir scratch("pulse-hang");
    PulseServer server(scratch.Path());
    ASSERT_TRUE(server.Answers(std::chrono::seconds(10)))
        << "the test's sound server did not start";
    server.SetClientEnvironment();
    const std::string first = test::CopyAs(test::MakeClip(GoodClip(6.0)), scratch.Path(), "a.avi");
    const std::string second = test::CopyAs(test::MakeClip(GoodClip(2.0)), scratch.Path(), "b.avi");
    OpenFile(first);
    AddFile(second);
    Press(0);
    ASSERT_TRUE(
        RunUntil([&] { return w().MediaPlayer.Position() >= 1500; }, std::chrono::seconds(5)));
    server.Kill(SIGSTOP);

    // The poll goes on to the second entry; its open waits for the sound
    // output and gives up.
    Clock::duration longest{};
    auto tick = [&] {
        const auto start = Clock::now();
        binding.RunPending();
        binding.Advance(20);
        longest = std::max(longest, Clock::now() - start);
    };
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until && w().ListBox.ItemIndex() != 1) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(w().ListBox.ItemIndex(), 1) << "the stalled entry never ended";
    // At worst one tick gives up the pause (3 s), waits out the next
    // file's preroll (5 s after the decoding process, whose start counts as
    // progress, has prerolled its own pipeline) and gives up its pipeline
    // (3 s): 11 s and the decoder's preroll on a quiet machine. Each of those
    // waits goes on while the program and its decoder still spend CPU, as
    // they do for seconds more under the sanitizers with the suite running
    // beside them (18.7 s seen); a hang would be held for good.
    EXPECT_LT(longest, std::chrono::seconds(24)) << "the window was blocked too long";
    EXPECT_LE(binding.boxes.size(), 1u);

    const auto closing = Clock::now();
    w().Close_file->UserClick();
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(4));

    kill(server.Pid(), SIGCONT);
    ASSERT_TRUE(server.Answers(std::chrono::seconds(5)));
    binding.boxes.clear();
    ExpectAGoodFileStillPlays();

    const auto exiting = Clock::now();
    window.reset();
    device.reset();
    EXPECT_LT(Clock::now() - exiting, std::chrono::seconds(4));
}

// What happens to the file on the disk while its first entry plays.
struct FileFault {
    const char* label;
    void (*apply)(const std::string& path);
};

void PrintTo(const FileFault& c, std::ostream* os) {
    *os << c.label;
}

class FileFaultWhilePlaying : public ChainTest, public ::testing::WithParamInterface<FileFault> {};

// The playlist goes on: the damaged entry ends (at its end, or where the
// damage stopped it), and the next two entries play in turn.
TEST_P(FileFaultWhilePlaying, ThePlaylistGoesOn) {
    const test::ScratchDir scratch("file-fault");
    const std::string a = test::CopyAs(test::MakeClip(GoodClip(4.0)), scratch.Path(), "a.avi");
    const std::string b = test::CopyAs(test::MakeClip(GoodClip(1.0)), scratch.Path(), "b.avi");
    const std::string c =
        test::CopyAs(test::MakeClip(GoodClip(1.0, test::Container::Ogg)), scratch.Path(), "c.ogg");
    OpenFile(a);
    AddFile(b);
    AddFile(c);
    Press(0);
    ASSERT_TRUE(
        RunUntil([&] { return w().MediaPlayer.Position() >= 1000; }, std::chrono::seconds(5)));
    GetParam().apply(a);

    EXPECT_TRUE(RunUntil([&] { return w().ListBox.ItemIndex() == 1; }, std::chrono::seconds(10)))
        << "the damaged entry never ended; position " << w().MediaPlayer.Position();
    EXPECT_TRUE(HoldsOpen(b));
    EXPECT_TRUE(RunUntil([&] { return w().ListBox.ItemIndex() == 2; }, std::chrono::seconds(5)));
    EXPECT_TRUE(HoldsOpen(c));
    EXPECT_TRUE(RunUntil([&] { return w().ListBox.ItemIndex() == -1; }, std::chrono::seconds(5)));
    // Only a file that is gone or empty by now may give the box, once.
    EXPECT_LE(binding.boxes.size(), 0u) << binding.boxes[0].text;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FileFaultWhilePlaying,
    ::testing::Values(
        FileFault{"Deleted", [](const std::string& p) { fs::remove(p); }},
        FileFault{"TruncatedToAQuarter",
                  [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 4); }},
        FileFault{"TruncatedToNothing", [](const std::string& p) { fs::resize_file(p, 0); }},
        // The whole file gives way to bytes of nothing.
        FileFault{"ZeroedInPlace",
                  [](const std::string& p) {
                      const auto size = fs::file_size(p);
                      std::ofstream out(p, std::ios::binary | std::ios::in);
                      const std::string zeros(size, '\0');
                      out.write(zeros.data(), static_cast<std::streamsize>(size));
                  }}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace vidora::robustness
