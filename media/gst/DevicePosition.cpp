// Where the media stands and how long it is, asked of the pipeline and kept
// in the playback state; and the watch that ends a play whose position
// stops moving.

#include "media/gst/GstMediaDeviceImpl.h"

namespace vidora::media {

namespace {

// How often the stall watch looks, on the UI thread's clock.
constexpr int32_t kWatchPeriodMs = 500;

} // namespace

int64_t GstMediaDevice::Impl::QueryLength() {
    if (state.LengthScanned()) {
        return state.LengthNs();
    }
    gint64 duration = -1;
    if (pipeline.Element() != nullptr) {
        gst_element_query_duration(pipeline.Element(), GST_FORMAT_TIME, &duration);
    }
    return state.NoteDuration(duration);
}

int64_t GstMediaDevice::Impl::QueryPosition() {
    gint64 pos = -1;
    if (!state.AtEnd() && pipeline.Element() != nullptr) {
        gst_element_query_position(pipeline.Element(), GST_FORMAT_TIME, &pos);
    }
    return state.NotePosition(pos);
}

// A scanned length stands for the duration; see PlaybackState::EnterEnd.
void GstMediaDevice::Impl::EnterEnd(bool clockRanOn) {
    gint64 pos = -1;
    gint64 duration = -1;
    gst_element_query_position(pipeline.Element(), GST_FORMAT_TIME, &pos);
    if (!state.LengthScanned()) {
        gst_element_query_duration(pipeline.Element(), GST_FORMAT_TIME, &duration);
    }
    state.EnterEnd(pos, duration, clockRanOn);
}

DeviceResult GstMediaDevice::Impl::GetPosition(int32_t& out) {
    if (!open) {
        return kErrNotOpen;
    }
    const bool playing = state.Mode() == MediaMode::Playing;
    out = state.ToUnit(playing ? QueryPosition() : state.PositionNs());
    // A next file may have come into sight since the open (a file dropped
    // into the playlist, another entry selected): the poll looks once a
    // second, well before the end of this one calls for it.
    if (playing) {
        KeepNextDecoderReady();
    }
    return kOk;
}

DeviceResult GstMediaDevice::Impl::GetLength(int32_t& out) {
    if (!open) {
        return kErrNotOpen;
    }
    out = state.ToUnit(state.AtEnd() ? state.EndNs() : QueryLength());
    return kOk;
}

void GstMediaDevice::Impl::CheckStall() {
    if (open && state.Mode() == MediaMode::Playing) {
        DrainBus();
    }
    if (!open || state.Mode() != MediaMode::Playing) {
        stallTimer.reset();
        return;
    }
    gint64 pos = -1;
    gst_element_query_position(pipeline.Element(), GST_FORMAT_TIME, &pos);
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
                   "the position stood still at " + std::to_string(at / GST_MSECOND) + " ms for " +
                       std::to_string(kStallLimitMs) + " ms",
                   firstError);
        state.FailAt(at);
        PostNotify(NotifyResult::Failure);
    }
}

void GstMediaDevice::Impl::StartStallWatch() {
    stallWatch.Start(watchMs, state.LastPositionNs());
    std::weak_ptr<Impl> weak = weak_from_this();
    stallTimer = dispatcher.Repeat(kWatchPeriodMs, [weak] {
        if (auto self = weak.lock()) {
            self->CheckStall();
        }
    });
}

} // namespace vidora::media
