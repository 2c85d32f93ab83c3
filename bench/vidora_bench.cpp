// The player put together exactly as the program does it (Qt binding, GStreamer
// device, main window), driven through its own handlers by a scenario instead
// of a user, and reporting what the program itself cannot see from outside:
// when the first frame was painted, how many frames never reached the screen,
// what one poll tick costs and how memory behaves over many opens.
//
//   vidora_bench play FILE [--maximized]   play to the end, then quit
//   vidora_bench tick FILE [COUNT]         CPU of one Timer1 tick while playing
//   vidora_bench cycles FILE [COUNT]       resident memory over open/close cycles
//   vidora_bench seek FILE                 seek to the middle and back while playing
//   vidora_bench files FILE COUNT          FILE COUNT times on the command line: how
//                                          soon the window is there, and a tick
//   vidora_bench next FILE [COUNT]         first frame of the first file, then of
//                                          COUNT later ones, each opened while the
//                                          one before plays
//
// Results go to stdout as `key=value` lines; bench/bench.py reads them.

#include "app/DecoderReadiness.h"
#include "app/MediaRuntime.h"
#include "media/gst/DecoderSource.h"
#include "media/gst/GstMediaDevice.h"
#include "toolkit/Application.h"
#include "toolkit/qt/PictureWidget.h"
#include "toolkit/qt/QtBinding.h"
#include "ui/OpenFiles.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QEvent>
#include <QListWidget>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vidora;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Resident memory now, in KiB, as the kernel counts it.
long RssKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(4096, '\n');
    }
    return -1;
}

void Report(const char* key, double value) {
    std::printf("%s=%.6g\n", key, value);
    std::fflush(stdout);
}

// Runs the event loop until `done` holds or `limit` has passed; returns `done()`.
// The loop sleeps between events and checks `done` after each round of them;
// a timer wakes it every `poll` for conditions that other threads change
// without an event, and for the limit. A wait for what an event brings passes
// its whole limit as `poll`: the program itself has no timer of that kind, and
// fifty wake-ups a second are a cost of their own next to a cheap clip's
// playback.
bool WaitUntil(const std::function<bool()>& done, Clock::duration limit,
               Clock::duration poll = std::chrono::milliseconds(20)) {
    const auto end = Clock::now() + limit;
    QTimer wake;
    wake.start(std::chrono::duration_cast<std::chrono::milliseconds>(poll));
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void Pump(Clock::duration d) {
    WaitUntil([] { return false; }, d);
}

// Notes when the panel first paints a picture. The paint event is seen before
// the panel handles it; the check runs right after that paint cycle, so the
// time stamp is taken once the picture has been drawn and flushed.
class FirstPaintProbe : public QObject {
public:
    FirstPaintProbe(toolkit::PictureWidget& widget) : widget_(widget) {
        widget_.installEventFilter(this);
    }
    void Arm(Clock::time_point start) {
        start_ = start;
        firstMs_ = -1;
    }
    double FirstMs() const { return firstMs_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && firstMs_ < 0 && widget_.Stats().presented > 0) {
            QTimer::singleShot(0, this, [this] {
                if (firstMs_ < 0 && widget_.Stats().painted > 0)
                    firstMs_ = Seconds(Clock::now() - start_) * 1000.0;
            });
        }
        return false;
    }

private:
    toolkit::PictureWidget& widget_;
    Clock::time_point start_;
    double firstMs_ = -1;
};

class Scenario {
public:
    Scenario(toolkit::QtBinding& binding, toolkit::Application& app, media::GstMediaDevice& device,
             ui::TVidora& vidora, std::string file)
        : binding_(binding), app_(app), device_(device), vidora_(vidora), file_(std::move(file)),
          picture_(*binding.PictureOf(vidora.Display)), probe_(picture_) {}

