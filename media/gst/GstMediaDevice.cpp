#include "media/gst/GstMediaDevice.h"

#include "media/PlaybackState.h"
#include "media/StallWatch.h"
#include "media/gst/BusWatch.h"
#include "media/gst/CheckedFile.h"
#include "media/gst/DecoderSource.h"
#include "media/gst/FailureLog.h"
#include "media/gst/GstHandles.h"
#include "media/gst/MediaLength.h"
#include "media/gst/PictureOutput.h"
#include "media/gst/Playbin.h"
#include "media/gst/ProgressWatch.h"
#include "media/gst/SinkVolume.h"
#include "media/gst/StateWorker.h"
#include "media/gst/StreamInfo.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace vidora::media {

namespace {

// How long Open waits for the first picture / first audio to be ready. A file
// that never prerolls must fail the open, not hang the UI; a file that a busy
// machine prerolls slowly must not fail. So the wait gives up after this long
// without progress (a message, or CPU spent: see ProgressWatch), and at the
// limit whatever happens.
constexpr auto kPrerollQuiet = std::chrono::seconds(5);
constexpr auto kPrerollLimit = std::chrono::seconds(30);
// Bound for every other synchronous state change, seek and step.
constexpr GstClockTime kCommandTimeout = 5 * GST_SECOND;
// Bound for taking a pipeline down, and for the sound sink's own state
// changes, without progress; past it the pipeline is abandoned. A busy
// machine gets up to the limit.
constexpr auto kTeardownTimeout = std::chrono::seconds(3);
constexpr auto kTeardownLimit = std::chrono::seconds(15);
// The same at the program's end, where nothing will use the pipeline again
// and the process's end takes down whatever is left: the user waits for the
// window to go, not for the sound server.
constexpr auto kEndTeardown = std::chrono::milliseconds(100);
// A position that stays still this long while playing counts as a stall,
// once it has moved at all since Play.
constexpr int64_t kStallLimitMs = 4000;
// How often the stall watch looks, on the UI thread's clock.
constexpr int32_t kWatchPeriodMs = 500;

std::string Lasting(std::chrono::milliseconds d) {
    return std::to_string(d.count()) + " ms";
}

// Where a wait that timed out was held, for its failure line.
std::string Waiting(const std::string& sinks) {
    return sinks.empty() ? std::string() : " (still waiting: " + sinks + ")";
}

// Messages wanted by code that waits synchronously; everything else still goes
// through HandleMessage so EOS and ERROR are never lost.
using MessagePredicate = bool (*)(GstMessage*, void*);

} // namespace

// What playbin's source for a file is told as it is made: which file, and
// how to start the process that decodes it.
struct SourceSetup {
    std::string path;
    DecoderClientOptions decoder;

    static void Configure(GstElement*, GstElement* source, gpointer data) {
        const SourceSetup& setup = **static_cast<std::shared_ptr<SourceSetup>*>(data);
        DecoderClientOptions decoder = setup.decoder;
        if (decoder.registry.empty()) {
            decoder.registry = ProcessRegistryPath();
        }
        ConfigureDecoderSource(source, setup.path, decoder);
    }
};

struct GstMediaDevice::Impl : std::enable_shared_from_this<Impl> {
    Impl(toolkit::Dispatcher& d, GstDeviceOptions o) : dispatcher(d), options(std::move(o)) {
        sourceSetup->decoder = options.decoder;
    }

    // Threads: every field here is UI thread only. Streaming threads reach
    // the rest only through the bus and the dispatcher, and `output` shares
    // with them only what it says it does (see PictureOutput.h).
    toolkit::Dispatcher& dispatcher;
    const GstDeviceOptions options;
    // None until the first open, and again once the pipeline is abandoned.
    // Declared before the watch, which must go first.
    ElementPtr playbin;
    BusPtr bus;
    // Lives as long as `bus`; see BusWatch.h for what runs on which thread.
    std::unique_ptr<BusWatch> busWatch;

    // Runs the state changes that a sound server can hang. Its thread holds
    // references of its own to the pipeline while a change runs, and for
    // good once the pipeline is given up to it (see StateWorker.h).
    StateWorker stateWorker;
    // Where the pictures go: made with `playbin`, released with it.
    std::unique_ptr<PictureOutput> output;
    // The volume, kept for the pipeline that the next open makes; its
    // element is in front of the sound sink of `playbin`.
    Volume volume;
    ElementPtr volumeFilter;
    // The surface whose native window the picture can go to; the output is
    // chosen by it when the pipeline is made.
    toolkit::PictureSurface* prepared = nullptr;
    bool redecodePosted = false;
    // The file the next source is made for, and how its decoder starts;
    // read on the thread that changes the pipeline's state.
    std::shared_ptr<SourceSetup> sourceSetup = std::make_shared<SourceSetup>();

    bool open = false;
    // The program is ending: see EndingProgram.
    bool ending = false;
    // The mode, the position, the length, the end and the time unit.
    PlaybackState state;
    bool hasVideo = false;
    DisplayRect natural;
    DisplayRect display;
    toolkit::PictureSurface* surface = nullptr;

    bool notifyPending = false;
    guint bitrate = 0;
    int64_t fileSize = 0;

