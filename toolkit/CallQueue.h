#pragma once

#include "toolkit/Dispatcher.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vidora::toolkit {

// Repeating calls on a clock that its owner moves: the owner asks when the
// next call is due and runs it when its clock gets there. Handles may outlive
// the queue and may be destroyed from inside their own call.
class CallQueue {
public:
    CallQueue();
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    std::unique_ptr<RepeatingCall> Add(int64_t now, int32_t periodMs, std::function<void()> fn);
    // When the earliest call is due; nothing when there is none.
    std::optional<int64_t> NextDue() const;
    // Runs the earliest call that is due at `now` or before and schedules its
    // next time; false when none is due.
    bool RunOne(int64_t now);

private:
    struct Entry {
        int64_t due = 0;
        int32_t period = 1;
        std::function<void()> fn;
    };
    struct State {
        std::map<uint64_t, Entry> entries;
        uint64_t nextId = 1;
    };
    class Handle;
    std::shared_ptr<State> state_;
};

} // namespace vidora::toolkit
