// The pipeline's bus on the UI thread: draining it, waiting on it for one
// message while handling all the others, what each message means for the
// open media, and the notification that ends a Play.

#include "media/gst/GstMediaDeviceImpl.h"

#include <algorithm>

namespace vidora::media {

// The drain the pipeline's bus watch posts. The owner expires with the
// device, so drains posted late do nothing.
std::function<void()> GstMediaDevice::Impl::Drainer() {
    return [owner = weak_from_this()] {
        if (auto self = owner.lock()) {
            self->DrainBus();
        }
    };
}

void GstMediaDevice::Impl::DrainBus() {
    if (pipeline.Bus() == nullptr) {
        return;
    }
    while (const MessagePtr msg{gst_bus_pop(pipeline.Bus())}) {
        HandleMessage(msg.get());
    }
}

// Pops messages for up to `timeout`, handling each, until `want` accepts
// one. Returns that message, or none on timeout.
MessagePtr GstMediaDevice::Impl::WaitFor(GstClockTime timeout, MessagePredicate want, void* arg) {
    const GstClockTime deadline = gst_util_get_timestamp() + timeout;
    while (pipeline.Bus() != nullptr) {
        const GstClockTime now = gst_util_get_timestamp();
        if (now >= deadline) {
            return nullptr;
        }
        MessagePtr msg(gst_bus_timed_pop(pipeline.Bus(), deadline - now));
        if (!msg) {
            return nullptr;
        }
        ++messagesSeen;
        HandleMessage(msg.get());
        if (want(msg.get(), arg)) {
            return msg;
        }
    }
    return nullptr;
}

void GstMediaDevice::Impl::HandleMessage(GstMessage* msg) {
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ERROR:
        OnError(msg);
        break;
    case GST_MESSAGE_EOS:
        OnEndOfStream(msg);
        break;
    case GST_MESSAGE_DURATION_CHANGED:
        OnDurationChanged();
        break;
    default:
        break;
    }
}

// The first error is the one a failed command reports; while playing,
// an error ends the play where it stood.
void GstMediaDevice::Impl::OnError(GstMessage* msg) {
    const GstErrorReport error = ParseError(msg);
    if (firstError.Empty()) {
        firstError = error;
    }
    if (open && state.Mode() == MediaMode::Playing) {
        texts[kErrPlaybackFailed] = firstError.message;
        LogFailure(currentFile, "playback failed", "GStreamer reported an error while playing",
                   firstError);
        pipeline.SetPipelineState(GST_STATE_PAUSED);
        state.FailAt(QueryPosition());
        PostNotify(NotifyResult::Failure);
    }
}

// The pipeline's own end of stream comes once every sink has ended.
void GstMediaDevice::Impl::OnEndOfStream(GstMessage* msg) {
    if (open && state.Mode() == MediaMode::Playing &&
        GST_MESSAGE_SRC(msg) == GST_OBJECT(pipeline.Element())) {
        EnterEnd();
        pipeline.SetPipelineState(GST_STATE_PAUSED);
        PostNotify(NotifyResult::Successful);
    }
}

// The message carries no duration; the pipeline is asked again.
void GstMediaDevice::Impl::OnDurationChanged() {
    QueryLength();
}

void GstMediaDevice::Impl::PostNotify(NotifyResult result) {
    notifyPending = false;
    std::weak_ptr<Impl> weak = weak_from_this();
    dispatcher.Post([weak, result] {
        if (auto self = weak.lock(); self && self->notify) {
            // Copy: the handler may replace itself.
            auto handler = self->notify;
            handler(result);
        }
    });
}

// A command that ends a Play early settles its notification.
void GstMediaDevice::Impl::AbortNotify(NotifyResult why) {
    if (notifyPending) {
        PostNotify(why);
    }
}

} // namespace vidora::media