    int Play(bool maximized) {
        if (!WaitExposed())
            return Fail("the window was never exposed");
        bool ended = false;
        vidora_.MediaPlayer.OnNotify = [&](toolkit::Control*) { ended = true; };
        SelectFile();

        double cpu0 = 0;
        double nativeFirstMs = -1;
        Clock::time_point t0;
        toolkit::PictureStats base = picture_.Stats();
        if (maximized) {
            vidora_.LoadMediaFile(false);
            if (!vidora_.MediaPlayer.DeviceOpen())
                return Fail("the file did not open");
            vidora_.ShowWindow(toolkit::SW_MAXIMIZE);
            // The layout is done once the picture fills the panel's height.
            const bool scaled = WaitUntil(
                [&] {
                    return vidora_.IsZoomed() && vidora_.Display.Height() != ui::VideoHeight &&
                           picture_.PictureRect().height() == vidora_.Display.Height() &&
                           picture_.height() == vidora_.Display.Height();
                },
                std::chrono::seconds(5));
            if (!scaled)
                return Fail("the window did not maximize");
            Pump(std::chrono::milliseconds(300));
            Report("picture_width", picture_.PictureRect().width());
            Report("picture_height", picture_.PictureRect().height());
            base = picture_.Stats();
            cpu0 = CpuSeconds(RUSAGE_SELF);
            t0 = Clock::now();
            vidora_.MediaPlayer.Play();
        } else {
            cpu0 = CpuSeconds(RUSAGE_SELF);
            t0 = Clock::now();
            probe_.Arm(t0);
            vidora_.LoadMediaFile(true);
            if (!vidora_.MediaPlayer.DeviceOpen())
                return Fail("the file did not open");
            // Drawn into the native window, the prerolled picture is on the
            // screen once the load has shown that window: the sink's redraw
            // ends in a round trip to the X server.
            if (picture_.Stats().nativeRedraws > base.nativeRedraws)
                nativeFirstMs = Seconds(Clock::now() - t0) * 1000.0;
        }
        // What a click on Play does besides playing: the poll starts. Once
        // the position stands at the length the poll moves on through the
        // playlist, and with one entry starts it over: the file is opened
        // again, and its counters with it, while the pipeline may still be
        // playing the last pictures and draining the sound. The play
        // measured ends with the media's end, so the poll is held from there.
        const toolkit::NotifyEvent poll = vidora_.Timer1.OnTimer;
        vidora_.Timer1.OnTimer = [&, poll](toolkit::Control* sender) {
            if (vidora_.MediaPlayer.Position() < vidora_.MediaPlayer.Length())
                poll(sender);
        };
        vidora_.Timer1.SetEnabled(true);
        const int32_t lengthMs = vidora_.MediaPlayer.Length();
        const auto limit = std::chrono::milliseconds(lengthMs + 15000);
        if (!WaitUntil([&] { return ended; }, limit, limit))
            return Fail("the media never ended");
        // Any notification ends the wait; only the end of the media ends the
        // play. A clip shorter than the poll's period could otherwise stop
        // at a failure or an abort and pass for a play with few frames.
        if (vidora_.MediaPlayer.Position() < vidora_.MediaPlayer.Length())
            return Fail("the play stopped before the end of the media");
        Pump(std::chrono::milliseconds(100));

        const double wall = Seconds(Clock::now() - t0);
        Report("length_s", lengthMs / 1000.0);
        Report("play_wall_s", wall);
        Report("play_cpu_s", CpuSeconds(RUSAGE_SELF) - cpu0);
        if (!maximized)
            Report("first_frame_ms", nativeFirstMs >= 0 ? nativeFirstMs : probe_.FirstMs());
        const toolkit::PictureStats s = picture_.Stats();
        Report("native_redraws", static_cast<double>(s.nativeRedraws - base.nativeRedraws));
        Report("frames_presented", static_cast<double>(s.presented - base.presented));
        Report("frames_painted", static_cast<double>(s.painted - base.painted));
        Report("frames_replaced", static_cast<double>(s.dropped - base.dropped));
        const media::PlaybackStats counted = device_.Stats();
        Report("frames_late", static_cast<double>(counted.framesDropped));
        Report("device_presented", static_cast<double>(counted.framesPresented));
        // What reached the screen: where the panel paints, what it painted;
        // in the native window, where the sink draws by itself and the panel
        // is handed nothing, what the sink was given and did not throw away.
        const uint64_t shown =
            s.presented == base.presented
                ? counted.framesPresented - std::min(counted.framesPresented, counted.framesDropped)
                : s.painted - base.painted;
        Report("frames_shown", static_cast<double>(shown));
        Report("device_first_frame_ms", static_cast<double>(counted.timeToFirstFrameMs));
        return Done();
    }

