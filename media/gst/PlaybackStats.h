#pragma once

#include <cstdint>

namespace vidora::media {

// What the picture path counted since the last Open, for benchmarks.
struct PlaybackStats {
    uint64_t framesPresented = 0;
    // Frames the video sink threw away because they came too late.
    uint64_t framesDropped = 0;
    // Milliseconds from the start of Open to the first picture handed to a
    // surface (or decoded, when no surface is bound); -1 before that.
    int64_t timeToFirstFrameMs = -1;
};

} // namespace vidora::media
