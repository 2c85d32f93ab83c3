#pragma once

// The whole chain a user drives: the main window on the headless binding, its
// media control, and the real GStreamer device, whose bus jobs the binding
// runs when the test pumps it.

#include "app/MediaRuntime.h"
#include "media/gst/GstMediaDevice.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/ViewState.h"
#include "toolkit/Application.h"
#include "toolkit/headless/HeadlessBinding.h"
#include "ui/Unit1.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vidora::robustness {

using Clock = std::chrono::steady_clock;

// Whether this process holds `path` open right now: some descriptor in
// /proc/self/fd names the same inode. This is what the file source really
// opened, whatever name or URI the chain turned the path into on the way.
inline bool HoldsOpen(const std::string& path) {
    struct stat want {};
    if (::stat(path.c_str(), &want) != 0) {
        return false;
    }
    // The file is read by the decoding process, a child of this one.
    std::vector<std::string> folders = {"/proc/self/fd"};
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (long pid = 0; children >> pid;) {
            folders.push_back("/proc/" + std::to_string(pid) + "/fd");
        }
    }
    for (const std::string& folder : folders) {
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            struct stat got {};
            if (::stat(entry.path().c_str(), &got) == 0 && got.st_dev == want.st_dev &&
                got.st_ino == want.st_ino) {
                return true;
            }
        }
    }
    return false;
}

// Counts of what a leak would show: descriptors, threads, resident KiB.
struct ProcessCounts {
    long fds = 0;
    long threads = 0;
    long rssKiB = 0;
};

inline ProcessCounts CountProcess() {
    ProcessCounts c;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         it != std::filesystem::directory_iterator(); ++it) {
        ++c.fds;
    }
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         it != std::filesystem::directory_iterator(); ++it) {
        ++c.threads;
    }
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        long resident = 0;
        if (std::fscanf(f, "%ld %ld", &size, &resident) == 2) {
            c.rssKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
        }
        std::fclose(f);
    }
    return c;
}

// The good clips the tests compare against: a picture and sound.
inline test::ClipRecipe GoodClip(double seconds, test::Container c = test::Container::Avi) {
    test::ClipRecipe s;
    s.container = c;
    s.seconds = seconds;
    s.video = c != test::Container::Wav && c != test::Container::Mp3;
    return s;
}

// GStreamer and the allocator as the program sets them up, once for the
// process: the chain runs under the same policy as the program.
inline app::MediaRuntime& Runtime() {
    static app::MediaRuntime runtime;
    return runtime;
}

// The program's options with the sound thrown away: sound is not what most
// of the chain's tests look at, and they must run without a sound server.
inline media::GstDeviceOptions QuietOptions() {
    media::GstDeviceOptions options = Runtime().DeviceOptions();
    options.audioSink = "fakesink";
    return options;
}

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetViewState();
        device = std::make_unique<media::GstMediaDevice>(binding, deviceOptions);
        window = std::make_unique<ui::TVidora>(app, *device);
        app.Run(*window);
    }

    void TearDown() override {
        window.reset();
        device.reset();
        binding.RunPending();
    }

    ui::TVidora& w() { return *window; }

    // "Open file" with `path` chosen in the dialog; returns how long the
    // command took.
    Clock::duration OpenFile(const std::string& path) {
        binding.dialogAnswers.push_back(path);
        const auto start = Clock::now();
        w().Open_file->UserClick();
        return Clock::now() - start;
    }

    void AddFile(const std::string& path) {
        binding.dialogAnswers.push_back(path);
        w().MAddFile->UserClick();
    }

    // A left click on transport button `index` (0 = Play ... 6 = Back).
    void Press(int index) {
        const int32_t x = index * 28 + 14;
        w().MediaPlayer.UserMouseDown(toolkit::MouseButton::Left, x, 10, false);
        w().MediaPlayer.UserMouseUp(toolkit::MouseButton::Left, x, 10);
    }

    // Real time passes for the device; the binding's clock follows it in
    // steps of `stepMs`, so poll ticks come when they would in the program.
    void RunFor(std::chrono::milliseconds duration, int stepMs = 20) {
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            binding.RunPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
            binding.Advance(stepMs);
        }
        binding.RunPending();
    }

    template <class Pred> bool RunUntil(Pred done, std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            binding.RunPending();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            binding.Advance(20);
        }
        binding.RunPending();
        return done();
    }

    std::string Title(const std::string& path) const { return path + "- Vidora multimedia"; }

    size_t Boxes(const std::string& text) const {
        size_t n = 0;
        for (const auto& b : binding.boxes) {
            n += b.text == text ? 1 : 0;
        }
        return n;
    }

    // A good clip loads and plays to its end through the same window: what
    // came before left it working.
    void ExpectAGoodFileStillPlays() {
        const std::string good = test::MakeClip(GoodClip(1.0));
        const size_t boxesBefore = binding.boxes.size();
        OpenFile(good);
        ASSERT_EQ(binding.boxes.size(), boxesBefore) << binding.boxes.back().text;
        EXPECT_EQ(w().Caption(), Title(good));
        EXPECT_TRUE(HoldsOpen(good));
        Press(0);
        // The poll sees the end: after the only entry it clears the selection.
        EXPECT_TRUE(
            RunUntil([&] { return w().ListBox.ItemIndex() == -1; }, std::chrono::seconds(8)))
            << "the good file did not play to its end";
        EXPECT_GT(w().MediaPlayer.Position(), 900);
    }

    toolkit::HeadlessBinding binding;
    toolkit::Application app{binding, "/usr/bin/vidora"};
    // Sound is not what most of these tests look at; the fault tests choose
    // their own sink before SetUp.
    media::GstDeviceOptions deviceOptions = QuietOptions();
    std::unique_ptr<media::GstMediaDevice> device;
    std::unique_ptr<ui::TVidora> window;
};

} // namespace vidora::robustness