    // The file of the current or last open, for the failure lines.
    std::string currentFile;
    // Messages the waits have taken off the bus: progress of a preroll.
    uint64_t messagesSeen = 0;
    // How long the last preroll that timed out waited, and for which sinks.
    std::chrono::milliseconds prerollWaited{};
    std::string prerollHeld;
    // First error GStreamer reported for the current operation.
    GstErrorReport firstError;
    std::map<DeviceResult, std::string> texts;

    std::function<void(NotifyResult)> notify;

    // The stall watch, on its own repeating call while playing; its clock
    // counts the calls.
    StallWatch stallWatch{kStallLimitMs};
    std::unique_ptr<toolkit::RepeatingCall> stallTimer;
    int64_t watchMs = 0;
    std::atomic<bool> playing{false};
    bool soundFresh = false;
    uint64_t freshGeneration = 0;

    // ---- setup and teardown -------------------------------------------------

    bool EnsurePipeline() {
        if (playbin != nullptr) {
            return true;
        }
        playbin.reset(gst_element_factory_make("playbin", nullptr));
        if (playbin == nullptr) {
            return false;
        }
        gst_object_ref_sink(playbin.get());
        output = MakePictureOutput(playbin.get(), prepared);
        const bool native = output->TakesDecoderFormat();
        if (GstElement* audio =
                WithVolume(MakeAudioSink(options.audioSink), volume, volumeFilter)) {
            g_object_set(playbin.get(), "audio-sink", audio, nullptr);
        }
        SetPlayFlags(playbin.get(), native);
        if (!RegisterDecoderSource()) {
            return false;
        }
        g_signal_connect_data(
            playbin.get(), "source-setup", G_CALLBACK(&SourceSetup::Configure),
            new std::shared_ptr<SourceSetup>(sourceSetup),
            [](gpointer data, GClosure*) {
                delete static_cast<std::shared_ptr<SourceSetup>*>(data);
            },
            static_cast<GConnectFlags>(0));

        bus.reset(gst_element_get_bus(playbin.get()));
        // The owner expires with the device, so drains posted late do nothing.
        busWatch = std::make_unique<BusWatch>(bus.get(), dispatcher, [owner = weak_from_this()] {
            if (auto self = owner.lock()) {
                self->DrainBus();
            }
        });
        return true;
    }

    // Takes the pipeline to NULL on the state worker so a sound server fault
    // that hangs the state change cannot hang the UI. When it does not finish
    // in time the pipeline is abandoned to that worker.
    void DownToNull(bool discard) {
        if (playbin == nullptr) {
            return;
        }
        const auto bound = ending ? kEndTeardown : kTeardownTimeout;
        const bool hung = !StateOnHelper(GST_STATE_NULL, nullptr, bound);
        if (hung && !ending) {
            LogFailure(currentFile, "closing timed out",
                       "no progress toward stopping for " + Lasting(bound) +
                           "; the pipeline is left to itself",
                       {});
        }
        if (hung || discard) {
            Abandon();
        } else {
            gst_bus_set_flushing(bus.get(), TRUE);
            gst_bus_set_flushing(bus.get(), FALSE);
        }
    }

    // Runs a state change on the state worker and waits for it at most the
    // teardown bound; false when it did not finish in time. A pipeline given
    // up that way is taken to NULL by that worker once it gets free, so that
    // it is never destroyed while running. `element`, when given, is the
    // pipeline's element to change instead of the whole.
    bool StateOnHelper(GstState state, GstElement* element = nullptr,
                       std::chrono::milliseconds bound = kTeardownTimeout) {
        return stateWorker.Change(playbin.get(), element != nullptr ? element : playbin.get(),
                                  state, bound, bound < kTeardownTimeout ? bound : kTeardownLimit);
    }

    // Leaves the pipeline to whichever thread is stuck in it; the next open
    // makes a new one.
    void Abandon() {
        busWatch.reset();
        bus.reset();
        output.reset();
        volumeFilter.reset();
        playbin.reset();
    }

    // Pauses a playing pipeline. Pausing waits for the sound output, and a
    // sound server that stopped answering keeps it waiting for good: so the
    // change runs off the UI thread, bounded, and the pipeline is given up
    // when it does not finish. Then the media has ended where it was, and
    // false comes back.
    bool PausePlaying() {
        if (StateOnHelper(GST_STATE_PAUSED)) {
            return gst_element_get_state(playbin.get(), nullptr, nullptr, kCommandTimeout) !=
                   GST_STATE_CHANGE_FAILURE;
        }
        LogFailure(currentFile, "pause timed out",
                   "no progress toward pausing for " + Lasting(kTeardownTimeout) +
                       "; the pipeline is given up" + Waiting(PendingSinks(playbin.get())),
                   firstError);
        Abandon();
        texts[kErrPlaybackFailed] = "The sound output stopped answering.";
        FailAt(state.LastPositionNs());
        return false;
    }

    void ResetMediaState() {
        open = false;
        state.Reset();
        hasVideo = false;
        natural = display = {};
        bitrate = 0;
        fileSize = 0;
        playing = false;
        stallTimer.reset();
        if (output != nullptr) {
            output->Forget();
        }
    }

    // ---- bus ----------------------------------------------------------------

    void DrainBus() {
        if (bus == nullptr) {
            return;
        }
        while (const MessagePtr msg{gst_bus_pop(bus.get())}) {
            HandleMessage(msg.get());
        }
    }

