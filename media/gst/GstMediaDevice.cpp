#include "media/gst/GstMediaDevice.h"

#include "media/StallWatch.h"
#include "media/gst/BusWatch.h"
#include "media/gst/GstHandles.h"
#include "media/gst/MediaLength.h"
#include "media/gst/PictureGeometry.h"
#include "media/gst/Playbin.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace vidora::media {

namespace {

using Clock = std::chrono::steady_clock;

// How long Open waits for the first picture / first audio to be ready. A file
// that never prerolls must fail the open, not hang the UI.
constexpr GstClockTime kPrerollTimeout = 5 * GST_SECOND;
// Bound for every other synchronous state change, seek and step.
constexpr GstClockTime kCommandTimeout = 5 * GST_SECOND;
// Bound for taking a pipeline down; past it the pipeline is abandoned.
constexpr auto kTeardownTimeout = std::chrono::seconds(3);
// A position that stays still this long while playing counts as a stall,
// once it has moved at all since Play.
constexpr int64_t kStallLimitMs = 4000;
// How often the stall watch looks, on the UI thread's clock.
constexpr int32_t kWatchPeriodMs = 500;
// The largest picture side the native window path scales to. A layout can ask
// for a picture far wider than any screen (a very wide film scaled to the
// height); scaling a frame that size would cost more memory than playing it.
constexpr int32_t kMaxPictureSide = 8192;

// Messages wanted by code that waits synchronously; everything else still goes
// through HandleMessage so EOS and ERROR are never lost.
using MessagePredicate = bool (*)(GstMessage*, void*);

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The part of the device the streaming threads see: the bound surface and
// the frame counters. Kept alive by the appsink callbacks and pad probes until
// the pipeline releases them, so a pipeline abandoned by a hung teardown can
// never touch a destroyed device.
//
// Threads: the appsink callbacks and the pad probes run on streaming
// threads; the device reads and resets the counters on the UI thread.
struct FrameSink {
    // Guards every plain field below; the counters are atomics of their own.
    std::mutex mutex;
    // Under `mutex`: set and cleared by the UI thread, presented to by the
    // streaming thread.
    toolkit::PictureSurface* surface = nullptr;
    // Under `mutex`: the size the native window path scales to; 0 × 0 for
    // the picture's own. The UI thread sets it, the scaler's probe reads it.
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    // Physical pixels of the native window for each logical one. Written by
    // the UI thread only, under `mutex`; the UI thread may read it without.
    double pixelRatio = 1.0;
    // Under `mutex`: the picture handed to the surface last, kept for a
    // surface bound later.
    std::shared_ptr<const toolkit::VideoFrame> last;
    // Under `mutex`. The buffer `last` maps; `last` keeps it alive, so the
    // address is unique.
    const GstBuffer* lastBuffer = nullptr;

    // Atomic: counted by the streaming threads, read and reset by the UI
    // thread (which alone writes `openStartNs`).
    std::atomic<uint64_t> presented{0};
    std::atomic<int64_t> openStartNs{0};
    std::atomic<int64_t> firstFrameNs{-1};
    // Stream time of the picture shown last, -1 when none.
    std::atomic<int64_t> shownTime{-1};
    std::atomic<int64_t> lastPts{-1};
};

// Owns one mapped sample; freeing it unmaps and unrefs.
struct MappedSample {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
};

// What the sink was given: the stream time of the picture now on screen, a
// count of distinct pictures, and when the first came.
void NoteShown(FrameSink& sink, GstBuffer* buffer, const GstSegment* segment) {
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        guint64 streamTime =
            segment != nullptr ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts) : pts;
        if (GST_CLOCK_TIME_IS_VALID(streamTime)) {
            sink.shownTime.store(static_cast<int64_t>(streamTime));
        }
    }
    // The prerolled picture is rendered again when playback starts; count it once.
    const int64_t ptsValue = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<int64_t>(pts) : -2;
    if (sink.lastPts.exchange(ptsValue) != ptsValue || ptsValue == -2) {
        sink.presented.fetch_add(1);
    }
    int64_t none = -1;
    sink.firstFrameNs.compare_exchange_strong(none, NowNs() - sink.openStartNs.load());
}

void HandSample(FrameSink& sink, GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (buffer == nullptr || caps == nullptr || !gst_video_info_from_caps(&info, caps)) {
        gst_sample_unref(sample);
        return;
    }
    auto* mapped = new MappedSample;
    mapped->sample = sample;
    if (!gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ)) {
        gst_sample_unref(sample);
        delete mapped;
        return;
    }
    std::shared_ptr<const void> keepAlive(mapped, [](const void* p) {
        auto* m = static_cast<MappedSample*>(const_cast<void*>(p));
        gst_video_frame_unmap(&m->frame);
        gst_sample_unref(m->sample);
        delete m;
    });
    auto frame = std::make_shared<toolkit::VideoFrame>();
    frame->width = GST_VIDEO_FRAME_WIDTH(&mapped->frame);
    frame->height = GST_VIDEO_FRAME_HEIGHT(&mapped->frame);
    frame->stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0);
    frame->pixels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    frame->keepAlive = std::move(keepAlive);

    NoteShown(sink, buffer, gst_sample_get_segment(sample));

    std::lock_guard lock(sink.mutex);
    // Playback starts by rendering the prerolled buffer a second time; the
    // surface has it already, and a second hand-over would only repaint it.
    if (sink.last && sink.lastBuffer == buffer) {
        return;
    }
    sink.last = frame;
    sink.lastBuffer = buffer;
    if (sink.surface != nullptr) {
        sink.surface->Present(std::move(frame));
    }
}

GstFlowReturn OnNewPreroll(GstAppSink* appsink, gpointer data) {
    if (GstSample* sample = gst_app_sink_pull_preroll(appsink)) {
        HandSample(**static_cast<std::shared_ptr<FrameSink>*>(data), sample);
    }
    return GST_FLOW_OK;
}

GstFlowReturn OnNewSample(GstAppSink* appsink, gpointer data) {
    if (GstSample* sample = gst_app_sink_pull_sample(appsink)) {
        HandSample(**static_cast<std::shared_ptr<FrameSink>*>(data), sample);
    }
    return GST_FLOW_OK;
}

