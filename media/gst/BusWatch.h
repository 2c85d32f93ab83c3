#pragma once

// Hands a pipeline's bus over to the UI thread.
//
// Threads:
// - GStreamer calls the sync handler on whichever thread posts a message
//   (streaming threads, the state-change helpers, the UI thread itself). It
//   only posts one drain job to the dispatcher, never touches the device, and
//   lets the message through to the bus's queue (GST_BUS_PASS).
// - `drain` runs on the UI thread, from the event loop; it pops and handles
//   what is queued. At most one drain job is waiting at a time: messages that
//   arrive while one waits are taken by that job.
// - Constructing and destroying the watch happen on the UI thread. After the
//   destructor the handler posts nothing more; a job posted before it still
//   runs, so `drain` must cope with the bus gone (it guards with a weak
//   reference to its owner and with the owner's own bus field).

#include "toolkit/Dispatcher.h"

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>

namespace vidora::media {

class BusWatch {
public:
    // `bus` must outlive the watch; the watch takes no reference of its own.
    BusWatch(GstBus* bus, toolkit::Dispatcher& dispatcher, std::function<void()> drain);
    ~BusWatch();

    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

private:
    // Shared by the handler (any thread) and the jobs it posts (UI thread):
    // the atomics are the only state both sides write.
    struct Shared {
        toolkit::Dispatcher* dispatcher = nullptr;
        std::function<void()> drain; // set once, before the handler is installed
        std::atomic<bool> drainPosted{false};
        std::atomic<bool> closed{false};
    };

    static GstBusSyncReply OnMessage(GstBus*, GstMessage*, gpointer data);

    GstBus* bus_;
    std::shared_ptr<Shared> shared_;
};

} // namespace vidora::media