    // UI thread: waits for the preroll that the change to PAUSED returning
    // `ret` started. False when it failed or did not end in time; `timedOut`
    // tells the second apart when no error was posted.
    bool AwaitPreroll(GstStateChangeReturn ret, bool& timedOut) {
        timedOut = false;
        if (ret == GST_STATE_CHANGE_FAILURE) {
            return false;
        }
        if (ret != GST_STATE_CHANGE_ASYNC) {
            return true;
        }
        ProgressWatch progress(kPrerollQuiet, kPrerollLimit);
        MessagePtr msg;
        while (!msg && bus != nullptr) {
            const uint64_t seen = messagesSeen;
            msg = WaitFor(
                static_cast<GstClockTime>(progress.Slice().count()) * GST_MSECOND,
                [](GstMessage* m, void* pb) {
                    return GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR ||
                           (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ASYNC_DONE &&
                            GST_MESSAGE_SRC(m) == GST_OBJECT(pb));
                },
                playbin.get());
            if (messagesSeen != seen) {
                progress.Note();
            }
            if (!msg && !progress.Going()) {
                break;
            }
        }
        if (!msg) {
            timedOut = firstError.Empty();
            prerollWaited = progress.Elapsed();
            prerollHeld = PendingSinks(playbin.get());
            return false;
        }
        return GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ASYNC_DONE;
    }

    // Pops messages for up to `timeout`, handling each, until `want` accepts
    // one. Returns that message, or none on timeout.
    MessagePtr WaitFor(GstClockTime timeout, MessagePredicate want, void* arg) {
        const GstClockTime deadline = gst_util_get_timestamp() + timeout;
        while (bus != nullptr) {
            const GstClockTime now = gst_util_get_timestamp();
            if (now >= deadline) {
                return nullptr;
            }
            MessagePtr msg(gst_bus_timed_pop(bus.get(), deadline - now));
            if (!msg) {
                return nullptr;
            }
            ++messagesSeen;
            HandleMessage(msg.get());
            if (want(msg.get(), arg)) {
                return msg;
            }
        }
        return nullptr;
    }