// The native window path: the sink draws by itself, and its pad tells which
// picture it was given.
GstPadProbeReturn OnNativeBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    const EventPtr event(gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0));
    const GstSegment* segment = nullptr;
    if (event) {
        gst_event_parse_segment(event.get(), &segment);
    }
    NoteShown(**static_cast<std::shared_ptr<FrameSink>*>(data), GST_PAD_PROBE_INFO_BUFFER(info),
              segment);
    return GST_PAD_PROBE_OK;
}

// Caps of exactly that size; the scaler scales to them.
void SetPictureSize(GstElement* filter, int32_t width, int32_t height) {
    const CapsPtr caps(width > 0 && height > 0
                           ? gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width,
                                                 "height", G_TYPE_INT, height, nullptr)
                           : gst_caps_new_empty_simple("video/x-raw"));
    GstCaps* got = nullptr;
    g_object_get(filter, "caps", &got, nullptr);
    const CapsPtr current(got);
    if (!current || !gst_caps_is_equal(current.get(), caps.get())) {
        g_object_set(filter, "caps", caps.get(), nullptr);
    }
}

// Owned by the scaler's pad probe (streaming thread). `filter` is set once;
// its caps are set under the sink's `mutex`, by the probe and by the UI thread.
struct SizeProbe {
    std::shared_ptr<FrameSink> sink;
    GstElement* filter = nullptr;
};

// Until the layout asks for a size, the picture comes at its natural size:
// upright (the caps here are those after the turn) and as wide as its pixel
// aspect makes it, in the window's physical pixels. The first picture is
// already at that size, so the open needs no second decode.
GstPadProbeReturn OnScaleCaps(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstCaps* caps = CapsOf(info);
    GstVideoInfo video;
    if (caps == nullptr || !gst_video_info_from_caps(&video, caps)) {
        return GST_PAD_PROBE_OK;
    }
    auto* probe = static_cast<SizeProbe*>(data);
    std::lock_guard lock(probe->sink->mutex);
    if (probe->sink->targetWidth == 0) {
        const double ratio = probe->sink->pixelRatio;
        SetPictureSize(probe->filter,
                       PhysicalPixels(DisplayWidth(video.width, video.par_n, video.par_d), ratio),
                       PhysicalPixels(video.height, ratio));
    }
    return GST_PAD_PROBE_OK;
}

void DeleteSizeProbe(gpointer data) {
    delete static_cast<SizeProbe*>(data);
}

void DeleteFrameSinkRef(gpointer data) {
    delete static_cast<std::shared_ptr<FrameSink>*>(data);
}

} // namespace

