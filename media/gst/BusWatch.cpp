#include "media/gst/BusWatch.h"

#include <utility>

namespace vidora::media {

BusWatch::BusWatch(GstBus* bus, toolkit::Dispatcher& dispatcher, std::function<void()> drain)
    : bus_(bus), shared_(std::make_shared<Shared>()) {
    shared_->dispatcher = &dispatcher;
    shared_->drain = std::move(drain);
    gst_bus_set_sync_handler(bus_, OnMessage, new std::shared_ptr<Shared>(shared_),
                             [](gpointer p) { delete static_cast<std::shared_ptr<Shared>*>(p); });
}

BusWatch::~BusWatch() {
    shared_->closed = true;
    gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
}

GstBusSyncReply BusWatch::OnMessage(GstBus*, GstMessage*, gpointer data) {
    auto shared = *static_cast<std::shared_ptr<Shared>*>(data);
    if (!shared->closed.load() && !shared->drainPosted.exchange(true)) {
        shared->dispatcher->Post([shared] {
            shared->drainPosted = false;
            shared->drain();
        });
    }
    return GST_BUS_PASS;
}

} // namespace vidora::media
