#pragma once

#include "media/gst/FrameCounters.h"
#include "media/gst/GstHandles.h"
#include "media/gst/PictureOutput.h"

#include <memory>

namespace vidora::media {

// What both picture outputs have alike: a sink, the element before it that
// turns pictures upright, and counters of what reached the sink. UI thread
// only, but for what `counters_` says.
class CountingOutput : public PictureOutput {
public:
    GstElement* Sink() const final { return sink_.get(); }
    void DropsFromNow() final;
    int64_t ShownTime() const final;
    void ForgetShownTime() final;
    // The natural size: the picture as it is shown, with square pixels
    // (the decoding process has turned it upright already).
    DisplayRect ShownSize(const GstVideoInfo& decoded) const final;
    PlaybackStats Stats() const final;

protected:
    CountingOutput() = default;

    // Counted by the streaming threads that hand pictures to the sink, and
    // kept alive by the pipeline's callbacks and probes until it releases
    // them; see FrameCounters.
    const std::shared_ptr<FrameCounters> counters_ = std::make_shared<FrameCounters>();
    // The element that puts the picture out.
    ElementPtr sink_;
};

} // namespace vidora::media
