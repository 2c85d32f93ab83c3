// Play, pause and stop, and the one answer to whether the media plays.

#include "media/gst/GstMediaDeviceImpl.h"
#include "media/gst/StreamInfo.h"

namespace vidora::media {

// Playing is the mode the playback state holds, and nothing else says it:
// Play sets it, and every halt, seek, step, end, failure and close leaves
// it. The pipeline's own state is only ever commanded, never read back for
// this: its changes finish asynchronously, a sound server that hangs can
// leave one half-way, and a pipeline given up has none the device may ask.
// The end keeps the mode it came with (see PlaybackState::HaltAs), so a
// caller that must know whether frames still come checks the end as well.
bool GstMediaDevice::Impl::Playing() const {
    return state.Mode() == MediaMode::Playing;
}

// Whether a command can reach a pipeline: none is open, or the one there
// was given up when the sound output stopped answering.
DeviceResult GstMediaDevice::Impl::CheckPipeline() {
    if (!open) {
        return kErrNotOpen;
    }
    if (pipeline.Element() == nullptr) {
        return Refuse(kErrStateChange, "The sound output stopped answering; open the file again.");
    }
    return kOk;
}

DeviceResult GstMediaDevice::Impl::Play(bool fromPause) {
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
        !soundFresh && HasSound(pipeline.Element())) {
        from = state.LastPositionNs();
    }
    if (from >= 0) {
        if (DeviceResult r = DoSeek(from, false); r != kOk) {
            return r;
        }
    }
    AbortNotify(NotifyResult::Superseded);
    if (gst_element_set_state(pipeline.Element(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        DrainBus();
        return Fail(kErrStateChange,
                    firstError.Empty() ? "The pipeline refused to play." : firstError.message);
    }
    state.SetMode(MediaMode::Playing);
    notifyPending = true;
    StartStallWatch();
    return kOk;
}

// Leaves the pipeline paused and the device in `newMode` at the current
// position.
DeviceResult GstMediaDevice::Impl::Halt(MediaMode newMode) {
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
    return kOk;
}

// Pauses a playing pipeline. Pausing waits for the sound output, and a
// sound server that stopped answering keeps it waiting for good: so the
// change runs off the UI thread, bounded, and the pipeline is given up
// when it does not finish. Then the media has ended where it was, and
// false comes back.
bool GstMediaDevice::Impl::PausePlaying() {
    if (pipeline.StateOnHelper(GST_STATE_PAUSED)) {
        return gst_element_get_state(pipeline.Element(), nullptr, nullptr, kCommandTimeout) !=
               GST_STATE_CHANGE_FAILURE;
    }
    LogFailure(currentFile, "pause timed out",
               "no progress toward pausing for " + Lasting(kTeardownTimeout) +
                   "; the pipeline is given up" + Waiting(PendingSinks(pipeline.Element())),
               firstError);
    pipeline.Abandon();
    texts[kErrPlaybackFailed] = "The sound output stopped answering.";
    state.FailAt(state.LastPositionNs());
    return false;
}

DeviceResult GstMediaDevice::Impl::GetMode(MediaMode& out) {
    out = open ? state.Mode() : MediaMode::NotReady;
    return kOk;
}

} // namespace vidora::media
