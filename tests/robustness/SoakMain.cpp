// Ten minutes of the real program: the main window on the Qt binding under X,
// the GStreamer device, and a playlist of three short clips that the poll
// keeps going round. Every end must be followed by the next open within one
// poll period (two at the wrap, where one tick clears the selection and the
// next one starts the list over).
//
//   scripts/xsession -- vidora_soak [SECONDS]
//                           (default 600; VIDORA_SOAK_SECONDS also sets it)

#include "app/MediaRuntime.h"
#include "app/Sandbox.h"
#include "media/gst/GstMediaDevice.h"
#include "tests/robustness/Chain.h"
#include "tests/support/CriticalLog.h"
#include "toolkit/qt/QtBinding.h"
#include "ui/Unit1.h"

#include <QTimer>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace vidora;
using robustness::Clock;

// Boxes are counted instead of shown: nobody is there to close them.
class SoakBinding : public toolkit::QtBinding {
public:
    using QtBinding::QtBinding;
    void MessageBox(const std::string&, const std::string& text, toolkit::BoxIcon) override {
        std::printf("box: %s\n", text.c_str());
        boxes.push_back(text);
    }
    std::vector<std::string> boxes;
};

// The real device, with the moments of each open and each notification
// noted on the way through.
class RecordingDevice : public media::MediaDevice {
public:
    struct Event {
        Clock::time_point when;
        std::string what; // "open PATH", "end N" (N the NotifyResult) or another command
        robustness::ProcessCounts counts; // at an end
    };

    RecordingDevice(toolkit::Dispatcher& d, media::GstDeviceOptions options)
        : real_(d, std::move(options)) {}

    media::DeviceResult Open(const std::string& path) override {
        events.push_back({Clock::now(), "open " + path, {}});
        return real_.Open(path);
    }
    media::DeviceResult Close() override { return Note("close", real_.Close()); }
    bool IsOpen() const override { return real_.IsOpen(); }
    media::DeviceResult Play() override { return Note("play", real_.Play()); }
    media::DeviceResult Pause() override { return Note("pause", real_.Pause()); }
    media::DeviceResult Resume() override { return Note("resume", real_.Resume()); }
    media::DeviceResult Stop() override { return Note("stop", real_.Stop()); }
    media::DeviceResult Seek(int32_t p) override {
        return Note("seek " + std::to_string(p), real_.Seek(p));
    }
    media::DeviceResult SeekToStart() override { return Note("start", real_.SeekToStart()); }
    media::DeviceResult SeekToEnd() override { return Note("end", real_.SeekToEnd()); }
    media::DeviceResult Step(int32_t f) override {
        return Note("step " + std::to_string(f), real_.Step(f));
    }
    media::DeviceResult GetMode(media::MediaMode& m) override { return real_.GetMode(m); }
    media::DeviceResult GetPosition(int32_t& p) override { return real_.GetPosition(p); }
    media::DeviceResult GetLength(int32_t& l) override { return real_.GetLength(l); }
    media::DeviceResult SetTimeFormat(media::TimeFormat f) override {
        return real_.SetTimeFormat(f);
    }
    media::DeviceCaps Capabilities() override { return real_.Capabilities(); }
    media::DeviceResult SetWindow(toolkit::PictureSurface* s) override {
        return real_.SetWindow(s);
    }
    media::DeviceResult GetDisplayRect(media::DisplayRect& r) override {
        return real_.GetDisplayRect(r);
    }
    media::DeviceResult SetDisplayRect(const media::DisplayRect& r) override {
        return real_.SetDisplayRect(r);
    }
    std::string ErrorText(media::DeviceResult c) override { return real_.ErrorText(c); }
    void SetNotifyHandler(std::function<void(media::NotifyResult)> handler) override {
        if (!handler) {
            real_.SetNotifyHandler(nullptr);
            return;
        }
        real_.SetNotifyHandler([this, handler](media::NotifyResult r) {
            events.push_back({Clock::now(), "end " + std::to_string(static_cast<int>(r)),
                              robustness::CountProcess()});
            handler(r);
        });
    }

    media::PlaybackStats Stats() const { return real_.Stats(); }

