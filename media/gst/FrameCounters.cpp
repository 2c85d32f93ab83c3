#include "media/gst/FrameCounters.h"

namespace vidora::media {

namespace {

// GStreamer's own monotonic clock, in nanoseconds.
int64_t NowNs() {
    return static_cast<int64_t>(gst_util_get_timestamp());
}

// Frames the sink threw away because they came too late, by its own
// statistics.
uint64_t ReadDropped(GstElement* sink) {
    if (sink == nullptr) {
        return 0;
    }
    GstStructure* stats = nullptr;
    g_object_get(sink, "stats", &stats, nullptr);
    guint64 dropped = 0;
    if (stats != nullptr) {
        gst_structure_get_uint64(stats, "dropped", &dropped);
        gst_structure_free(stats);
    }
    return dropped;
}

} // namespace

void FrameCounters::Restart() {
    openStartNs = NowNs();
    firstFrameNs = -1;
    presented = 0;
}

void FrameCounters::Forget() {
    shownTime = -1;
    lastPts = -1;
}

// What the sink was given: the stream time of the picture now on screen, a
// count of distinct pictures, and when the first came.
void FrameCounters::NoteShown(GstBuffer* buffer, const GstSegment* segment) {
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        guint64 streamTime =
            segment != nullptr ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts) : pts;
        if (GST_CLOCK_TIME_IS_VALID(streamTime)) {
            shownTime.store(static_cast<int64_t>(streamTime));
        }
    }
    // The prerolled picture is rendered again when playback starts; count it once.
    const int64_t ptsValue = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<int64_t>(pts) : -2;
    if (lastPts.exchange(ptsValue) != ptsValue || ptsValue == -2) {
        presented.fetch_add(1);
    }
    int64_t none = -1;
    firstFrameNs.compare_exchange_strong(none, NowNs() - openStartNs.load());
}

void FrameCounters::DropsFromNow(GstElement* sink) {
    droppedBase = ReadDropped(sink);
}

PlaybackStats FrameCounters::Read(GstElement* sink) const {
    const uint64_t dropped = ReadDropped(sink);
    const int64_t firstNs = firstFrameNs.load();
    return {presented.load(), dropped >= droppedBase ? dropped - droppedBase : dropped,
            firstNs < 0 ? -1 : firstNs / 1000000};
}

} // namespace vidora::media