    // Loads the file as the playlist advance does, with the poll on, and
    // lets it play for `settle`; returns what went wrong, or nullptr.
    const char* StartPlaying(std::chrono::milliseconds settle) {
        if (!WaitExposed())
            return "the window was never exposed";
        SelectFile();
        vidora_.LoadMediaFile(true);
        if (!vidora_.MediaPlayer.DeviceOpen())
            return "the file did not open";
        vidora_.Timer1.SetEnabled(true);
        Pump(settle);
        return nullptr;
    }

    int Tick(int count) {
        if (const char* failure = StartPlaying(std::chrono::seconds(1)))
            return Fail(failure);
        TickCost(count);
        return Done();
    }

    // The program started with the file `count` times on its command line:
    // the files are opened as its main opens them, before the window has
    // been exposed. Then the cost of a tick with that long a playlist.
    int Files(int count, Clock::time_point start) {
        const std::vector<std::string> files(static_cast<size_t>(std::max(1, count)), file_);
        const auto t0 = Clock::now();
        ui::OpenFiles(vidora_, files);
        const double openMs = Seconds(Clock::now() - t0) * 1000.0;
        if (!vidora_.MediaPlayer.DeviceOpen())
            return Fail("the file did not open");
        if (!WaitExposed())
            return Fail("the window was never exposed");
        // The window is there once it is exposed with the list drawn in it.
        Pump(std::chrono::milliseconds(0));
        Report("files_count", static_cast<double>(files.size()));
        Report("files_open_ms", openMs);
        Report("files_shown_ms", Seconds(Clock::now() - start) * 1000.0);
        const auto* list = dynamic_cast<QListWidget*>(binding_.WidgetOf(vidora_.ListBox));
        Report("files_listed", list != nullptr ? list->count() : -1);
        Pump(std::chrono::seconds(1));
        TickCost(2000);
        return Done();
    }

    // The first file, then `count` later ones, each loaded as the playlist
    // moves on while the one before has played for a second: a later file's
    // decoder is started once the program runs, not while the user looks
    // for a file. The playlist holds the file once for each load, so that
    // each but the last has a next entry, as a playlist moving on does.
    int Next(int count) {
        if (!WaitExposed())
            return Fail("the window was never exposed");
        SelectFile();
        for (int i = 0; i < count; ++i)
            vidora_.ListBox.Add(file_);
        const double firstMs = TimedLoad();
        if (firstMs < 0)
            return Fail("the first file showed no picture");
        std::vector<double> later;
        for (int i = 0; i < count; ++i) {
            Pump(std::chrono::seconds(1));
            vidora_.ListBox.SetItemIndex(i + 1);
            const double ms = TimedLoad();
            if (ms < 0)
                return Fail("a later file showed no picture");
            later.push_back(ms);
        }
        Report("first_frame_ms", firstMs);
        Report("next_count", count);
        for (size_t i = 0; i < later.size(); ++i)
            std::printf("next_%zu_first_frame_ms=%.6g\n", i + 1, later[i]);
        std::sort(later.begin(), later.end());
        if (!later.empty()) {
            Report("next_first_frame_median_ms", later[later.size() / 2]);
            Report("next_first_frame_max_ms", later.back());
        }
        return Done();
    }