    std::vector<Event> events;

private:
    // Commands are noted after they return, so a notification they post comes
    // after them in the list.
    media::DeviceResult Note(const std::string& what, media::DeviceResult r) {
        events.push_back({Clock::now(), what, {}});
        return r;
    }

    media::GstMediaDevice real_;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    test::CriticalLog::Get();
    int seconds = 600;
    if (const char* env = std::getenv("VIDORA_SOAK_SECONDS")) {
        seconds = std::atoi(env);
    }
    if (argc > 1) {
        seconds = std::atoi(argv[1]);
    }
    // The sound plays as on a desktop, into the sound server of the X
    // session the run is in (scripts/xsession: a null sink). The run cannot
    // start a server itself: once locked it may no longer signal a process
    // started before the lock, so it could not end it.
    if (const char* server = std::getenv("PULSE_SERVER"); server == nullptr || *server == '\0') {
        std::printf("soak: no sound server of its own; run it under scripts/xsession\n");
        return 1;
    }
    const std::vector<std::string> clips{
        test::MakeClip(robustness::GoodClip(3.0)),
        test::MakeClip(robustness::GoodClip(2.0, test::Container::Ogg)),
        test::MakeClip(robustness::GoodClip(2.0, test::Container::Wav)),
    };

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    // Locked down as the program is, before Qt and GStreamer start.
    SoakBinding binding(qtArgc, qtArgv, [](const std::string& runFolder) {
        return app::LockDownProgram(runFolder);
    });
    toolkit::Application app(binding, "/usr/bin/vidora");
    app::MediaRuntime mediaRuntime;
    RecordingDevice device(binding.UiDispatcher(), mediaRuntime.DeviceOptions());
    ui::TVidora window(app, device);

    QTimer::singleShot(0, [&] {
        // What "Open file" and two uses of "AddFile" leave, without the
        // dialogs, then a click on Play.
        window.MediaPlayer.SetFileName(clips[0]);
        window.ListBox.Clear();
        for (const auto& c : clips) {
            window.ListBox.Add(c);
        }
        window.ListBox.SetItemIndex(0);
        window.LoadMediaFile(false);
        window.MediaPlayer.UserMouseDown(toolkit::MouseButton::Left, 14, 10, false);
        window.MediaPlayer.UserMouseUp(toolkit::MouseButton::Left, 14, 10);
    });
    QTimer::singleShot(seconds * 1000, [&] { window.Close(); });
    const auto began = Clock::now();
    app.Run(window);
    const double ran = Ms(Clock::now() - began) / 1000;

