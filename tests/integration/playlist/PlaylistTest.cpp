// The main window on the real GStreamer device: the poll runs on its real
// 1000 ms period, so every advance happens at a real end of a real file.

#include "media/gst/GstMediaDevice.h"
#include "tests/support/GStreamerStart.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/ViewState.h"
#include "toolkit/Application.h"
#include "toolkit/headless/HeadlessBinding.h"
#include "ui/Unit1.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace vidora {
namespace {

using namespace std::chrono;
using media::DeviceResult;
using media::MediaMode;

// Passes every call on and remembers which files were opened, and when.
class RecordingDevice : public media::MediaDevice {
public:
    explicit RecordingDevice(media::MediaDevice& inner) : inner_(inner) {}
    std::vector<std::string> opened;

    DeviceResult Open(const std::string& path) override {
        opened.push_back(path);
        return inner_.Open(path);
    }
    DeviceResult Close() override { return inner_.Close(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    DeviceResult Play() override { return inner_.Play(); }
    DeviceResult Pause() override { return inner_.Pause(); }
    DeviceResult Resume() override { return inner_.Resume(); }
    DeviceResult Stop() override { return inner_.Stop(); }
    DeviceResult Seek(int32_t p) override { return inner_.Seek(p); }
    DeviceResult SeekToStart() override { return inner_.SeekToStart(); }
    DeviceResult SeekToEnd() override { return inner_.SeekToEnd(); }
    DeviceResult Step(int32_t f) override { return inner_.Step(f); }
    DeviceResult GetMode(MediaMode& m) override { return inner_.GetMode(m); }
    DeviceResult GetPosition(int32_t& p) override { return inner_.GetPosition(p); }
    DeviceResult GetLength(int32_t& l) override { return inner_.GetLength(l); }
    DeviceResult SetTimeFormat(media::TimeFormat f) override { return inner_.SetTimeFormat(f); }
    media::DeviceCaps Capabilities() override { return inner_.Capabilities(); }
    DeviceResult SetWindow(toolkit::PictureSurface* s) override { return inner_.SetWindow(s); }
    DeviceResult GetDisplayRect(media::DisplayRect& r) override { return inner_.GetDisplayRect(r); }
    DeviceResult SetDisplayRect(const media::DisplayRect& r) override {
        return inner_.SetDisplayRect(r);
    }
    std::string ErrorText(DeviceResult c) override { return inner_.ErrorText(c); }
    void SetNotifyHandler(std::function<void(media::NotifyResult)> h) override {
        inner_.SetNotifyHandler(std::move(h));
    }

private:
    media::MediaDevice& inner_;
};

class RealPlaylist : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::StartGStreamer(); }
    void SetUp() override {
        test::ResetViewState();
        window = std::make_unique<ui::TVidora>(app, recorder);
        app.Run(*window);
    }
    void TearDown() override { window.reset(); }

    ui::TVidora& w() { return *window; }

    static std::string Clip(const char* pattern, double seconds) {
        test::ClipRecipe recipe;
        recipe.width = 160;
        recipe.height = 120;
        recipe.seconds = seconds;
        recipe.pattern = pattern;
        return test::MakeClip(recipe);
    }

    void OpenFile(const std::string& path) {
        binding.dialogAnswers.push_back(path);
        w().Open_file->UserClick();
    }
    void AddFile(const std::string& path) {
        binding.dialogAnswers.push_back(path);
        w().MAddFile->UserClick();
    }
    void PressPlay() {
        w().MediaPlayer.UserMouseDown(toolkit::MouseButton::Left, 14, 10, false);
        w().MediaPlayer.UserMouseUp(toolkit::MouseButton::Left, 14, 10);
    }

    // Runs the event loop in real time: what the device posted, then every
    // timer tick that fell due.
    void RunFor(milliseconds span) {
        const auto start = steady_clock::now();
        int64_t done = 0;
        for (;;) {
            binding.RunPending();
            const int64_t now = duration_cast<milliseconds>(steady_clock::now() - start).count();
            binding.Advance(now - done);
            done = now;
            if (now >= span.count())
                return;
            std::this_thread::sleep_for(5ms);
        }
    }

