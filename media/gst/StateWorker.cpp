#include "media/gst/StateWorker.h"

#include "media/gst/GstHandles.h"
#include "media/gst/ProgressWatch.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace vidora::media {

namespace {

// How long the worker lets an asynchronous change settle before it calls the
// job done; the owner's bound covers the whole job.
constexpr GstClockTime kSettle = 2 * GST_SECOND;

ElementPtr Ref(GstElement* element) {
    return ElementPtr(GST_ELEMENT(gst_object_ref(element)));
}

} // namespace

// Shared by the owner and one worker thread; every field under `mutex`.
struct StateWorker::Lane {
    struct Job {
        ElementPtr pipeline;
        ElementPtr element;
        GstState state = GST_STATE_VOID_PENDING;
    };

    std::mutex mutex;
    // The worker waits on `wake` for a job or for `quit`; the owner waits on
    // `finished` for `done`.
    std::condition_variable wake;
    std::condition_variable finished;
    std::optional<Job> job;
    bool done = false;
    // The owner stopped waiting: this worker and its job are left to
    // themselves.
    bool givenUp = false;
    bool quit = false;
};

StateWorker::~StateWorker() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(lane_->mutex);
        lane_->quit = true;
    }
    lane_->wake.notify_one();
    thread_.join();
}

bool StateWorker::Change(GstElement* pipeline, GstElement* element, GstState state,
                         std::chrono::milliseconds bound, std::chrono::milliseconds limit) {
    if (!thread_.joinable()) {
        lane_ = std::make_shared<Lane>();
        thread_ = std::thread(Run, lane_);
    }
    {
        std::unique_lock lock(lane_->mutex);
        lane_->job = Lane::Job{Ref(pipeline), Ref(element), state};
        lane_->done = false;
        lane_->wake.notify_one();
        ProgressWatch progress(bound, limit);
        do {
            if (lane_->finished.wait_for(lock, progress.Slice(), [this] { return lane_->done; })) {
                return true;
            }
        } while (progress.Going());
        // A job not even begun yet is given up as well: the worker still
        // runs it, and then takes the pipeline down.
        lane_->givenUp = true;
    }
    thread_.detach();
    lane_.reset();
    return false;
}

void StateWorker::Run(std::shared_ptr<Lane> lane) {
    std::unique_lock lock(lane->mutex);
    for (;;) {
        lane->wake.wait(lock, [&] { return lane->job.has_value() || lane->quit; });
        if (!lane->job) {
            return;
        }
        Lane::Job job = std::move(*lane->job);
        lane->job.reset();
        lock.unlock();
        gst_element_set_state(job.element.get(), job.state);
        gst_element_get_state(job.element.get(), nullptr, nullptr, kSettle);
        lock.lock();
        if (lane->givenUp) {
            lock.unlock();
            // Nobody else will take it down: a pipeline must not be freed
            // while it runs.
            if (job.state != GST_STATE_NULL || job.element != job.pipeline) {
                gst_element_set_state(job.pipeline.get(), GST_STATE_NULL);
            }
            return;
        }
        // Let go while the owner still waits and holds its own references,
        // so the last unref of a pipeline never happens here.
        job = {};
        lane->done = true;
        lane->finished.notify_one();
    }
}

} // namespace vidora::media