    void HandleMessage(GstMessage* msg) {
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_ERROR:
            OnError(msg);
            break;
        case GST_MESSAGE_EOS:
            OnEndOfStream(msg);
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            OnDurationChanged();
            break;
        case GST_MESSAGE_TAG:
            OnTag(msg);
            break;
        default:
            break;
        }
    }

    // The first error is the one a failed command reports; while playing,
    // an error ends the play where it stood.
    void OnError(GstMessage* msg) {
        const GstErrorReport error = ParseError(msg);
        if (firstError.Empty()) {
            firstError = error;
        }
        if (open && state.Mode() == MediaMode::Playing) {
            texts[kErrPlaybackFailed] = firstError.message;
            LogFailure(currentFile, "playback failed", "GStreamer reported an error while playing",
                       firstError);
            SetPipelineState(GST_STATE_PAUSED);
            FailAt(QueryPosition());
            PostNotify(NotifyResult::Failure);
        }
    }

    // The pipeline's own end of stream comes once every sink has ended.
    void OnEndOfStream(GstMessage* msg) {
        if (open && state.Mode() == MediaMode::Playing &&
            GST_MESSAGE_SRC(msg) == GST_OBJECT(playbin.get())) {
            EnterEnd();
            SetPipelineState(GST_STATE_PAUSED);
            PostNotify(NotifyResult::Successful);
        }
    }

    // The message carries no duration; the pipeline is asked again.
    void OnDurationChanged() { QueryLength(); }

    // The stream's bit rate, the highest told, for a length the stream does
    // not tell itself.
    void OnTag(GstMessage* msg) {
        GstTagList* parsed = nullptr;
        gst_message_parse_tag(msg, &parsed);
        const TagListPtr tags(parsed);
        guint rate = 0;
        if (gst_tag_list_get_uint(tags.get(), GST_TAG_BITRATE, &rate) ||
            gst_tag_list_get_uint(tags.get(), GST_TAG_NOMINAL_BITRATE, &rate)) {
            bitrate = std::max(bitrate, rate);
        }
    }

    void PostNotify(NotifyResult result) {
        notifyPending = false;
        playing = false;
        std::weak_ptr<Impl> weak = weak_from_this();
        dispatcher.Post([weak, result] {
            if (auto self = weak.lock(); self && self->notify) {
                // Copy: the handler may replace itself.
                auto handler = self->notify;
                handler(result);
            }
        });
    }

    // A command that ends a Play early settles its notification.
    void AbortNotify(NotifyResult why) {
        if (notifyPending) {
            PostNotify(why);
        }
    }

    // ---- state --------------------------------------------------------------

    bool SetPipelineState(GstState state) {
        if (playbin == nullptr ||
            gst_element_set_state(playbin.get(), state) == GST_STATE_CHANGE_FAILURE) {
            return false;
        }
        return gst_element_get_state(playbin.get(), nullptr, nullptr, kCommandTimeout) !=
               GST_STATE_CHANGE_FAILURE;
    }

    // The stops and the end are the playback state's; they also end the
    // playing that the picture size waits out.
    void StopAt(int64_t posNs) {
        state.StopAt(posNs);
        playing = false;
    }

    void FailAt(int64_t posNs) {
        state.FailAt(posNs);
        playing = false;
    }

    // ---- time ---------------------------------------------------------------

    int64_t QueryLength() {
        if (state.LengthScanned()) {
            return state.LengthNs();
        }
        gint64 duration = -1;
        if (playbin != nullptr) {
            gst_element_query_duration(playbin.get(), GST_FORMAT_TIME, &duration);
        }
        return state.NoteDuration(duration);
    }

    int64_t QueryPosition() {
        gint64 pos = -1;
        if (!state.AtEnd() && playbin != nullptr) {
            gst_element_query_position(playbin.get(), GST_FORMAT_TIME, &pos);
        }
        return state.NotePosition(pos);
    }

    // A scanned length stands for the duration; see PlaybackState::EnterEnd.
    void EnterEnd(bool clockRanOn = false) {
        gint64 pos = -1;
        gint64 duration = -1;
        gst_element_query_position(playbin.get(), GST_FORMAT_TIME, &pos);
        if (!state.LengthScanned()) {
            gst_element_query_duration(playbin.get(), GST_FORMAT_TIME, &duration);
        }
        state.EnterEnd(pos, duration, clockRanOn);
        playing = false;
    }

    // ---- watchdog -----------------------------------------------------------

    void CheckStall() {
        if (open && state.Mode() == MediaMode::Playing) {
            DrainBus();
        }
        if (!open || state.Mode() != MediaMode::Playing) {
            stallTimer.reset();
            return;
        }
        gint64 pos = -1;
        gst_element_query_position(playbin.get(), GST_FORMAT_TIME, &pos);
        // Damaged streams can leave the clock running past the length with
        // no EOS ever coming: what counts is progress through the media, so
        // a position held at the length is as still as any other.
        if (state.LengthNs() > 0 && pos > state.LengthNs()) {
            pos = state.LengthNs();
        }
        watchMs += kWatchPeriodMs;
        if (!stallWatch.Stalled(watchMs, pos)) {
            return;
        }
        stallTimer.reset();
        // The sound server went away or a demuxer hung: nothing more will
        // come. Close to the end it is the end; elsewhere a failure.
        QueryPosition(); // where it stands, should the pipeline be given up
        if (!PausePlaying()) {
            PostNotify(NotifyResult::Failure);
            return;
        }
        const int64_t at = QueryPosition();
        if (state.LengthNs() - at < 1500 * GST_MSECOND) {
            EnterEnd(true);
            PostNotify(NotifyResult::Successful);
        } else {
            texts[kErrPlaybackFailed] = "Playback stopped making progress.";
            LogFailure(currentFile, "playback stalled",
                       "the position stood still at " + std::to_string(at / GST_MSECOND) +
                           " ms for " + std::to_string(kStallLimitMs) + " ms",
                       firstError);
            FailAt(at);
            PostNotify(NotifyResult::Failure);
        }
    }

    void StartStallWatch() {
        stallWatch.Start(watchMs, state.LastPositionNs());
        std::weak_ptr<Impl> weak = weak_from_this();
        stallTimer = dispatcher.Repeat(kWatchPeriodMs, [weak] {
            if (auto self = weak.lock()) {
                self->CheckStall();
            }
        });
    }

    // ---- commands -----------------------------------------------------------

    // Every failure of a command comes through here: the text the user may
    // see, and one line on stderr with what GStreamer said.
    DeviceResult Fail(DeviceResult code, std::string text) {
        if (const std::string kind = FailureKind(code); !kind.empty()) {
            LogFailure(currentFile, kind, text, firstError);
        }
        return Refuse(code, std::move(text));
    }

    // A command refused for a failure that has been reported already.
    DeviceResult Refuse(DeviceResult code, std::string text) {
        texts[code] = std::move(text);
        return code;
    }

    DeviceResult Open(const std::string& file) {
        Close();
        currentFile = file;
        firstError.Clear();
        texts.erase(kErrOpenFailed);
        CheckedFile checked;
        std::string why;
        if (DeviceResult r = CheckFile(file, checked, why); r != kOk) {
            return Fail(r, std::move(why));
        }
        if (DeviceResult r = LoadFile(checked); r != kOk) {
            return r;
        }
        if (DeviceResult r = Preroll(); r != kOk) {
            return r;
        }
        AdoptStream(file);
        return kOk;
    }

    // Hands the checked file to the pipeline, made at the first open, with
    // the picture path and the counters set for it.
    DeviceResult LoadFile(const CheckedFile& file) {
        if (!EnsurePipeline()) {
            return Fail(kErrOpenFailed, "GStreamer's playbin element is not installed.");
        }
        if (output->TakesDecoderFormat()) {
            SetNativeVideo(true);
        }
        output->BeginOpen();
        fileSize = file.size;
        firstError.Clear();
        sourceSetup->path = currentFile;
        g_object_set(playbin.get(), "uri", DecoderSourceUri(file.uri.get()).c_str(), nullptr);
        return kOk;
    }

    // Waits until the loaded file is ready to play, its first picture and
    // sound decoded. On failure the pipeline goes down and nothing is open.
    DeviceResult Preroll() {
        bool timedOut = false;
        bool ok = AwaitPreroll(gst_element_set_state(playbin.get(), GST_STATE_PAUSED), timedOut);
        if (ok) {
            // Errors may still be queued behind the preroll.
            DrainBus();
            ok = firstError.Empty();
        } else {
            DrainBus();
        }
        if (ok && HasSubtitles(playbin.get()) && NativeVideo()) {
            ok = PrerollWithOverlay(timedOut);
        }
        // A demuxer that finds its streams in the header prerolls on its
        // end of stream even when not one of them had anything to decode:
        // such a file holds nothing to play. A stream counts once its decoded
        // format is known, so an empty sound (length 0) still opens.
        const bool nothingDecodes = ok && !AnyStreamDecodes(playbin.get());
        if (nothingDecodes) {
            ok = false;
        }
        if (!ok) {
            DownToNull(timedOut);
            ResetMediaState();
            if (nothingDecodes) {
                return Fail(kErrOpenFailed, "No stream of the file could be decoded.");
            }
            if (timedOut) {
                return Fail(kErrOpenTimeout, "The file did not become ready to play within " +
                                                 Lasting(prerollWaited) + Waiting(prerollHeld) +
                                                 ".");
            }
            return Fail(kErrOpenFailed, firstError.Empty()
                                            ? std::string("GStreamer could not play the file.")
                                            : firstError.message);
        }
        return kOk;
    }

    // The prerolled stream is the open media: what it holds, its sizes and
    // its length.
    void AdoptStream(const std::string& path) {
        open = true;
        ReadPicture();
        ReadLength(path);
        state.Opened(hasVideo);
        display = natural;
        output->DropsFromNow();
        if (hasVideo && surface != nullptr) {
            surface->SetPictureRect(display.Left, display.Top, display.Width, display.Height);
            ShowOn(surface);
        }
        // The preroll already came at the natural size.
        ApplyPictureSize(false);
    }

    bool NativeVideo() const { return media::NativeVideo(playbin.get()); }

    void SetNativeVideo(bool on) { media::SetNativeVideo(playbin.get(), on); }

    // Playbin burns subtitles in only where it converts the pictures itself,
    // which the native path spares the files without any. A file with a
    // subtitle track is prerolled again that way: the only files that pay
    // for a second conversion are those that need one for their text.
    bool PrerollWithOverlay(bool& timedOut) {
        if (!StateOnHelper(GST_STATE_NULL)) {
            timedOut = true;
            prerollWaited = kTeardownTimeout;
            prerollHeld.clear();
            return false;
        }
        SetNativeVideo(false);
        firstError.Clear();
        const bool ok =
            AwaitPreroll(gst_element_set_state(playbin.get(), GST_STATE_PAUSED), timedOut);
        DrainBus();
        return ok && firstError.Empty();
    }

    // UI thread: from now on the picture goes to `s`, which has its rectangle.
    void ShowOn(toolkit::PictureSurface* s) {
        if (output != nullptr) {
            output->ShowOn(s, Redrawer());
        }
    }

    std::function<void()> Redrawer() {
        std::weak_ptr<Impl> weak = weak_from_this();
        return [weak] {
            if (auto self = weak.lock(); self && self->output != nullptr && self->open) {
                self->output->Redraw();
            }
        };
    }

    // UI thread. An output that scales on the way to the screen has the
    // paused picture at the old size: there is no next frame that would show
    // the new one, so the one on screen is decoded again, once the layout
    // has settled.
    void ApplyPictureSize(bool redecode = true) {
        if (!open || !hasVideo || output == nullptr ||
            !output->Scale(display.Width, display.Height)) {
            return;
        }
        if (!redecode || playing.load() || state.AtEnd() || redecodePosted) {
            return;
        }
        redecodePosted = true;
        std::weak_ptr<Impl> weak = weak_from_this();
        dispatcher.Post([weak] {
            if (auto self = weak.lock()) {
                self->Redecode();
            }
        });
    }

    void Redecode() {
        redecodePosted = false;
        const int64_t shown = output != nullptr ? output->ShownTime() : -1;
        if (!open || playing.load() || state.AtEnd() || playbin == nullptr || shown < 0) {
            return;
        }
        SeekAndWait(shown);
        DrainBus();
    }

    // The natural size, as the picture path shows it.
    DisplayRect ShownSize(const GstVideoInfo& decoded) const { return output->ShownSize(decoded); }

    // Whether the stream has a picture, its natural size and its rate.
    void ReadPicture() {
        GstVideoInfo info;
        hasVideo = ReadPictureFormat(playbin.get(), info);
        if (hasVideo) {
            natural = ShownSize(info);
            state.SetFrameRate(info.fps_n, info.fps_d);
        }
    }

    // The scanned length of an MPEG audio file; otherwise the pipeline's,
    // or an estimate from the file's size when it tells none.
    void ReadLength(const std::string& path) {
        if (!hasVideo && IsMpegAudio(path)) {
            if (const int64_t scanned = ScanLength(path, 2 * GST_SECOND); scanned > 0) {
                state.SetScannedLength(scanned);
                return;
            }
        }
        QueryLength();
        if (state.LengthNs() <= 0) {
            // Some streams answer the duration only after a moment.
            for (int i = 0; i < 10 && state.LengthNs() <= 0; ++i) {
                g_usleep(20 * 1000);
                DrainBus();
                QueryLength();
            }
        }
        if (state.LengthNs() <= 0) {
            if (const int64_t guessed = LengthFromBitrate(fileSize, bitrate); guessed > 0) {
                state.SetEstimatedLength(guessed);
            }
        }
        if (state.LengthNs() <= 0) {
            if (const int64_t converted = LengthFromBytes(playbin.get(), fileSize); converted > 0) {
                state.SetEstimatedLength(converted);
            }
        }
    }

    DeviceResult Close() {
        if (!open) {
            return kOk;
        }
        AbortNotify(NotifyResult::Aborted);
        if (output != nullptr) {
            output->Unbind();
        }
        if (surface != nullptr) {
            surface->Clear();
        }
        DownToNull(false);
        ResetMediaState();
        // Handing the heaps back is for the files still to come.
        if (options.afterClose && !ending) {
            options.afterClose();
        }
        return kOk;
    }

    // Whether a command can reach a pipeline: none is open, or the one there
    // was given up when the sound output stopped answering.
    DeviceResult CheckPipeline() {
        if (!open) {
            return kErrNotOpen;
        }
        if (playbin == nullptr) {
            return Refuse(kErrStateChange,
                          "The sound output stopped answering; open the file again.");
        }
        return kOk;
    }

    DeviceResult Play(bool fromPause) {
        if (DeviceResult r = CheckPipeline(); r != kOk) {
            return r;
        }
        DrainBus();
        // Where the pipeline prerolls again before it plays; none: as it is.
        int64_t from = -1;
        if (state.AtEnd() && !fromPause) {
            // Playing from the end starts over.
            from = 0;
        } else if (state.Stepped()) {
            from = state.LastPositionNs();
        }
        // The seek takes a fresh sound sink along.
        if (from < 0 && state.Mode() != MediaMode::Playing && !(state.AtEnd() && fromPause) &&
            !soundFresh && HasSound(playbin.get())) {
            from = state.LastPositionNs();
        }
        if (from >= 0) {
            if (DeviceResult r = DoSeek(from, false); r != kOk) {
                return r;
            }
        }
        AbortNotify(NotifyResult::Superseded);
        if (gst_element_set_state(playbin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            DrainBus();
            return Fail(kErrStateChange,
                        firstError.Empty() ? "The pipeline refused to play." : firstError.message);
        }
        state.SetMode(MediaMode::Playing);
        notifyPending = true;
        playing = true;
        StartStallWatch();
        return kOk;
    }

    // The sink prerolled afresh at a seek within the handler that runs now:
    // a Play that follows in the same handler (the seek bar's seek and play)
    // finds no lag to undo. Any event in between counts as time gone by. An
    // open is never taken as fresh: reading its length can take a while.
    void MarkSoundFresh() {
        soundFresh = true;
        const uint64_t generation = ++freshGeneration;
        std::weak_ptr<Impl> weak = weak_from_this();
        dispatcher.Post([weak, generation] {
            if (auto self = weak.lock(); self && self->freshGeneration == generation) {
                self->soundFresh = false;
            }
        });
    }

    // The sound sink makes its clock when the file prerolls, and that clock
    // runs on through PAUSED although nothing plays. At PLAYING the sink puts
    // the first sample as far into the sound server's stream as its clock
    // has gone, so a file would start with as much silence as it sat paused
    // (and the picture, timed by that clock, would wait as long). Taken down
    // to READY the sink lets go of its stream and clock; the flushing seek
    // that follows prerolls it afresh, a moment before it plays. Off the UI
    // thread and bounded, since a sound server that stopped answering would
    // hold the change for good.
    DeviceResult FreshSound() {
        if (!HasSound(playbin.get())) {
            return kOk;
        }
        GstElement* got = nullptr;
        g_object_get(playbin.get(), "audio-sink", &got, nullptr);
        const ElementPtr sink(got);
        if (!sink) {
            return kOk;
        }
        const bool done = StateOnHelper(GST_STATE_READY, sink.get());
        if (done) {
            gst_element_sync_state_with_parent(sink.get());
        }
        if (!done) {
            Abandon();
            return Fail(kErrStateChange, "The sound output stopped answering.");
        }
        return kOk;
    }

    // Leaves the pipeline paused and the device in `newMode` at the current
    // position.
    DeviceResult Halt(MediaMode newMode) {
        if (!open) {
            return kErrNotOpen;
        }
        DrainBus();
        AbortNotify(NotifyResult::Aborted);
        if (state.Mode() == MediaMode::Playing) {
            if (!PausePlaying()) {
                return Refuse(kErrStateChange, "The pipeline refused to pause.");
            }
            DrainBus();
            QueryPosition(); // where it paused
        }
        state.HaltAs(newMode);
        playing = false;
        return kOk;
    }

    DeviceResult DoSeek(int64_t target, bool correctLanding) {
        if (DeviceResult r = CheckPipeline(); r != kOk) {
            return r;
        }
        DrainBus();
        AbortNotify(NotifyResult::Aborted);
        target = state.ClampToLength(target);
        if (state.Mode() == MediaMode::Playing && !PausePlaying()) {
            return Refuse(kErrStateChange, "The pipeline refused to pause.");
        }
        playing = false;
        state.BeginSeek();
        if (DeviceResult r = FreshSound(); r != kOk) {
            StopAt(state.LastPositionNs());
            return r;
        }
        DeviceResult r = SeekPaused(target);
        if (r == kOk) {
            MarkSoundFresh();
        }
        if (r == kOk && correctLanding && hasVideo) {
            CorrectLanding(target);
        }
        state.SetStepped(false);
        StopAt(target);
        DrainBus();
        return r;
    }

    GstStateChangeReturn SeekAndWait(int64_t target) {
        if (!gst_element_seek_simple(
                playbin.get(), GST_FORMAT_TIME,
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target)) {
            return GST_STATE_CHANGE_FAILURE;
        }
        return gst_element_get_state(playbin.get(), nullptr, nullptr, kCommandTimeout);
    }

    DeviceResult SeekPaused(int64_t target) {
        output->ForgetShownTime();
        // What an earlier command left on the bus is not this seek's failure.
        DrainBus();
        firstError.Clear();
        GstStateChangeReturn ret = SeekAndWait(target);
        if (ret == GST_STATE_CHANGE_FAILURE) {
            DrainBus();
            // Near the end of a program stream playbin can keep a failed
            // state result with no error behind it. Committing PAUSED again
            // usually clears it.
            if (firstError.Empty()) {
                SetPipelineState(GST_STATE_PAUSED);
                ret = SeekAndWait(target);
            }
            // A seek to the very end of one can also fail with "no valid
            // frames decoded", and the pipeline stays failed for the next
            // seek. A fresh preroll from READY recovers both; a file that is
            // really broken fails that preroll with an error of its own.
            if (ret == GST_STATE_CHANGE_FAILURE) {
                firstError.Clear();
                SetPipelineState(GST_STATE_READY);
                SetPipelineState(GST_STATE_PAUSED);
                ret = SeekAndWait(target);
            }
        }
        if (ret == GST_STATE_CHANGE_ASYNC) {
            return Fail(kErrSeekFailed, "The seek did not finish in time.");
        }
        if (ret == GST_STATE_CHANGE_FAILURE) {
            DrainBus();
            return Fail(kErrSeekFailed,
                        firstError.Empty() ? "The seek failed." : firstError.message);
        }
        return kOk;
    }

    // Some demuxers (MPEG program streams) land a good way after an accurate
    // target. Approaching from a second earlier with frame steps fixes that.
    void CorrectLanding(int64_t target) {
        const int64_t frameNs = state.FrameNs();
        int64_t shown = output->ShownTime();
        if (shown < 0 || shown <= target + frameNs / 2) {
            return;
        }
        if (SeekPaused(std::max<int64_t>(0, target - GST_SECOND)) != kOk) {
            return;
        }
        shown = output->ShownTime();
        if (shown >= 0 && shown + frameNs / 2 < target) {
            StepForward(static_cast<int32_t>((target - shown + frameNs / 2) / frameNs));
        }
    }

    DeviceResult StepForward(int32_t n) {
        GstElement* vsink = output->Sink();
        if (!gst_element_send_event(playbin.get(),
                                    gst_event_new_step(GST_FORMAT_BUFFERS, static_cast<guint64>(n),
                                                       1.0, TRUE, FALSE))) {
            return Fail(kErrStepFailed, "The media cannot step.");
        }
        const MessagePtr msg = WaitFor(
            kCommandTimeout,
            [](GstMessage* m, void* sink) {
                return GST_MESSAGE_TYPE(m) == GST_MESSAGE_STEP_DONE &&
                       GST_MESSAGE_SRC(m) == GST_OBJECT(sink);
            },
            vsink);
        if (!msg) {
            return Fail(kErrStepFailed, "The step did not finish in time.");
        }
        // The sink prerolls the picture it stopped on.
        gst_element_get_state(playbin.get(), nullptr, nullptr, kCommandTimeout);
        return kOk;
    }

    DeviceResult Step(int32_t n) {
        if (!open) {
            return kErrNotOpen;
        }
        if (!hasVideo) {
            return Fail(kErrNoPicture, "The media has no picture to step through.");
        }
        if (playbin == nullptr) {
            return Refuse(kErrStateChange,
                          "The sound output stopped answering; open the file again.");
        }
        if (n == 0) {
            return kOk;
        }
        if (DeviceResult r = Halt(MediaMode::Stopped); r != kOk) {
            return r;
        }
        const int64_t frameNs = state.FrameNs();
        int64_t shown = output->ShownTime();
        if (shown < 0) {
            shown = state.LastPositionNs();
        }
        if (n < 0) {
            const int64_t target = std::max<int64_t>(0, shown + static_cast<int64_t>(n) * frameNs);
            return DoSeek(target, true);
        }
        if (state.AtEnd()) {
            return kOk;
        }
        state.SetMode(MediaMode::Seeking);
        DeviceResult r = StepForward(n);
        DrainBus();
        int64_t now = output->ShownTime();
        if (now < 0) {
            now = shown + static_cast<int64_t>(n) * frameNs;
        }
        state.SetStepped(true);
        StopAt(std::min<int64_t>(now, state.LengthNs()));
        return r;
    }

    DeviceResult SeekToEnd() {
        if (!open) {
            return kErrNotOpen;
        }
        const int64_t length = QueryLength();
        // Show the last picture; the end value itself is set here, since
        // positions right after a seek to the very end are unreliable.
        const int64_t lastFrame =
            hasVideo ? std::max<int64_t>(0, length - state.FrameNs()) : length;
        DeviceResult r = DoSeek(lastFrame, false);
        state.PlaceAtEnd(length);
        return r == kErrSeekFailed ? kOk : r;
    }

    DeviceResult GetMode(MediaMode& out) {
        out = open ? state.Mode() : MediaMode::NotReady;
        return kOk;
    }

    DeviceResult GetPosition(int32_t& out) {
        if (!open) {
            return kErrNotOpen;
        }
        out =
            state.ToUnit(state.Mode() == MediaMode::Playing ? QueryPosition() : state.PositionNs());
        return kOk;
    }

    DeviceResult GetLength(int32_t& out) {
        if (!open) {
            return kErrNotOpen;
        }
        out = state.ToUnit(state.AtEnd() ? state.EndNs() : QueryLength());
        return kOk;
    }

    DeviceResult SetWindow(toolkit::PictureSurface* s) {
        if (open && !hasVideo && s != nullptr) {
            return Fail(kErrNoPicture, "The media has no picture to show.");
        }
        toolkit::PictureSurface* old = surface;
        if (output != nullptr) {
            output->Unbind();
        }
        if (old != nullptr && old != s) {
            old->Clear();
        }
        surface = s;
        if (open && hasVideo && s != nullptr) {
            s->SetPictureRect(display.Left, display.Top, display.Width, display.Height);
            ShowOn(s);
        }
        return kOk;
    }
};