    if (std::getenv("VIDORA_SOAK_TRACE") != nullptr) {
        for (const auto& e : device.events) {
            // Only an end carries counts.
            if (e.what.rfind("end ", 0) == 0) {
                std::printf("%8.0f ms  %s  (threads %ld)\n", Ms(e.when - began), e.what.c_str(),
                            e.counts.threads);
            } else {
                std::printf("%8.0f ms  %s\n", Ms(e.when - began), e.what.c_str());
            }
        }
    }
    // Pair each successful end with the open that follows it.
    //
    // A tick that itself finds the end on the bus also opens the next entry
    // before the end's notification, posted meanwhile, is delivered: an end
    // that comes right after an open belongs to the entry before it, and
    // that open is its successor.
    //
    // Leaks are counted at the end of the first entry, while its pipeline is
    // paused with all its threads: at an open the threads of the file before
    // are still on their way back to the pool or out. The least of five
    // rounds after a warm-up of 20 s is compared with the least of the last
    // five: a leak raises that floor, a straggler does not.
    int ends = 0;
    int failures = 0;
    int late = 0;
    int wrong = 0;
    double worst = 0;
    double worstWrap = 0;
    std::string playing;
    std::string previous;
    size_t opened = 0;
    std::vector<robustness::ProcessCounts> samples;
    for (size_t i = 0; i < device.events.size(); ++i) {
        const auto& e = device.events[i];
        if (e.what.rfind("open ", 0) == 0) {
            previous = playing;
            playing = e.what.substr(5);
            opened = i;
            continue;
        }
        if (e.what != "end 0") {
            // Superseded and aborted plays are the program's own doing.
            failures += e.what == "end 3" ? 1 : 0;
            continue;
        }
        const bool belated = !previous.empty() &&
                             e.when - device.events[opened].when < std::chrono::milliseconds(500);
        const std::string& owner = belated ? previous : playing;
        size_t j = opened;
        if (!belated) {
            if (owner == clips[0] && e.when - began >= std::chrono::seconds(20)) {
                samples.push_back(e.counts);
            }
            j = i + 1;
            while (j < device.events.size() && device.events[j].what.rfind("open ", 0) != 0 &&
                   device.events[j].what.rfind("end ", 0) != 0) {
                ++j;
            }
            if (j >= device.events.size()) {
                break; // the run ended before the next open
            }
        }
        ++ends;
        const auto& next = device.events[j];
        const size_t k = std::find(clips.begin(), clips.end(), owner) - clips.begin();
        const bool wrap = k == clips.size() - 1;
        const std::string want = "open " + clips[(k + 1) % clips.size()];
        if (next.what != want) {
            ++wrong;
            std::printf("after the end of %s came %s; the events around it:\n", owner.c_str(),
                        next.what.c_str());
            for (size_t m = i >= 12 ? i - 12 : 0; m <= std::min(j + 4, device.events.size() - 1);
                 ++m) {
                std::printf("  %8.0f ms  %s\n", Ms(device.events[m].when - began),
                            device.events[m].what.c_str());
            }
            continue;
        }
        const double gap = std::max(0.0, Ms(next.when - e.when));
        // One period, and a little for the event loop and a loaded machine.
        const double allowed = (wrap ? 2000 : 1000) + 150;
        (wrap ? worstWrap : worst) = std::max(wrap ? worstWrap : worst, gap);
        if (gap > allowed) {
            ++late;
            std::printf("end of %s to the next open: %.0f ms\n", owner.c_str(), gap);
        }
    }
    std::printf("soak: %.0f s, %d ends, %d late, %d out of order, %d failures, %zu boxes\n", ran,
                ends, late, wrong, failures, binding.boxes.size());
    std::printf("soak: worst end-to-open %.0f ms (wrap %.0f ms)\n", worst, worstWrap);
    auto floor = [&](size_t from, size_t to) {
        robustness::ProcessCounts least{LONG_MAX, LONG_MAX, LONG_MAX};
        for (size_t i = from; i < std::min(to, samples.size()); ++i) {
            least.fds = std::min(least.fds, samples[i].fds);
            least.threads = std::min(least.threads, samples[i].threads);
            least.rssKiB = std::min(least.rssKiB, samples[i].rssKiB);
        }
        return least;
    };
    const size_t n = std::min<size_t>(5, samples.size() / 2);
    const robustness::ProcessCounts start = floor(0, n);
    const robustness::ProcessCounts end = floor(samples.size() - n, samples.size());
    if (!samples.empty()) {
        std::printf("soak: resident at the first and the last round: %ld -> %ld KiB\n",
                    samples.front().rssKiB, samples.back().rssKiB);
    }
    std::printf(
        "soak: least of five rounds: resident %ld -> %ld KiB, threads %ld -> %ld, fds %ld -> %ld\n",
        start.rssKiB, end.rssKiB, start.threads, end.threads, start.fds, end.fds);
    const int expected = static_cast<int>(ran / 10.5 * 3); // 3 + 2 + 2 s of media, 4 ticks
    const std::vector<std::string> criticals = test::CriticalLog::Get().Take();
    for (const auto& m : criticals) {
        std::printf("soak: GLib critical: %s\n", m.c_str());
    }
    const bool ok = late == 0 && wrong == 0 && failures == 0 && binding.boxes.empty() &&
                    criticals.empty() && ends >= expected * 8 / 10 && n > 0 &&
                    end.threads <= start.threads && end.fds <= start.fds;
    std::printf("soak: %s (at least %d ends wanted)\n", ok ? "passed" : "FAILED",
                expected * 8 / 10);
    return ok ? 0 : 1;
}
