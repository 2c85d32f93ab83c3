#include "media/gst/StateWorker.h"
#include "media/gst/GstHandles.h"
#include "tests/support/CriticalLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vidora::media {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Holds every element's NULL to READY change until opened: a sound server
// that stopped answering, as the worker sees it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void Wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

// Each state change an element went through, and on which thread (the
// kernel's id, which /proc shows while the thread lives).
struct Change {
    GstElement* element;
    GstStateChange transition;
    pid_t thread;
};
std::mutex changesMutex;
std::vector<Change> changes;

std::vector<Change> ChangesOf(GstElement* element) {
    std::lock_guard lock(changesMutex);
    std::vector<Change> of;
    for (const Change& c : changes) {
        if (c.element == element) {
            of.push_back(c);
        }
    }
    return of;
}

// An element that notes its changes and, given a gate, waits at it.
struct Noting {
    GstElement parent;
};
struct NotingClass {
    GstElementClass parent;
};
G_DEFINE_TYPE(Noting, noting, GST_TYPE_ELEMENT)

GstStateChangeReturn NotingChangeState(GstElement* element, GstStateChange transition) {
    {
        std::lock_guard lock(changesMutex);
        changes.push_back({element, transition, gettid()});
    }
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        if (auto* gate = static_cast<Gate*>(g_object_get_data(G_OBJECT(element), "gate"))) {
            gate->Wait();
        }
    }
    return GST_ELEMENT_CLASS(noting_parent_class)->change_state(element, transition);
}

void noting_class_init(NotingClass* klass) {
    GST_ELEMENT_CLASS(klass)->change_state = NotingChangeState;
}
void noting_init(Noting*) {}

// A pipeline of one noting element, held at `gate` when one is given.
struct Pipeline {
    explicit Pipeline(Gate* gate = nullptr)
        : pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)))),
          element(GST_ELEMENT(g_object_new(noting_get_type(), nullptr))) {
        g_object_set_data(G_OBJECT(element), "gate", gate);
        gst_bin_add(GST_BIN(pipeline.get()), element);
    }
    GstState State() const {
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(pipeline.get(), &state, nullptr, 0);
        return state;
    }
    ElementPtr pipeline;
    GstElement* element; // owned by the pipeline
};

bool Alive(pid_t thread) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(thread));
}

// Whether `done` holds within `timeout`, looking every few milliseconds.
template <typename F> bool Within(std::chrono::milliseconds timeout, F done) {
    const auto until = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class StateWorkerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        test::CriticalLog::Get().Take();
    }
    void TearDown() override {
        for (const auto& m : test::CriticalLog::Get().Take()) {
            ADD_FAILURE() << "GLib critical: " << m;
        }
    }
    // Generous: these changes are quick, the machine may not be.
    static constexpr std::chrono::milliseconds kBound = 20s;
};

// Many changes, one thread: the same worker runs every job, and the
// destructor ends it.
TEST_F(StateWorkerTest, OneWorkerRunsEveryChangeAndEndsWithIt) {
    Pipeline p;
    {
        StateWorker worker;
        for (int i = 0; i < 100; ++i) {
            const GstState state = i % 2 == 0 ? GST_STATE_READY : GST_STATE_NULL;
            ASSERT_TRUE(worker.Change(p.pipeline.get(), p.pipeline.get(), state, kBound)) << i;
            ASSERT_EQ(p.State(), state) << i;
        }
    }
    const std::vector<Change> seen = ChangesOf(p.element);
    EXPECT_EQ(seen.size(), 100u);
    std::set<pid_t> threads;
    for (const Change& c : seen) {
        threads.insert(c.thread);
    }
    ASSERT_EQ(threads.size(), 1u) << "the changes ran on more than one thread";
    const pid_t thread = *threads.begin();
    EXPECT_NE(thread, gettid());
    EXPECT_TRUE(Within(5s, [&] { return !Alive(thread); })) << "the worker outlived its end";
}

// A change that hangs is given up when its bound runs out; the next
// pipeline's changes run at once on a fresh worker, the end of the worker
// does not wait for the hung one, and that one takes its pipeline down and
// ends once the change comes back.
TEST_F(StateWorkerTest, AHungChangeIsGivenUpAndTheNextPipelineStillChanges) {
    Gate gate;
    Pipeline hung(&gate);
    Pipeline next;
    auto worker = std::make_unique<StateWorker>();
    // A worker already running before the hang.
    ASSERT_TRUE(worker->Change(next.pipeline.get(), next.pipeline.get(), GST_STATE_READY, kBound));
    ASSERT_TRUE(worker->Change(next.pipeline.get(), next.pipeline.get(), GST_STATE_NULL, kBound));
    const pid_t first = ChangesOf(next.element).back().thread;

    const auto start = Clock::now();
    EXPECT_FALSE(worker->Change(hung.pipeline.get(), hung.pipeline.get(), GST_STATE_READY, 200ms));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s) << "the bound did not hold";
    ASSERT_EQ(ChangesOf(hung.element).size(), 1u);
    EXPECT_EQ(ChangesOf(hung.element)[0].thread, first) << "the job ran where it was not queued";

    ASSERT_TRUE(worker->Change(next.pipeline.get(), next.pipeline.get(), GST_STATE_READY, kBound))
        << "the next job queued behind the hung one";
    EXPECT_EQ(next.State(), GST_STATE_READY);
    const pid_t fresh = ChangesOf(next.element).back().thread;
    EXPECT_NE(fresh, first);
    ASSERT_TRUE(worker->Change(next.pipeline.get(), next.pipeline.get(), GST_STATE_NULL, kBound));
    EXPECT_EQ(ChangesOf(next.element).back().thread, fresh) << "a worker for every job";

    auto ending = std::async(std::launch::async, [&] { worker.reset(); });
    EXPECT_EQ(ending.wait_for(10s), std::future_status::ready)
        << "the destructor waits for the hung worker";
    EXPECT_TRUE(Alive(first));
    EXPECT_EQ(hung.State(), GST_STATE_NULL) << "the hung change came back by itself";

    gate.Open();
    ending.wait();
    EXPECT_TRUE(Within(10s, [&] { return !Alive(first) && !Alive(fresh); }))
        << "a worker never ended";
    const std::vector<Change> after = ChangesOf(hung.element);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].transition, GST_STATE_CHANGE_READY_TO_NULL)
        << "the given-up pipeline was left running";
    EXPECT_EQ(after[1].thread, first);
    EXPECT_EQ(hung.State(), GST_STATE_NULL);
}

} // namespace
} // namespace vidora::media