GstMediaDevice::GstMediaDevice(toolkit::Dispatcher& dispatcher, GstDeviceOptions options)
    : impl_(std::make_shared<Impl>(dispatcher, std::move(options))) {}

GstMediaDevice::~GstMediaDevice() {
    impl_->stallTimer.reset();
    impl_->notify = nullptr;
    impl_->Close();
    if (impl_->output != nullptr) {
        impl_->output->Unbind();
    }
    impl_->DownToNull(true);
}

DeviceResult GstMediaDevice::Open(const std::string& path) {
    return impl_->Open(path);
}
DeviceResult GstMediaDevice::Close() {
    return impl_->Close();
}
bool GstMediaDevice::IsOpen() const {
    return impl_->open;
}
DeviceResult GstMediaDevice::Play() {
    return impl_->Play(false);
}
DeviceResult GstMediaDevice::Pause() {
    return impl_->Halt(MediaMode::Paused);
}

DeviceResult GstMediaDevice::Resume() {
    return impl_->Play(impl_->state.Mode() == MediaMode::Paused);
}

DeviceResult GstMediaDevice::Stop() {
    return impl_->Halt(MediaMode::Stopped);
}

DeviceResult GstMediaDevice::Seek(int32_t position) {
    return impl_->DoSeek(impl_->state.FromUnit(position), true);
}

