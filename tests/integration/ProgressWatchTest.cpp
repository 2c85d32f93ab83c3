#include "media/gst/ProgressWatch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vidora::media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Asks the watch as a waiter does, slice by slice, until it gives up or
// `most` has passed; returns how long it kept going.
Clock::duration WaitOut(ProgressWatch& watch, Clock::duration most) {
    const auto start = Clock::now();
    while (Clock::now() - start < most) {
        std::this_thread::sleep_for(watch.Slice());
        if (!watch.Going()) {
            break;
        }
    }
    return Clock::now() - start;
}

// A process whose threads all sleep, as they do on a sound server that does
// not answer, is given up at the quiet bound.
TEST(ProgressWatch, AnIdleProcessIsGivenUpAtTheQuietBound) {
    ProgressWatch watch(600ms, 10s);
    const auto took = WaitOut(watch, 10s);
    EXPECT_GE(took, 600ms);
    EXPECT_LT(took, 3s);
}

// The decoding process does the file's work in a child of its own: while
// this process only waits, the child's CPU keeps the wait going, and once
// the child is gone the quiet bound applies again.
TEST(ProgressWatch, AWorkingChildKeepsTheWaitGoing) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto until = Clock::now() + 20s;
        volatile unsigned long n = 0;
        while (Clock::now() < until) {
            n = n + 1;
        }
        _exit(0);
    }
    ProgressWatch watch(500ms, 2500ms);
    const auto took = WaitOut(watch, 10s);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 6s);
}

// A thread that works, however slowly a busy machine lets it, keeps the
// wait going to the limit; and a message seen by the waiter counts too.
TEST(ProgressWatch, WorkKeepsTheWaitGoingToTheLimit) {
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        volatile unsigned long n = 0;
        while (!stop.load()) {
            n = n + 1;
        }
    });
    ProgressWatch watch(500ms, 2500ms);
    const auto took = WaitOut(watch, 10s);
    stop = true;
    worker.join();
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 6s);

    ProgressWatch noted(500ms, 2s);
    const auto start = Clock::now();
    bool going = true;
    while (going && Clock::now() - start < 5s) {
        std::this_thread::sleep_for(noted.Slice());
        noted.Note();
        going = noted.Going();
    }
    EXPECT_GE(Clock::now() - start, 2s);
}

} // namespace
} // namespace vidora::media