    // Runs the event loop as RunFor does until `done` holds, at most `bound`.
    bool RunUntil(const std::function<bool()>& done, milliseconds bound) {
        const auto end = steady_clock::now() + bound;
        while (!done()) {
            if (steady_clock::now() >= end)
                return false;
            RunFor(20ms);
        }
        return true;
    }

    toolkit::HeadlessBinding binding;
    toolkit::Application app{binding, "/usr/bin/vidora"};
    // Sound is not what these tests look at.
    media::GstMediaDevice device{binding,
                                 {.audioSink = "fakesink", .afterClose = {}, .decoder = {}}};
    RecordingDevice recorder{device};
    std::unique_ptr<ui::TVidora> window;
};

TEST_F(RealPlaylist, PlaysThreeClipsThroughTwiceAdvancingAtEachEnd) {
    const std::string a = Clip("red", 1.0);
    const std::string b = Clip("green", 1.0);
    const std::string c = Clip("blue", 1.0);
    OpenFile(a);
    AddFile(b);
    AddFile(c);
    PressPlay();
    ASSERT_TRUE(w().Timer1.Enabled());

    // Each clip plays 1 s and is noticed by the next tick; after the last one
    // a tick clears the selection and the next starts over.
    // "Open file" opened the first; the third opening of it shows that the
    // second round ended and the list started over once more.
    const std::vector<std::string> want{a, b, c, a, b, c, a};
    const auto deadline = steady_clock::now() + 30s;
    while (recorder.opened.size() < want.size() && steady_clock::now() < deadline)
        RunFor(200ms);
    EXPECT_EQ(recorder.opened, want);
    EXPECT_TRUE(binding.boxes.empty());
    EXPECT_EQ(w().MediaPlayer.Mode(), MediaMode::Playing);
    EXPECT_EQ(w().ListBox.ItemIndex(), 0);
}

TEST_F(RealPlaylist, MovingTheBarSeeksAndPlaysFromThere) {
    OpenFile(Clip("ball", 6.0));
    PressPlay();
    RunFor(1100ms); // one tick: the bar's range is now the length
    ASSERT_EQ(w().TrackBar.Max(), w().MediaPlayer.Length());
    w().TrackBar.UserScroll(4000);
    const int32_t at = w().MediaPlayer.Position();
    EXPECT_GE(at, 4000);
    EXPECT_LT(at, 4200);
    EXPECT_EQ(w().MediaPlayer.Mode(), MediaMode::Playing);
    RunFor(1000ms);
    EXPECT_GE(w().TrackBar.Position(), 4000);
    EXPECT_EQ(w().Comments.Caption(), "Playing");
}

TEST_F(RealPlaylist, AFailedEntryInTheMiddleIsReportedAndTheListGoesOn) {
    const std::string a = Clip("red", 1.0);
    const std::string broken = test::MakeBroken(test::BrokenKind::TextNamedAvi);
    const std::string c = Clip("blue", 3.0);
    OpenFile(a);
    AddFile(broken);
    AddFile(c);
    PressPlay();
    // The tick that finds the end of a loads the broken file.
    ASSERT_TRUE(RunUntil([&] { return !binding.boxes.empty(); }, 20s));
    EXPECT_EQ(binding.boxes[0].text, "Ошибка при открытии файла!");
    EXPECT_EQ(w().ListBox.ItemIndex(), 1);
    EXPECT_FALSE(w().MediaPlayer.DeviceOpen());
    EXPECT_EQ(w().Caption(), a + "- Vidora multimedia");
    // The next tick says no device is open, the one after plays c.
    ASSERT_TRUE(RunUntil([&] { return binding.boxes.size() >= 2; }, 20s));
    EXPECT_EQ(binding.boxes[1].text, "No MCI device open.");
    EXPECT_EQ(w().ListBox.ItemIndex(), 1);
    ASSERT_TRUE(RunUntil([&] { return w().Comments.Caption() == "Playing"; }, 20s));
    EXPECT_EQ(binding.boxes.size(), 2u);
    EXPECT_EQ(w().ListBox.ItemIndex(), 2);
    EXPECT_EQ(w().Caption(), c + "- Vidora multimedia");
}

} // namespace
} // namespace vidora