DeviceResult GstMediaDevice::SeekToStart() {
    return impl_->DoSeek(0, false);
}
DeviceResult GstMediaDevice::SeekToEnd() {
    return impl_->SeekToEnd();
}
DeviceResult GstMediaDevice::Step(int32_t frames) {
    return impl_->Step(frames);
}
DeviceResult GstMediaDevice::GetMode(MediaMode& mode) {
    return impl_->GetMode(mode);
}
DeviceResult GstMediaDevice::GetPosition(int32_t& position) {
    return impl_->GetPosition(position);
}
DeviceResult GstMediaDevice::GetLength(int32_t& length) {
    return impl_->GetLength(length);
}

DeviceResult GstMediaDevice::SetTimeFormat(TimeFormat format) {
    if (!impl_->open) {
        return kErrNotOpen;
    }
    if (format == TimeFormat::Frames && !impl_->hasVideo) {
        return impl_->Fail(kErrBadArgument, "Only media with a picture can count in frames.");
    }
    impl_->state.SetFormat(format);
    return kOk;
}

DeviceCaps GstMediaDevice::Capabilities() {
    DeviceCaps caps;
    caps.CanPlay = true;
    caps.HasVideo = impl_->open && impl_->hasVideo;
    caps.CanStep = caps.HasVideo;
    return caps;
}

