#pragma once

// The main window on the headless binding with a fake device, started as the
// program starts it.

#include "tests/support/ViewState.h"
#include "tests/support/fake/FakeMediaDevice.h"
#include "toolkit/Application.h"
#include "toolkit/headless/HeadlessBinding.h"
#include "ui/Unit1.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vidora::ui::testing {

using vidora::testing::FakeMedia;
using vidora::testing::FakeMediaDevice;

struct Geometry {
    int32_t left, top, width, height;
    bool operator==(const Geometry&) const = default;
};

inline Geometry BoundsOf(const toolkit::Control& c) {
    return {c.Left(), c.Top(), c.Width(), c.Height()};
}

inline std::ostream& operator<<(std::ostream& os, const Geometry& g) {
    return os << "(" << g.left << ", " << g.top << ", " << g.width << ", " << g.height << ")";
}

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        vidora::test::ResetViewState();
        device.AddMedia("/m/video.avi", FakeMedia::Video(60000, 25, 320, 240));
        device.AddMedia("/m/sound.wav", FakeMedia::Sound(30000));
        window = std::make_unique<TVidora>(app, device);
        app.Run(*window);
    }

    TVidora& w() { return *window; }

    // "Open file" answered with `path` in the dialog.
    void OpenFile(const std::string& path) {
        binding.dialogAnswers.push_back(path);
        w().Open_file->UserClick();
    }

    // "Open file" with the first, then "AddFile" with the others.
    void MakePlaylist(const std::vector<std::string>& names, int32_t lengthMs = 2500) {
        for (const auto& n : names)
            device.AddMedia(n, FakeMedia::Video(lengthMs, 25, 320, 240));
        OpenFile(names.front());
        for (size_t i = 1; i < names.size(); ++i) {
            binding.dialogAnswers.push_back(names[i]);
            w().MAddFile->UserClick();
        }
    }

    // A left click on transport button `index` (0 = Play ... 6 = Back).
    void Press(int index) {
        const int32_t x = index * 28 + 14;
        w().MediaPlayer.UserMouseDown(toolkit::MouseButton::Left, x, 10, false);
        w().MediaPlayer.UserMouseUp(toolkit::MouseButton::Left, x, 10);
    }

    // Moves the clock and the device together by `ms`.
    void Run(int64_t ms) { vidora::testing::AdvanceTogether(binding, device, ms); }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : binding.boxes)
            texts.push_back(b.text);
        return texts;
    }

    toolkit::HeadlessBinding binding;
    toolkit::Application app{binding, "/usr/bin/vidora"};
    FakeMediaDevice device;
    std::unique_ptr<TVidora> window;
};

} // namespace vidora::ui::testing
