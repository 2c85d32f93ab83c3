#include "toolkit/CallQueue.h"

#include <algorithm>

namespace vidora::toolkit {

class CallQueue::Handle : public RepeatingCall {
public:
    Handle(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
    ~Handle() override {
        if (auto state = state_.lock()) {
            state->entries.erase(id_);
        }
    }

private:
    std::weak_ptr<State> state_;
    uint64_t id_;
};

CallQueue::CallQueue() : state_(std::make_shared<State>()) {}
CallQueue::~CallQueue() = default;

std::unique_ptr<RepeatingCall> CallQueue::Add(int64_t now, int32_t periodMs,
                                              std::function<void()> fn) {
    const int32_t period = std::max<int32_t>(periodMs, 1);
    const uint64_t id = state_->nextId++;
    state_->entries[id] = Entry{now + period, period, std::move(fn)};
    return std::make_unique<Handle>(state_, id);
}

std::optional<int64_t> CallQueue::NextDue() const {
    std::optional<int64_t> next;
    for (const auto& [id, entry] : state_->entries) {
        if (!next || entry.due < *next) {
            next = entry.due;
        }
    }
    return next;
}

bool CallQueue::RunOne(int64_t now) {
    auto best = state_->entries.end();
    for (auto it = state_->entries.begin(); it != state_->entries.end(); ++it) {
        if (it->second.due <= now &&
            (best == state_->entries.end() || it->second.due < best->second.due)) {
            best = it;
        }
    }
    if (best == state_->entries.end()) {
        return false;
    }
    best->second.due += best->second.period;
    // A copy: the call may destroy its own handle.
    auto fn = best->second.fn;
    fn();
    return true;
}

} // namespace vidora::toolkit