struct GstMediaDevice::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(toolkit::Dispatcher& d) : dispatcher(d) {}

    // Threads: every field here is UI thread only, except `frames`, which the
    // streaming threads share (see FrameSink), and `warmUp`, whose thread
    // touches no field. Streaming threads reach the rest only through the
    // bus and the dispatcher.
    toolkit::Dispatcher& dispatcher;
    // Lives as long as `bus`; see BusWatch.h for what runs on which thread.
    std::unique_ptr<BusWatch> busWatch;
    std::shared_ptr<FrameSink> frames = std::make_shared<FrameSink>();

    GstElement* playbin = nullptr;
    // The element that puts the picture out: the appsink that hands frames
    // to the surface, or ximagesink drawing into the panel's native window.
    GstElement* videoSink = nullptr;
    GstBus* bus = nullptr;
    // The native window path, when the prepared surface has a window for it.
    toolkit::PictureSurface* prepared = nullptr;
    uintptr_t nativeWindow = 0;
    GstElement* sizeFilter = nullptr;
    // The element that turns pictures upright; its output is what is shown.
    GstElement* turn = nullptr;
    bool redecodePosted = false;

    bool open = false;
    MediaMode mode = MediaMode::NotReady;
    TimeFormat format = TimeFormat::Milliseconds;
    bool hasVideo = false;
    int fpsN = 25;
    int fpsD = 1;
    DisplayRect natural;
    DisplayRect display;
    toolkit::PictureSurface* surface = nullptr;

    int64_t lengthNs = 0;
    // Set when the length was measured by a scan: better than any estimate
    // the parser gives later.
    bool lengthScanned = false;
    int64_t lastPosNs = 0;
    bool atEnd = false;
    int64_t endNs = 0;
    // A step moves the video sink alone; playback needs a seek to line the
    // audio up again.
    bool stepped = false;
    bool notifyPending = false;
    uint64_t droppedBase = 0;
    guint bitrate = 0;
    int64_t fileSize = 0;

    // First error GStreamer reported for the current operation.
    std::string firstError;
    std::map<DeviceResult, std::string> texts;

    std::function<void(NotifyResult)> notify;

    // The stall watch, on its own repeating call while playing; its clock
    // counts the calls.
    StallWatch stallWatch{kStallLimitMs};
    std::unique_ptr<toolkit::RepeatingCall> stallTimer;
    int64_t watchMs = 0;
    // Started by the constructor, joined by the destructor.
    std::thread warmUp;
    std::atomic<bool> playing{false};
    bool soundFresh = false;
    uint64_t freshGeneration = 0;

    // ---- setup and teardown -------------------------------------------------

    // Keeps a reference to the turn, whose output is what is shown.
    GstElement* MakeTurn() {
        GstElement* flip = MakeTurnElement();
        if (flip != nullptr) {
            turn = GST_ELEMENT(gst_object_ref(flip));
        }
        return flip;
    }

    // Frames mapped from the converter's output and handed to the surface,
    // which paints them on the UI thread, stretched to the rectangle of the
    // natural size; so pictures with non-square pixels need no scaling here.
    void MakeFramePicturePath() {
        videoSink = gst_element_factory_make("appsink", nullptr);
        const CapsPtr caps(
            gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr));
        g_object_set(videoSink, "caps", caps.get(), "max-buffers", 1u, "drop", TRUE, "sync", TRUE,
                     "enable-last-sample", FALSE, "qos", TRUE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_preroll = OnNewPreroll;
        callbacks.new_sample = OnNewSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(videoSink), &callbacks,
                                   new std::shared_ptr<FrameSink>(frames), DeleteFrameSinkRef);
        gst_object_ref(videoSink);
        GstElement* flip = MakeTurn();
        if (flip == nullptr) {
            g_object_set(playbin, "video-sink", videoSink, nullptr);
            return;
        }
        GstElement* bin = gst_bin_new("picture");
        gst_bin_add_many(GST_BIN(bin), flip, videoSink, nullptr);
        gst_element_link(flip, videoSink);
        const PadPtr pad(gst_element_get_static_pad(flip, "sink"));
        gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad.get()));
        g_object_set(playbin, "video-sink", bin, nullptr);
    }

    // Where the panel has a native window: each frame is converted at its
    // own size, scaled only when the picture is not at that size, and written
    // straight into shared memory that the X server reads; it never passes
    // through the UI thread. Scaling takes the nearest pixel: at the sizes a
    // screen allows that looks the same as filtering and costs a third.
    bool MakeNativePicturePath() {
        nativeWindow = prepared != nullptr ? prepared->NativePictureWindow() : 0;
        if (nativeWindow == 0) {
            return false;
        }
        GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
        GstElement* scale = gst_element_factory_make("videoscale", nullptr);
        GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
        GstElement* out = gst_element_factory_make("ximagesink", nullptr);
        GstElement* flip = MakeTurn();
        if (convert == nullptr || scale == nullptr || filter == nullptr || out == nullptr ||
            flip == nullptr) {
            for (GstElement* e : {convert, scale, filter, out, flip}) {
                if (e != nullptr) {
                    gst_object_unref(gst_object_ref_sink(e));
                }
            }
            if (turn != nullptr) {
                gst_object_unref(turn);
                turn = nullptr;
            }
            nativeWindow = 0;
            return false;
        }
        // The panel gets its own input; the sink must not take the window's
        // button events, which only one X client may select. Exposes come
        // from the panel too: left to the sink, they would keep a thread of
        // its own polling the X server twenty times a second.
        g_object_set(out, "handle-events", FALSE, "handle-expose", FALSE, "sync", TRUE, "qos", TRUE,
                     "enable-last-sample", FALSE, nullptr);
        gst_util_set_object_arg(G_OBJECT(scale), "method", "nearest-neighbour");
        // The turn comes after the conversion, on the sink's own format,
        // which it passes through untouched for pictures that need none.
        GstElement* bin = gst_bin_new("picture");
        gst_bin_add_many(GST_BIN(bin), convert, flip, scale, filter, out, nullptr);
        gst_element_link_many(convert, flip, scale, filter, out, nullptr);
        {
            const PadPtr pad(gst_element_get_static_pad(convert, "sink"));
            gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad.get()));
        }
        {
            const PadPtr pad(gst_element_get_static_pad(scale, "sink"));
            gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnScaleCaps,
                              new SizeProbe{frames, filter}, DeleteSizeProbe);
        }
        {
            const PadPtr pad(gst_element_get_static_pad(out, "sink"));
            gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, OnNativeBuffer,
                              new std::shared_ptr<FrameSink>(frames), DeleteFrameSinkRef);
        }
        sizeFilter = filter;
        videoSink = GST_ELEMENT(gst_object_ref(out));
        g_object_set(playbin, "video-sink", bin, nullptr);
        return true;
    }

    bool EnsurePipeline() {
        if (playbin != nullptr) {
            return true;
        }
        playbin = gst_element_factory_make("playbin", nullptr);
        if (playbin == nullptr) {
            return false;
        }
        gst_object_ref_sink(playbin);
        const bool native = MakeNativePicturePath();
        if (!native) {
            MakeFramePicturePath();
        }
        if (GstElement* audio = MakeAudioSink()) {
            g_object_set(playbin, "audio-sink", audio, nullptr);
        }
        SetPlayFlags(playbin, native);
        FitDecoderThreads(playbin);

        bus = gst_element_get_bus(playbin);
        // The owner expires with the device, so drains posted late do nothing.
        busWatch = std::make_unique<BusWatch>(bus, dispatcher, [owner = weak_from_this()] {
            if (auto self = owner.lock()) {
                self->DrainBus();
            }
        });
        return true;
    }

    // Takes the pipeline to NULL on a helper thread so a sound server fault
    // that hangs the state change cannot hang the UI. When it does not finish
    // in time the pipeline is abandoned to that thread.
    void DownToNull(bool discard) {
        if (playbin == nullptr) {
            return;
        }
        const bool hung = !StateOnHelper(GST_STATE_NULL);
        if (hung || discard) {
            Abandon();
        } else {
            gst_bus_set_flushing(bus, TRUE);
            gst_bus_set_flushing(bus, FALSE);
        }
    }

    // Runs a state change on a helper thread and waits for it at most the
    // teardown bound; false when it did not finish in time. A pipeline given
    // up that way is taken to NULL by the helper once it gets free, so that
    // it is never destroyed while running. `element`, when given, is the
    // pipeline's element to change instead of the whole.
    bool StateOnHelper(GstState state, GstElement* element = nullptr) {
        // Shared by the UI thread and the helper; both flags under `mutex`.
        struct Job {
            std::mutex mutex;
            std::condition_variable finished;
            bool done = false;
            bool givenUp = false;
        };
        auto job = std::make_shared<Job>();
        GstElement* pipeline = GST_ELEMENT(gst_object_ref(playbin));
        GstElement* target = GST_ELEMENT(gst_object_ref(element != nullptr ? element : playbin));
        std::thread([pipeline, target, job, state] {
            gst_element_set_state(target, state);
            gst_element_get_state(target, nullptr, nullptr, 2 * GST_SECOND);
            std::unique_lock lock(job->mutex);
            if (job->givenUp && (state != GST_STATE_NULL || target != pipeline)) {
                gst_element_set_state(pipeline, GST_STATE_NULL);
            }
            gst_object_unref(target);
            gst_object_unref(pipeline);
            job->done = true;
            job->finished.notify_all();
        }).detach();
        std::unique_lock lock(job->mutex);
        if (job->finished.wait_for(lock, kTeardownTimeout, [&] { return job->done; })) {
            return true;
        }
        job->givenUp = true;
        return false;
    }

    // Leaves the pipeline to whichever thread is stuck in it; the next open
    // makes a new one.
    void Abandon() {
        busWatch.reset();
        gst_object_unref(bus);
        bus = nullptr;
        gst_object_unref(videoSink);
        videoSink = nullptr;
        if (turn != nullptr) {
            gst_object_unref(turn);
            turn = nullptr;
        }
        sizeFilter = nullptr;
        gst_object_unref(playbin);
        playbin = nullptr;
    }

    // Pauses a playing pipeline. Pausing waits for the sound output, and a
    // sound server that stopped answering keeps it waiting for good: so the
    // change runs off the UI thread, bounded, and the pipeline is given up
    // when it does not finish. Then the media has ended where it was, and
    // false comes back.
    bool PausePlaying() {
        if (StateOnHelper(GST_STATE_PAUSED)) {
            return gst_element_get_state(playbin, nullptr, nullptr, kCommandTimeout) !=
                   GST_STATE_CHANGE_FAILURE;
        }
        Abandon();
        texts[kErrPlaybackFailed] = "The sound output stopped answering.";
        FailAt(lastPosNs);
        return false;
    }

    void ResetMediaState() {
        open = false;
        mode = MediaMode::NotReady;
        format = TimeFormat::Milliseconds;
        hasVideo = false;
        fpsN = 25;
        fpsD = 1;
        natural = display = {};
        lengthNs = lastPosNs = endNs = 0;
        lengthScanned = false;
        atEnd = stepped = false;
        bitrate = 0;
        fileSize = 0;
        playing = false;
        stallTimer.reset();
        frames->shownTime = -1;
        frames->lastPts = -1;
        std::lock_guard lock(frames->mutex);
        frames->last.reset();
        frames->lastBuffer = nullptr;
    }

    // ---- bus ----------------------------------------------------------------

    void DrainBus() {
        if (bus == nullptr) {
            return;
        }
        while (const MessagePtr msg{gst_bus_pop(bus)}) {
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
        const MessagePtr msg(WaitFor(
            kPrerollTimeout,
            [](GstMessage* m, void* pb) {
                return GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR ||
                       (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ASYNC_DONE &&
                        GST_MESSAGE_SRC(m) == GST_OBJECT(pb));
            },
            playbin));
        if (!msg) {
            timedOut = firstError.empty();
            return false;
        }
        return GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ASYNC_DONE;
    }

    // Pops messages for up to `timeout`, handling each, until `want` accepts
    // one. Returns that message (caller unrefs) or nullptr on timeout.
    GstMessage* WaitFor(GstClockTime timeout, MessagePredicate want, void* arg) {
        const int64_t deadline = NowNs() + static_cast<int64_t>(timeout);
        while (bus != nullptr) {
            const int64_t left = deadline - NowNs();
            if (left <= 0) {
                return nullptr;
            }
            GstMessage* msg = gst_bus_timed_pop(bus, static_cast<GstClockTime>(left));
            if (msg == nullptr) {
                return nullptr;
            }
            HandleMessage(msg);
            if (want(msg, arg)) {
                return msg;
            }
            gst_message_unref(msg);
        }
        return nullptr;
    }

    void HandleMessage(GstMessage* msg) {
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_ERROR: {
            GError* parsed = nullptr;
            gst_message_parse_error(msg, &parsed, nullptr);
            const ErrorPtr error(parsed);
            if (firstError.empty() && error && error->message != nullptr) {
                firstError = error->message;
            }
            if (open && mode == MediaMode::Playing) {
                texts[kErrPlaybackFailed] = firstError;
                SetPipelineState(GST_STATE_PAUSED);
                FailAt(QueryPosition());
                PostNotify(NotifyResult::Failure);
            }
            break;
        }
        case GST_MESSAGE_EOS:
            if (open && mode == MediaMode::Playing && GST_MESSAGE_SRC(msg) == GST_OBJECT(playbin)) {
                EnterEnd();
                SetPipelineState(GST_STATE_PAUSED);
                PostNotify(NotifyResult::Successful);
            }
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            QueryLength();
            break;
        case GST_MESSAGE_TAG: {
            GstTagList* parsed = nullptr;
            gst_message_parse_tag(msg, &parsed);
            const TagListPtr tags(parsed);
            guint rate = 0;
            if (gst_tag_list_get_uint(tags.get(), GST_TAG_BITRATE, &rate) ||
                gst_tag_list_get_uint(tags.get(), GST_TAG_NOMINAL_BITRATE, &rate)) {
                bitrate = std::max(bitrate, rate);
            }
            break;
        }
        default:
            break;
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
            gst_element_set_state(playbin, state) == GST_STATE_CHANGE_FAILURE) {
            return false;
        }
        return gst_element_get_state(playbin, nullptr, nullptr, kCommandTimeout) !=
               GST_STATE_CHANGE_FAILURE;
    }

    void StopAt(int64_t posNs) {
        lastPosNs = posNs;
        mode = MediaMode::Stopped;
        playing = false;
    }

    // Media that cannot play on (a read error, a sound server gone, a
    // stall) stops where it stood, with its own length: it has not ended, so
    // a caller that watches for the end stays on it until the user moves on.
    void FailAt(int64_t posNs) {
        lastPosNs = posNs;
        atEnd = false;
        mode = MediaMode::Stopped;
        playing = false;
    }

    // ---- time ---------------------------------------------------------------

    int64_t QueryLength() {
        if (lengthScanned) {
            return lengthNs;
        }
        gint64 duration = -1;
        if (playbin != nullptr && gst_element_query_duration(playbin, GST_FORMAT_TIME, &duration) &&
            duration > 0) {
            lengthNs = duration;
        }
        return lengthNs;
    }

    int64_t QueryPosition() {
        if (atEnd) {
            return endNs;
        }
        gint64 pos = -1;
        if (playbin != nullptr && gst_element_query_position(playbin, GST_FORMAT_TIME, &pos) &&
            pos >= 0) {
            lastPosNs = pos;
        }
        lastPosNs = std::clamp<int64_t>(lastPosNs, 0, std::max<int64_t>(lengthNs, 0));
        return lastPosNs;
    }

    // The end of the stream: one value serves as both position and length, so
    // callers comparing the two see the end.
    //
    // After a stall the pipeline's position is the clock running on, not
    // media that played: `clockRanOn` keeps it from stretching the length.
    void EnterEnd(bool clockRanOn = false) {
        gint64 pos = -1;
        gint64 duration = -1;
        gst_element_query_position(playbin, GST_FORMAT_TIME, &pos);
        if (lengthScanned) {
            duration = lengthNs;
        } else {
            gst_element_query_duration(playbin, GST_FORMAT_TIME, &duration);
        }
        if (clockRanOn) {
            pos = std::min<gint64>(pos, std::max<gint64>(duration, lengthNs));
        }
        endNs = std::max({static_cast<int64_t>(pos), static_cast<int64_t>(duration), lastPosNs,
                          duration > 0 ? int64_t{0} : lengthNs});
        lengthNs = endNs;
        lastPosNs = endNs;
        atEnd = true;
        mode = MediaMode::Stopped;
        playing = false;
    }

    int64_t FrameNs() const {
        return static_cast<int64_t>(gst_util_uint64_scale_int_round(GST_SECOND, fpsD, fpsN));
    }

    int32_t ToUnit(int64_t ns) const {
        ns = std::max<int64_t>(ns, 0);
        uint64_t v =
            format == TimeFormat::Frames
                ? gst_util_uint64_scale_round(ns, fpsN, static_cast<guint64>(fpsD) * GST_SECOND)
                : gst_util_uint64_scale_round(ns, 1, GST_MSECOND);
        return static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX));
    }

    int64_t FromUnit(int32_t v) const {
        if (v <= 0) {
            return 0;
        }
        if (format == TimeFormat::Frames) {
            return static_cast<int64_t>(
                gst_util_uint64_scale(v, static_cast<guint64>(fpsD) * GST_SECOND, fpsN));
        }
        return static_cast<int64_t>(v) * GST_MSECOND;
    }

    // ---- watchdog -----------------------------------------------------------

    void CheckStall() {
        if (open && mode == MediaMode::Playing) {
            DrainBus();
        }
        if (!open || mode != MediaMode::Playing) {
            stallTimer.reset();
            return;
        }
        gint64 pos = -1;
        gst_element_query_position(playbin, GST_FORMAT_TIME, &pos);
        // Damaged streams can leave the clock running past the length with
        // no EOS ever coming: what counts is progress through the media, so
        // a position held at the length is as still as any other.
        if (lengthNs > 0 && pos > lengthNs) {
            pos = lengthNs;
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
        if (lengthNs - at < 1500 * GST_MSECOND) {
            EnterEnd(true);
            PostNotify(NotifyResult::Successful);
        } else {
            texts[kErrPlaybackFailed] = "Playback stopped making progress.";
            FailAt(at);
            PostNotify(NotifyResult::Failure);
        }
    }

    void StartStallWatch() {
        stallWatch.Start(watchMs, lastPosNs);
        std::weak_ptr<Impl> weak = weak_from_this();
        stallTimer = dispatcher.Repeat(kWatchPeriodMs, [weak] {
            if (auto self = weak.lock()) {
                self->CheckStall();
            }
        });
    }

    // ---- commands -----------------------------------------------------------

    DeviceResult Fail(DeviceResult code, std::string text) {
        texts[code] = std::move(text);
        return code;
    }

    DeviceResult Open(const std::string& path) {
        Close();
        texts.erase(kErrOpenFailed);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return Fail(kErrNoSuchFile, "The file \"" + path + "\" does not exist.");
        }
        if (S_ISDIR(st.st_mode)) {
            return Fail(kErrNotAFile, "\"" + path + "\" is a folder, not a media file.");
        }
        if (!S_ISREG(st.st_mode)) {
            // A FIFO without a writer would block inside the file source
            // where no timeout reaches.
            return Fail(kErrNotAFile, "\"" + path + "\" is not a regular file.");
        }
        GError* failed = nullptr;
        const GCharPtr uri(gst_filename_to_uri(path.c_str(), &failed));
        const ErrorPtr uriError(failed);
        if (!uri) {
            return Fail(kErrNoSuchFile, uriError ? uriError->message : "Invalid file name.");
        }
        if (!EnsurePipeline()) {
            return Fail(kErrOpenFailed, "GStreamer's playbin element is not installed.");
        }
        if (nativeWindow != 0) {
            SetNativeVideo(true);
            // The sink forgets its window whenever the pipeline goes down.
            gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(videoSink), nativeWindow);
            std::lock_guard lock(frames->mutex);
            frames->targetWidth = frames->targetHeight = 0;
            frames->pixelRatio = prepared != nullptr ? prepared->PixelRatio() : 1.0;
            SetPictureSize(sizeFilter, 0, 0);
        }
        frames->openStartNs = NowNs();
        frames->firstFrameNs = -1;
        frames->presented = 0;
        fileSize = st.st_size;
        firstError.clear();
        g_object_set(playbin, "uri", uri.get(), nullptr);

        bool timedOut = false;
        bool ok = AwaitPreroll(gst_element_set_state(playbin, GST_STATE_PAUSED), timedOut);
        if (ok) {
            // Errors may still be queued behind the preroll.
            DrainBus();
            ok = firstError.empty();
        } else {
            DrainBus();
        }
        if (ok && HasSubtitles() && NativeVideo()) {
            ok = PrerollWithOverlay(timedOut);
        }
        // A demuxer that finds its streams in the header prerolls on its
        // end of stream even when not one of them had anything to decode:
        // such a file holds nothing to play. A stream counts once its decoded
        // format is known, so an empty sound (length 0) still opens.
        const bool nothingDecodes = ok && !AnyStreamDecodes();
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
                                                 std::to_string(kPrerollTimeout / GST_SECOND) +
                                                 " seconds.");
            }
            return Fail(kErrOpenFailed, firstError.empty()
                                            ? std::string("GStreamer could not play the file.")
                                            : firstError);
        }
        open = true;
        ReadStreamInfo(path);
        mode = MediaMode::Stopped;
        format = hasVideo ? TimeFormat::Frames : TimeFormat::Milliseconds;
        display = natural;
        lastPosNs = 0;
        droppedBase = ReadDropped();
        if (hasVideo && surface != nullptr) {
            surface->SetPictureRect(display.Left, display.Top, display.Width, display.Height);
            ShowOn(surface);
        }
        // The preroll already came at the natural size.
        ApplyPictureSize(false);
        return kOk;
    }

    bool NativeVideo() const { return media::NativeVideo(playbin); }

    void SetNativeVideo(bool on) { media::SetNativeVideo(playbin, on); }

    bool HasSubtitles() const {
        gint n = 0;
        g_object_get(playbin, "n-text", &n, nullptr);
        return n > 0;
    }

    // Playbin burns subtitles in only where it converts the pictures itself,
    // which the native path spares the files without any. A file with a
    // subtitle track is prerolled again that way: the only files that pay
    // for a second conversion are those that need one for their text.
    bool PrerollWithOverlay(bool& timedOut) {
        if (!StateOnHelper(GST_STATE_NULL)) {
            timedOut = true;
            return false;
        }
        SetNativeVideo(false);
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(videoSink), nativeWindow);
        firstError.clear();
        const bool ok = AwaitPreroll(gst_element_set_state(playbin, GST_STATE_PAUSED), timedOut);
        DrainBus();
        return ok && firstError.empty();
    }

    // UI thread: from now on the picture goes to `s`, which has its rectangle.
    void ShowOn(toolkit::PictureSurface* s) {
        if (nativeWindow != 0) {
            // The native window is the prepared surface's; another surface
            // has nothing the sink could draw into.
            if (s == prepared) {
                s->ShowNativePicture(Redrawer());
            }
            return;
        }
        std::lock_guard lock(frames->mutex);
        frames->surface = s;
        if (frames->last) {
            s->Present(frames->last);
        }
    }

    std::function<void()> Redrawer() {
        std::weak_ptr<Impl> weak = weak_from_this();
        return [weak] {
            if (auto self = weak.lock(); self && self->videoSink != nullptr && self->open) {
                gst_video_overlay_expose(GST_VIDEO_OVERLAY(self->videoSink));
            }
        };
    }

    // UI thread. The native path scales on the way to the window. A paused
    // pipeline has no next frame that would show the new size, so the one
    // on screen is decoded again, once the layout has settled.
    void ApplyPictureSize(bool redecode = true) {
        if (nativeWindow == 0 || !open || !hasVideo || sizeFilter == nullptr) {
            return;
        }
        // Only this thread writes the ratio.
        const int32_t w = PhysicalPixels(display.Width, frames->pixelRatio);
        const int32_t h = PhysicalPixels(display.Height, frames->pixelRatio);
        if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
            return;
        }
        {
            std::lock_guard lock(frames->mutex);
            if (frames->targetWidth == w && frames->targetHeight == h) {
                return;
            }
            frames->targetWidth = w;
            frames->targetHeight = h;
            SetPictureSize(sizeFilter, w, h);
        }
        if (!redecode || playing.load() || atEnd || redecodePosted) {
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
        const int64_t shown = frames->shownTime.load();
        if (!open || playing.load() || atEnd || playbin == nullptr || shown < 0) {
            return;
        }
        SeekAndWait(shown);
        DrainBus();
    }

    // The natural size: the picture as it is shown, after the turn upright
    // (whose output the preroll has settled by now) and with square pixels.
    DisplayRect ShownSize(const GstVideoInfo& decoded) {
        GstVideoInfo shown = decoded;
        if (turn != nullptr) {
            if (const PadPtr pad{gst_element_get_static_pad(turn, "src")}) {
                if (const CapsPtr caps{gst_pad_get_current_caps(pad.get())}) {
                    GstVideoInfo turned;
                    if (gst_video_info_from_caps(&turned, caps.get()) && turned.width > 0 &&
                        turned.height > 0) {
                        shown = turned;
                    }
                }
            }
        }
        return {0, 0, DisplayWidth(shown.width, shown.par_n, shown.par_d), shown.height};
    }

    // UI thread, after the preroll: whether any picture or sound stream
    // has reached the sinks with a decoded format.
    bool AnyStreamDecodes() const {
        for (const char* kind : {"video", "audio"}) {
            gint streams = 0;
            g_object_get(playbin, (std::string("n-") + kind).c_str(), &streams, nullptr);
            const std::string signal = std::string("get-") + kind + "-pad";
            for (gint i = 0; i < streams; ++i) {
                GstPad* got = nullptr;
                g_signal_emit_by_name(playbin, signal.c_str(), i, &got);
                const PadPtr pad(got);
                if (pad && CapsPtr(gst_pad_get_current_caps(pad.get()))) {
                    return true;
                }
            }
        }
        return false;
    }

    void ReadStreamInfo(const std::string& path) {
        gint nVideo = 0;
        g_object_get(playbin, "n-video", &nVideo, nullptr);
        hasVideo = false;
        if (nVideo > 0) {
            GstPad* got = nullptr;
            g_signal_emit_by_name(playbin, "get-video-pad", 0, &got);
            if (const PadPtr pad{got}) {
                if (const CapsPtr caps{gst_pad_get_current_caps(pad.get())}) {
                    GstVideoInfo info;
                    if (gst_video_info_from_caps(&info, caps.get()) && info.width > 0 &&
                        info.height > 0) {
                        hasVideo = true;
                        natural = ShownSize(info);
                        if (info.fps_n > 0 && info.fps_d > 0) {
                            fpsN = info.fps_n;
                            fpsD = info.fps_d;
                        }
                    }
                }
            }
        }
        if (!hasVideo && IsMpegAudio(path)) {
            if (const int64_t scanned = ScanLength(path, 2 * GST_SECOND); scanned > 0) {
                lengthNs = scanned;
                lengthScanned = true;
                return;
            }
        }
        QueryLength();
        if (lengthNs <= 0) {
            // Some streams answer the duration only after a moment.
            for (int i = 0; i < 10 && lengthNs <= 0; ++i) {
                g_usleep(20 * 1000);
                DrainBus();
                QueryLength();
            }
        }
        if (lengthNs <= 0) {
            if (const int64_t guessed = LengthFromBitrate(fileSize, bitrate); guessed > 0) {
                lengthNs = guessed;
            }
        }
        if (lengthNs <= 0) {
            if (const int64_t converted = LengthFromBytes(playbin, fileSize); converted > 0) {
                lengthNs = converted;
            }
        }
    }

    uint64_t ReadDropped() const {
        if (videoSink == nullptr) {
            return 0;
        }
        GstStructure* stats = nullptr;
        g_object_get(videoSink, "stats", &stats, nullptr);
        guint64 dropped = 0;
        if (stats != nullptr) {
            gst_structure_get_uint64(stats, "dropped", &dropped);
            gst_structure_free(stats);
        }
        return dropped;
    }

    DeviceResult Close() {
        if (!open) {
            return kOk;
        }
        AbortNotify(NotifyResult::Aborted);
        {
            std::lock_guard lock(frames->mutex);
            frames->surface = nullptr;
        }
        if (surface != nullptr) {
            surface->Clear();
        }
        DownToNull(false);
        ResetMediaState();
        // The decoder threads of the closed file leave their freed buffers in
        // per-thread heaps; hand them back, or every new file's threads
        // touch fresh ones and the resident size climbs for dozens of files.
        malloc_trim(0);
        return kOk;
    }

    // Whether a command can reach a pipeline: none is open, or the one there
    // was given up when the sound output stopped answering.
    DeviceResult CheckPipeline() {
        if (!open) {
            return kErrNotOpen;
        }
        if (playbin == nullptr) {
            return Fail(kErrStateChange,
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
        if (atEnd && !fromPause) {
            // Playing from the end starts over.
            from = 0;
        } else if (stepped) {
            from = lastPosNs;
        }
        // The seek takes a fresh sound sink along.
        if (from < 0 && mode != MediaMode::Playing && !(atEnd && fromPause) && !soundFresh &&
            HasSound()) {
            from = lastPosNs;
        }
        if (from >= 0) {
            if (DeviceResult r = DoSeek(from, false); r != kOk) {
                return r;
            }
        }
        AbortNotify(NotifyResult::Superseded);
        if (gst_element_set_state(playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            DrainBus();
            return Fail(kErrStateChange,
                        firstError.empty() ? "The pipeline refused to play." : firstError);
        }
        mode = MediaMode::Playing;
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

    bool HasSound() const {
        gint n = 0;
        if (playbin != nullptr) {
            g_object_get(playbin, "n-audio", &n, nullptr);
        }
        return n > 0;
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
        if (!HasSound()) {
            return kOk;
        }
        GstElement* sink = nullptr;
        g_object_get(playbin, "audio-sink", &sink, nullptr);
        if (sink == nullptr) {
            return kOk;
        }
        const bool done = StateOnHelper(GST_STATE_READY, sink);
        if (done) {
            gst_element_sync_state_with_parent(sink);
        }
        gst_object_unref(sink);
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
        if (mode == MediaMode::Playing) {
            if (!PausePlaying()) {
                return Fail(kErrStateChange, "The pipeline refused to pause.");
            }
            DrainBus();
            lastPosNs = QueryPosition();
        }
        if (!atEnd) {
            mode = newMode;
        }
        playing = false;
        return kOk;
    }

    DeviceResult DoSeek(int64_t target, bool correctLanding) {
        if (DeviceResult r = CheckPipeline(); r != kOk) {
            return r;
        }
        DrainBus();
        AbortNotify(NotifyResult::Aborted);
        target = std::clamp<int64_t>(target, 0, std::max<int64_t>(lengthNs, 0));
        if (mode == MediaMode::Playing && !PausePlaying()) {
            return Fail(kErrStateChange, "The pipeline refused to pause.");
        }
        playing = false;
        mode = MediaMode::Seeking;
        atEnd = false;
        if (DeviceResult r = FreshSound(); r != kOk) {
            StopAt(lastPosNs);
            return r;
        }
        DeviceResult r = SeekPaused(target);
        if (r == kOk) {
            MarkSoundFresh();
        }
        if (r == kOk && correctLanding && hasVideo) {
            CorrectLanding(target);
        }
        stepped = false;
        StopAt(target);
        DrainBus();
        return r;
    }

    GstStateChangeReturn SeekAndWait(int64_t target) {
        if (!gst_element_seek_simple(
                playbin, GST_FORMAT_TIME,
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target)) {
            return GST_STATE_CHANGE_FAILURE;
        }
        return gst_element_get_state(playbin, nullptr, nullptr, kCommandTimeout);
    }

    DeviceResult SeekPaused(int64_t target) {
        frames->shownTime = -1;
        // What an earlier command left on the bus is not this seek's failure.
        DrainBus();
        firstError.clear();
        GstStateChangeReturn ret = SeekAndWait(target);
        if (ret == GST_STATE_CHANGE_FAILURE) {
            DrainBus();
            // Near the end of a program stream playbin can keep a failed
            // state result with no error behind it. Committing PAUSED again
            // usually clears it.
            if (firstError.empty()) {
                SetPipelineState(GST_STATE_PAUSED);
                ret = SeekAndWait(target);
            }
            // A seek to the very end of one can also fail with "no valid
            // frames decoded", and the pipeline stays failed for the next
            // seek. A fresh preroll from READY recovers both; a file that is
            // really broken fails that preroll with an error of its own.
            if (ret == GST_STATE_CHANGE_FAILURE) {
                firstError.clear();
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
            return Fail(kErrSeekFailed, firstError.empty() ? "The seek failed." : firstError);
        }
        return kOk;
    }

    // Some demuxers (MPEG program streams) land a good way after an accurate
    // target. Approaching from a second earlier with frame steps fixes that.
    void CorrectLanding(int64_t target) {
        const int64_t frameNs = FrameNs();
        int64_t shown = frames->shownTime.load();
        if (shown < 0 || shown <= target + frameNs / 2) {
            return;
        }
        if (SeekPaused(std::max<int64_t>(0, target - GST_SECOND)) != kOk) {
            return;
        }
        shown = frames->shownTime.load();
        if (shown >= 0 && shown + frameNs / 2 < target) {
            StepForward(static_cast<int32_t>((target - shown + frameNs / 2) / frameNs));
        }
    }

    DeviceResult StepForward(int32_t n) {
        GstElement* vsink = videoSink;
        if (!gst_element_send_event(playbin,
                                    gst_event_new_step(GST_FORMAT_BUFFERS, static_cast<guint64>(n),
                                                       1.0, TRUE, FALSE))) {
            return Fail(kErrStepFailed, "The media cannot step.");
        }
        const MessagePtr msg(WaitFor(
            kCommandTimeout,
            [](GstMessage* m, void* sink) {
                return GST_MESSAGE_TYPE(m) == GST_MESSAGE_STEP_DONE &&
                       GST_MESSAGE_SRC(m) == GST_OBJECT(sink);
            },
            vsink));
        if (!msg) {
            return Fail(kErrStepFailed, "The step did not finish in time.");
        }
        // The sink prerolls the picture it stopped on.
        gst_element_get_state(playbin, nullptr, nullptr, kCommandTimeout);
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
            return Fail(kErrStateChange,
                        "The sound output stopped answering; open the file again.");
        }
        if (n == 0) {
            return kOk;
        }
        if (DeviceResult r = Halt(MediaMode::Stopped); r != kOk) {
            return r;
        }
        const int64_t frameNs = FrameNs();
        int64_t shown = frames->shownTime.load();
        if (shown < 0) {
            shown = lastPosNs;
        }
        if (n < 0) {
            const int64_t target = std::max<int64_t>(0, shown + static_cast<int64_t>(n) * frameNs);
            return DoSeek(target, true);
        }
        if (atEnd) {
            return kOk;
        }
        mode = MediaMode::Seeking;
        DeviceResult r = StepForward(n);
        DrainBus();
        int64_t now = frames->shownTime.load();
        if (now < 0) {
            now = shown + static_cast<int64_t>(n) * frameNs;
        }
        stepped = true;
        StopAt(std::min<int64_t>(now, lengthNs));
        return r;
    }

    DeviceResult SeekToEnd() {
        if (!open) {
            return kErrNotOpen;
        }
        const int64_t length = QueryLength();
        // Show the last picture; the end value itself is set here, since
        // positions right after a seek to the very end are unreliable.
        const int64_t lastFrame = hasVideo ? std::max<int64_t>(0, length - FrameNs()) : length;
        DeviceResult r = DoSeek(lastFrame, false);
        endNs = std::max(length, lastPosNs);
        lengthNs = endNs;
        lastPosNs = endNs;
        atEnd = true;
        return r == kErrSeekFailed ? kOk : r;
    }

    DeviceResult GetMode(MediaMode& out) {
        out = open ? mode : MediaMode::NotReady;
        return kOk;
    }

    DeviceResult GetPosition(int32_t& out) {
        if (!open) {
            return kErrNotOpen;
        }
        out = ToUnit(mode == MediaMode::Playing ? QueryPosition() : (atEnd ? endNs : lastPosNs));
        return kOk;
    }

    DeviceResult GetLength(int32_t& out) {
        if (!open) {
            return kErrNotOpen;
        }
        out = ToUnit(atEnd ? endNs : QueryLength());
        return kOk;
    }

    DeviceResult SetWindow(toolkit::PictureSurface* s) {
        if (open && !hasVideo && s != nullptr) {
            return Fail(kErrNoPicture, "The media has no picture to show.");
        }
        toolkit::PictureSurface* old = surface;
        {
            std::lock_guard lock(frames->mutex);
            frames->surface = nullptr;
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

GstMediaDevice::GstMediaDevice(toolkit::Dispatcher& dispatcher)
    : impl_(std::make_shared<Impl>(dispatcher)) {
    // Every file brings new decoder and streaming threads, and glibc gives
    // each new thread a heap of its own up to eight per core: over a long
    // playlist the resident size climbs by heaps that are mostly empty. Two
    // heaps keep the decoders apart from the UI thread without that growth.
    mallopt(M_ARENA_MAX, 2);
    gst_init(nullptr, nullptr);
    // Loading the decoders' plugin alone (it registers every codec libav
    // has) takes longer than decoding the first picture. Done while the user
    // looks for a file, the first open does not wait for it.
    impl_->warmUp = std::thread([] {
        for (const char* name :
             {"coreelements", "typefindfunctions", "playback", "libav", "isomp4", "videoparsersbad",
              "audioparsers", "autodetect", "pulseaudio", "videoconvertscale", "ximagesink"}) {
            // Loaded for good; only the reference handed back is released.
            const ObjectPtr<GstPlugin> plugin(gst_plugin_load_by_name(name));
        }
    });
}

GstMediaDevice::~GstMediaDevice() {
    if (impl_->warmUp.joinable()) {
        impl_->warmUp.join();
    }
    impl_->stallTimer.reset();
    impl_->notify = nullptr;
    impl_->Close();
    {
        std::lock_guard lock(impl_->frames->mutex);
        impl_->frames->surface = nullptr;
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
    return impl_->Play(impl_->mode == MediaMode::Paused);
}

DeviceResult GstMediaDevice::Stop() {
    return impl_->Halt(MediaMode::Stopped);
}

DeviceResult GstMediaDevice::Seek(int32_t position) {
    return impl_->DoSeek(impl_->FromUnit(position), true);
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
    impl_->format = format;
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
    switch (code) {
    case kErrNotOpen:
        return "No media is open.";
    case kErrNoSuchFile:
        return "The file does not exist.";
    case kErrNotAFile:
        return "The name does not refer to a regular file.";
    case kErrOpenFailed:
        return "GStreamer could not play the file.";
    case kErrOpenTimeout:
        return "The file did not become ready to play in time.";
    case kErrStateChange:
        return "The media pipeline refused the command.";
    case kErrSeekFailed:
        return "The media cannot seek to that position.";
    case kErrStepFailed:
        return "The media cannot step.";
    case kErrNoPicture:
        return "The media has no picture.";
    case kErrBadArgument:
        return "The value is out of range.";
    case kErrPlaybackFailed:
        return "Playback failed.";
    default:
        return {};
    }
}

void GstMediaDevice::SetNotifyHandler(std::function<void(NotifyResult)> handler) {
    impl_->notify = std::move(handler);
}

PlaybackStats GstMediaDevice::Stats() const {
    const uint64_t dropped = impl_->ReadDropped();
    const int64_t firstNs = impl_->frames->firstFrameNs.load();
    return {impl_->frames->presented.load(),
            dropped >= impl_->droppedBase ? dropped - impl_->droppedBase : dropped,
            firstNs < 0 ? -1 : firstNs / 1000000};
}

} // namespace vidora::media
