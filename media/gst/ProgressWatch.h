#pragma once

// Tells a slow pipeline from a hung one, for the waits that give up on it.
//
// A sound server that stopped answering leaves every thread of the process
// asleep: nothing is posted and no CPU is spent. A machine whose every core
// is busy leaves the same pipeline working, only slowly: its threads get CPU
// time now and then, its elements post their state changes as they get
// there, and its reads of the file wait for a disk that others keep busy. So
// a wait is given up only after it has seen no sign of any of these for its
// quiet bound, and in any case at its limit.
//
// Threads: used by one thread, the one that waits.

#include <chrono>

namespace vidora::media {

class ProgressWatch {
public:
    using Clock = std::chrono::steady_clock;

    // `quiet`: how long a wait goes on without progress; `limit`: how long
    // it goes on at most (not less than `quiet`).
    ProgressWatch(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

    // Progress seen by the waiter itself: a message of the pipeline.
    void Note();

    // Whether waiting on makes sense. Looks at the CPU time of the process
    // and of its running children (the decoding process) since the last call, which counts as
    // progress when the process's threads spent a share of it that an idle process does not, and at
    // its threads, one of which waiting for the disk counts as well.
    bool Going();

    // How long to wait before asking again.
    std::chrono::milliseconds Slice() const;

    // How long the wait has gone on.
    std::chrono::milliseconds Elapsed() const;

private:
    static std::chrono::nanoseconds CpuTime();

    std::chrono::milliseconds quiet_;
    std::chrono::milliseconds limit_;
    Clock::time_point start_;
    Clock::time_point lastProgress_;
    Clock::time_point lastCheck_;
    std::chrono::nanoseconds lastCpu_;
};

} // namespace vidora::media
