// Seeks and frame steps on the paused pipeline: the flushing seek with its
// recoveries, the landing put right by steps, the seek to the end, and the
// sound sink taken afresh before a seek so that play starts without lag.

#include "media/gst/GstMediaDeviceImpl.h"
#include "media/gst/StreamInfo.h"

#include <algorithm>

namespace vidora::media {

DeviceResult GstMediaDevice::Impl::DoSeek(int64_t target, bool correctLanding) {
    if (DeviceResult r = CheckPipeline(); r != kOk) {
        return r;
    }
    DrainBus();
    AbortNotify(NotifyResult::Aborted);
    target = state.ClampToLength(target);
    if (state.Mode() == MediaMode::Playing && !PausePlaying()) {
        return Refuse(kErrStateChange, "The pipeline refused to pause.");
    }
    state.BeginSeek();
    if (DeviceResult r = FreshSound(); r != kOk) {
        state.StopAt(state.LastPositionNs());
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
    state.StopAt(target);
    DrainBus();
    return r;
}

GstStateChangeReturn GstMediaDevice::Impl::SeekAndWait(int64_t target) {
    if (!gst_element_seek_simple(
            pipeline.Element(), GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target)) {
        return GST_STATE_CHANGE_FAILURE;
    }
    return gst_element_get_state(pipeline.Element(), nullptr, nullptr, kCommandTimeout);
}

DeviceResult GstMediaDevice::Impl::SeekPaused(int64_t target) {
    pipeline.Output()->ForgetShownTime();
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
            pipeline.SetPipelineState(GST_STATE_PAUSED);
            ret = SeekAndWait(target);
        }
        // A seek to the very end of one can also fail with "no valid
        // frames decoded", and the pipeline stays failed for the next
        // seek. A fresh preroll from READY recovers both; a file that is
        // really broken fails that preroll with an error of its own.
        if (ret == GST_STATE_CHANGE_FAILURE) {
            firstError.Clear();
            pipeline.SetPipelineState(GST_STATE_READY);
            pipeline.SetPipelineState(GST_STATE_PAUSED);
            ret = SeekAndWait(target);
        }
    }
    if (ret == GST_STATE_CHANGE_ASYNC) {
        return Fail(kErrSeekFailed, "The seek did not finish in time.");
    }
    if (ret == GST_STATE_CHANGE_FAILURE) {
        DrainBus();
        return Fail(kErrSeekFailed, firstError.Empty() ? "The seek failed." : firstError.message);
    }
    return kOk;
}

// Some demuxers (MPEG program streams) land a good way after an accurate
// target. Approaching from a second earlier with frame steps fixes that.
void GstMediaDevice::Impl::CorrectLanding(int64_t target) {
    const int64_t frameNs = state.FrameNs();
    int64_t shown = pipeline.Output()->ShownTime();
    if (shown < 0 || shown <= target + frameNs / 2) {
        return;
    }
    if (SeekPaused(std::max<int64_t>(0, target - GST_SECOND)) != kOk) {
        return;
    }
    shown = pipeline.Output()->ShownTime();
    if (shown >= 0 && shown + frameNs / 2 < target) {
        StepForward(static_cast<int32_t>((target - shown + frameNs / 2) / frameNs));
    }
}

DeviceResult GstMediaDevice::Impl::StepForward(int32_t n) {
    GstElement* vsink = pipeline.Output()->Sink();
    if (!gst_element_send_event(
            pipeline.Element(),
            gst_event_new_step(GST_FORMAT_BUFFERS, static_cast<guint64>(n), 1.0, TRUE, FALSE))) {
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
    gst_element_get_state(pipeline.Element(), nullptr, nullptr, kCommandTimeout);
    return kOk;
}

DeviceResult GstMediaDevice::Impl::Step(int32_t n) {
    if (!open) {
        return kErrNotOpen;
    }
    if (!hasVideo) {
        return Fail(kErrNoPicture, "The media has no picture to step through.");
    }
    if (pipeline.Element() == nullptr) {
        return Refuse(kErrStateChange, "The sound output stopped answering; open the file again.");
    }
    if (n == 0) {
        return kOk;
    }
    if (DeviceResult r = Halt(MediaMode::Stopped); r != kOk) {
        return r;
    }
    const int64_t frameNs = state.FrameNs();
    int64_t shown = pipeline.Output()->ShownTime();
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
    int64_t now = pipeline.Output()->ShownTime();
    if (now < 0) {
        now = shown + static_cast<int64_t>(n) * frameNs;
    }
    state.SetStepped(true);
    state.StopAt(std::min<int64_t>(now, state.LengthNs()));
    return r;
}

DeviceResult GstMediaDevice::Impl::SeekToEnd() {
    if (!open) {
        return kErrNotOpen;
    }
    const int64_t length = QueryLength();
    // Show the last picture; the end value itself is set here, since
    // positions right after a seek to the very end are unreliable.
    const int64_t lastFrame = hasVideo ? std::max<int64_t>(0, length - state.FrameNs()) : length;
    DeviceResult r = DoSeek(lastFrame, false);
    state.PlaceAtEnd(length);
    return r == kErrSeekFailed ? kOk : r;
}

// The sink prerolled afresh at a seek within the handler that runs now:
// a Play that follows in the same handler (the seek bar's seek and play)
// finds no lag to undo. Any event in between counts as time gone by. An
// open is fresh only when its length came at once, as reading it can take
// a while.
void GstMediaDevice::Impl::MarkSoundFresh() {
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
DeviceResult GstMediaDevice::Impl::FreshSound() {
    if (!HasSound(pipeline.Element())) {
        return kOk;
    }
    GstElement* got = nullptr;
    g_object_get(pipeline.Element(), "audio-sink", &got, nullptr);
    const ElementPtr sink(got);
    if (!sink) {
        return kOk;
    }
    const bool done = pipeline.StateOnHelper(GST_STATE_READY, sink.get());
    if (done) {
        gst_element_sync_state_with_parent(sink.get());
    }
    if (!done) {
        pipeline.Abandon();
        return Fail(kErrStateChange, "The sound output stopped answering.");
    }
    return kOk;
}

} // namespace vidora::media