void GstMediaDevice::PrepareWindow(toolkit::PictureSurface* surface) {
    // The picture path is chosen when the pipeline is made, at the first open.
    if (impl_->playbin == nullptr) {
        impl_->prepared = surface;
    }
}

DeviceResult GstMediaDevice::SetWindow(toolkit::PictureSurface* surface) {
    return impl_->SetWindow(surface);
}

DeviceResult GstMediaDevice::GetDisplayRect(DisplayRect& rect) {
    if (!impl_->open) {
        return kErrNotOpen;
    }
    if (!impl_->hasVideo) {
        return impl_->Fail(kErrNoPicture, "The media has no picture.");
    }
    rect = impl_->display;
    return kOk;
}

DeviceResult GstMediaDevice::SetDisplayRect(const DisplayRect& rect) {
    if (!impl_->open) {
        return kErrNotOpen;
    }
    if (!impl_->hasVideo) {
        return impl_->Fail(kErrNoPicture, "The media has no picture.");
    }
    if (rect.Width < 0 || rect.Height < 0) {
        return impl_->Fail(kErrBadArgument, "A picture cannot have a negative size.");
    }
    impl_->display = rect;
    if (impl_->surface != nullptr) {
        impl_->surface->SetPictureRect(rect.Left, rect.Top, rect.Width, rect.Height);
    }
    impl_->ApplyPictureSize();
    return kOk;
}

std::string GstMediaDevice::ErrorText(DeviceResult code) {
    if (auto it = impl_->texts.find(code); it != impl_->texts.end() && !it->second.empty()) {
        return it->second;
    }
    return DefaultErrorText(code);
}

void GstMediaDevice::SetVolume(const Volume& volume) {
    impl_->volume = volume;
    ApplyVolume(impl_->volumeFilter.get(), volume);
}

void GstMediaDevice::SetNotifyHandler(std::function<void(NotifyResult)> handler) {
    impl_->notify = std::move(handler);
}

void GstMediaDevice::EndingProgram() {
    impl_->ending = true;
}

PlaybackStats GstMediaDevice::Stats() const {
    return impl_->output != nullptr ? impl_->output->Stats() : PlaybackStats{};
}

} // namespace vidora::media