    int Cycles(int count) {
        if (!WaitExposed())
            return Fail("the window was never exposed");
        // One arena's resident part swings by up to 3 MiB from one cycle to
        // the next, with what the last file's threads happened to leave where:
        // a single reading at each end measures that swing, not growth. The
        // least of ten readings at each end is what the cycles keep for good.
        const int window = std::min(10, std::max(1, count / 2));
        long first = -1;
        long last = -1;
        long floorFirst = LONG_MAX;
        long floorLast = LONG_MAX;
        for (int i = 1; i <= count; ++i) {
            // Closing forgets the file name; the open dialog sets it again.
            SelectFile();
            const toolkit::PictureStats before = picture_.Stats();
            vidora_.LoadMediaFile(false);
            if (!vidora_.MediaPlayer.DeviceOpen())
                return Fail("the file did not open");
            // Let the prerolled picture reach the panel, as it would for a user.
            WaitUntil(
                [&] {
                    const toolkit::PictureStats now = picture_.Stats();
                    return now.painted > before.painted || now.nativeRedraws > before.nativeRedraws;
                },
                std::chrono::seconds(2));
            vidora_.Close_fileClick(nullptr);
            Pump(std::chrono::milliseconds(20));
            const long now = RssKiB();
            if (i == 1)
                first = now;
            if (i <= window)
                floorFirst = std::min(floorFirst, now);
            if (i > count - window)
                floorLast = std::min(floorLast, now);
            last = now;
        }
        Report("cycles", count);
        Report("rss_after_first_kib", static_cast<double>(first));
        Report("rss_after_last_kib", static_cast<double>(last));
        Report("rss_window", window);
        Report("rss_floor_first_kib", static_cast<double>(floorFirst));
        Report("rss_floor_last_kib", static_cast<double>(floorLast));
        Report("rss_growth_kib", static_cast<double>(floorLast - floorFirst));
        return Done();
    }

    int Seek() {
        if (const char* failure = StartPlaying(std::chrono::seconds(2)))
            return Fail(failure);
        const int32_t length = vidora_.MediaPlayer.Length();
        const int32_t middle = length / 2;
        double ms = 0;
        int32_t landed = 0;
        if (!TimedSeek(middle, ms, landed))
            return Fail("the seek to the middle never painted");
        Report("seek_target_ms", middle);
        Report("seek_landed_ms", landed);
        Report("seek_middle_ms", ms);
        if (!TimedSeek(0, ms, landed))
            return Fail("the seek back never painted");
        Report("seek_back_landed_ms", landed);
        Report("seek_back_ms", ms);
        return Done();
    }

private:
    // The ticks run back to back on the UI thread while the media plays, the
    // way the binding delivers them; the thread's own CPU time leaves out the
    // decoder and sink threads.
    void TickCost(int count) {
        const double cpu0 = CpuSeconds(RUSAGE_THREAD);
        const auto t0 = Clock::now();
        for (int i = 0; i < count; ++i)
            vidora_.Timer1.Tick();
        const double cpu = CpuSeconds(RUSAGE_THREAD) - cpu0;
        const double wall = Seconds(Clock::now() - t0);
        Report("tick_count", count);
        Report("tick_cpu_ms", cpu * 1000.0 / count);
        Report("tick_wall_ms", wall * 1000.0 / count);
    }

    // A seek as the track bar does it, timed until the picture at the target
    // is on the panel: the device stops there, so once every frame presented
    // is accounted for as painted or replaced, the newest one was painted.
    // In the native window the sink draws the target picture itself before
    // the seek returns, and no frame is presented to the panel at all.
    bool TimedSeek(int32_t target, double& ms, int32_t& landed) {
        const auto t0 = Clock::now();
        vidora_.MediaPlayer.Seek(target);
        const bool painted = WaitUntil(
            [&] {
                const toolkit::PictureStats s = picture_.Stats();
                return s.painted + s.dropped == s.presented;
            },
            std::chrono::seconds(5));
        ms = Seconds(Clock::now() - t0) * 1000.0;
        landed = vidora_.MediaPlayer.Position();
        return painted;
    }

