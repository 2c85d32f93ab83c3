#pragma once

#include "toolkit/Dispatcher.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vidora::test {

// A Dispatcher without an event loop: posted jobs wait in a queue until the
// test pumps it on its own (the "UI") thread.
class QueueDispatcher : public toolkit::Dispatcher {
public:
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
        for (;;) {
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
};

} // namespace vidora::test
