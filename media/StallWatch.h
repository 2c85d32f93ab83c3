#pragma once

#include <cstdint>

namespace vidora::media {

// Tells a stream that has stopped moving from one that has not begun to.
// While the media plays, it is given the position at a steady rate and
// reports a stall once the position, having moved since the start, has stood
// still for the limit. Until the position first moves the output may still be
// getting ready (a sound server waking up, a sink filling its buffer, a slow
// disk): a slow start is not a stall, however long it takes.
class StallWatch {
public:
    explicit StallWatch(int64_t limitMs) : limitMs_(limitMs) {}

    // Playing starts (again) from `positionNs`.
    void Start(int64_t nowMs, int64_t positionNs) {
        last_ = positionNs;
        since_ = nowMs;
        moved_ = false;
    }

    // A position read at `nowMs`; a negative one means the stream gave none.
    // True when the stream has stalled.
    bool Stalled(int64_t nowMs, int64_t positionNs) {
        if (positionNs >= 0 && positionNs != last_) {
            moved_ = true;
            last_ = positionNs;
            since_ = nowMs;
            return false;
        }
        return moved_ && nowMs - since_ >= limitMs_;
    }

    bool Started() const { return moved_; }

private:
    int64_t limitMs_;
    int64_t last_ = -1;
    int64_t since_ = 0;
    bool moved_ = false;
};

} // namespace vidora::media
