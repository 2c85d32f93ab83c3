#pragma once

#include "media/gst/PlaybackStats.h"

#include <gst/gst.h>

#include <atomic>
#include <cstdint>

namespace vidora::media {

// What one picture output was given since its open started. Each output
// keeps its own, so that a path given up with its pipeline never counts into
// the one that follows.
//
// Threads: the streaming thread that hands pictures to the sink counts; the
// UI thread restarts the counters and reads them.
struct FrameCounters {
    // UI thread, at the start of an open.
    void Restart();
    // UI thread: no picture stands shown any more.
    void Forget();
    // Streaming thread: the sink was given `buffer`, of the segment
    // `segment` (nullptr when none is known).
    void NoteShown(GstBuffer* buffer, const GstSegment* segment);
    // UI thread: the frames `sink` drops count from now on.
    void DropsFromNow(GstElement* sink);
    // UI thread.
    PlaybackStats Read(GstElement* sink) const;

    // Atomic: counted by the streaming threads, read and reset by the UI
    // thread (which alone writes `openStartNs`).
    std::atomic<uint64_t> presented{0};
    std::atomic<int64_t> openStartNs{0};
    std::atomic<int64_t> firstFrameNs{-1};
    // Stream time of the picture shown last, -1 when none.
    std::atomic<int64_t> shownTime{-1};
    std::atomic<int64_t> lastPts{-1};
    // UI thread only: what the sink had dropped when the open settled.
    uint64_t droppedBase = 0;
};

} // namespace vidora::media
