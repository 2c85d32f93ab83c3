#pragma once

#include "toolkit/CallQueue.h"
#include "toolkit/Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vidora::test {

// A Dispatcher without an event loop: posted jobs wait in a queue until the
// test pumps it on its own (the "UI") thread. Repeating calls run on a clock
// of milliseconds that follows real time while RunUntil or RunFor pumps, and
// that Advance moves on at once.
class QueueDispatcher : public toolkit::Dispatcher {
public:
    std::unique_ptr<toolkit::RepeatingCall> Repeat(int32_t periodMs,
                                                   std::function<void()> fn) override {
        return calls_.Add(now_, periodMs, std::move(fn));
    }

    int64_t Now() const { return now_; }

    // Moves the clock on by `ms`, running posted jobs and every repeating
    // call due on the way, in time order.
    void Advance(int64_t ms) {
        const int64_t target = now_ + ms;
        RunPending();
        while (const auto due = calls_.NextDue()) {
            if (*due > target) {
                break;
            }
            now_ = std::max(now_, *due);
            calls_.RunOne(now_);
            RunPending();
        }
        now_ = target;
    }

    void Post(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        posted_.notify_all();
    }

    // Runs the jobs queued so far (and any they post); returns how many ran.
    int RunPending() {
        int ran = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    return ran;
                }
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
            ++ran;
        }
    }

    // Pumps until `done` holds or `timeout` passes; returns `done()`.
    template <class Pred> bool RunUntil(Pred done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        auto last = std::chrono::steady_clock::now();
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            Advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
            last += std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
            RunPending();
            if (done()) {
                return true;
            }
            std::unique_lock lock(mutex_);
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            posted_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                            std::chrono::milliseconds(20)));
        }
    }

    // Pumps for `duration` regardless.
    void RunFor(std::chrono::milliseconds duration) {
        RunUntil([] { return false; }, duration);
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    toolkit::CallQueue calls_;
    int64_t now_ = 0;
};

} // namespace vidora::test