    // Loads the selected file and plays it, as the playlist's advance does;
    // the milliseconds until its first picture was on the screen, or -1.
    double TimedLoad() {
        const toolkit::PictureStats base = picture_.Stats();
        const auto t0 = Clock::now();
        probe_.Arm(t0);
        vidora_.LoadMediaFile(true);
        if (!vidora_.MediaPlayer.DeviceOpen())
            return -1;
        if (picture_.Stats().nativeRedraws > base.nativeRedraws)
            return Seconds(Clock::now() - t0) * 1000.0;
        WaitUntil([&] { return probe_.FirstMs() >= 0; }, std::chrono::seconds(5));
        return probe_.FirstMs();
    }

    void SelectFile() {
        // As the Open dialog leaves it: the file named and alone in the list.
        vidora_.MediaPlayer.SetFileName(file_);
        vidora_.ListBox.Clear();
        vidora_.ListBox.Add(file_);
        vidora_.ListBox.SetItemIndex(0);
    }

    bool WaitExposed() {
        return WaitUntil(
            [&] {
                QWindow* w = picture_.window()->windowHandle();
                return w != nullptr && w->isExposed();
            },
            std::chrono::seconds(10));
    }

    int Fail(const char* why) {
        std::fprintf(stderr, "vidora_bench: %s\n", why);
        app_.Terminate(1);
        return 1;
    }

    int Done() {
        // Closed here, while the panel still exists: the window's own
        // teardown closes the media only after the panel is gone.
        if (vidora_.MediaPlayer.DeviceOpen())
            vidora_.Close_fileClick(nullptr);
        app_.Terminate(0);
        return 0;
    }

    toolkit::QtBinding& binding_;
    toolkit::Application& app_;
    media::GstMediaDevice& device_;
    ui::TVidora& vidora_;
    std::string file_;
    toolkit::PictureWidget& picture_;
    FirstPaintProbe probe_;
};

int Usage() {
    std::fprintf(stderr, "usage: vidora_bench play FILE [--maximized] | tick FILE [COUNT] | "
                         "cycles FILE [COUNT] | seek FILE | files FILE COUNT | "
                         "next FILE [COUNT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const auto start = Clock::now();
    if (argc < 3)
        return Usage();
    const std::string mode = argv[1];
    const std::string file = argv[2];
    const std::string extra = argc > 3 ? argv[3] : "";
    if (mode != "play" && mode != "tick" && mode != "cycles" && mode != "seek" && mode != "files" &&
        mode != "next")
        return Usage();

    // The program's own start, as in its main.
    int qtArgc = 1;
    // As the program does: the first file's decoder starts before the
    // toolkit, and again after GStreamer only if it wrote a new registry.
    const media::DecoderClientOptions decoderOptions;
    toolkit::QtBinding binding(qtArgc, argv, [&decoderOptions](const std::string&) {
        media::PrestartDecoder(decoderOptions);
        return false;
    });
    toolkit::Application app(binding, argv[0]);
    app::MediaRuntime mediaRuntime;
    media::GstDeviceOptions deviceOptions = mediaRuntime.DeviceOptions();
    media::PrestartDecoder(deviceOptions.decoder);
    media::GstMediaDevice device(binding.UiDispatcher(), std::move(deviceOptions));
    ui::TVidora vidora(app, device);
    app::DecoderReadiness readiness(vidora, device);

    Scenario scenario(binding, app, device, vidora, file);
    int status = 0;
    binding.Post([&] {
        if (mode == "play")
            status = scenario.Play(extra == "--maximized");
        else if (mode == "tick")
            status = scenario.Tick(extra.empty() ? 2000 : std::atoi(extra.c_str()));
        else if (mode == "files")
            status = scenario.Files(extra.empty() ? 1 : std::atoi(extra.c_str()), start);
        else if (mode == "next")
            status = scenario.Next(extra.empty() ? 3 : std::atoi(extra.c_str()));
        else if (mode == "cycles")
            status = scenario.Cycles(extra.empty() ? 500 : std::atoi(extra.c_str()));
        else
            status = scenario.Seek();
    });
    const int code = app.Run(vidora);
    device.EndingProgram();
    return status != 0 ? status : code;
}
