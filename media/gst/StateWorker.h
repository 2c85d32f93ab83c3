#pragma once

// State changes that a sound server can hang, run off the UI thread on one
// worker thread and waited for a bounded time.
//
// Threads:
// - `Change` and the destructor are called by one thread, the owner's (the
//   UI thread), never at the same time. `Change` returns only when its job is
//   done or given up, so a worker has at most one job at a time.
// - The worker runs the state change on the references it was handed, and
//   touches nothing else; the job and the flags it shares with the owner are
//   under the lane's mutex.
// - A job that does not finish within its bound is given up together with
//   its worker: that thread keeps the job's references, takes the pipeline to
//   NULL once the change comes back (so it is never destroyed while running)
//   and then ends by itself, or hangs on with them. Nobody joins it. The next
//   `Change` starts a fresh worker, so no later job queues behind a hung one.
// - The destructor ends and joins the current worker, which is idle; a worker
//   given up is never waited for.

#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <thread>

namespace vidora::media {

class StateWorker {
public:
    StateWorker() = default;
    ~StateWorker();

    StateWorker(const StateWorker&) = delete;
    StateWorker& operator=(const StateWorker&) = delete;

    // Takes `element`, which is `pipeline` or one of its elements, to `state`
    // on the worker and waits for the change to settle: for `bound` without
    // a sign of progress, and while the process keeps working (a busy
    // machine, see ProgressWatch) up to `limit` (none: `bound`). True when it
    // did in time; false when the job and its worker were given up, and with
    // them the pipeline, which the caller must not use again. The caller
    // keeps its own references until this returns.
    bool Change(GstElement* pipeline, GstElement* element, GstState state,
                std::chrono::milliseconds bound, std::chrono::milliseconds limit = {});

private:
    struct Lane;
    static void Run(std::shared_ptr<Lane> lane);

    // Both empty until the first change, and again after a worker was given up.
    std::shared_ptr<Lane> lane_;
    std::thread thread_;
};

} // namespace vidora::media
