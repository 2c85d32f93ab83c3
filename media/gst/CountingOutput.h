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
    // The natural size: the picture as it is shown, after the turn upright
    // (whose output the preroll has settled by now) and with square pixels.
    DisplayRect ShownSize(const GstVideoInfo& decoded) const final;
    PlaybackStats Stats() const final;

protected:
    CountingOutput() = default;

    // A turn for the path to take in (floating), of which `turn_` keeps a
    // reference; nullptr when the element is missing.
    GstElement* MakeTurn();

    // Counted by the streaming threads that hand pictures to the sink, and
    // kept alive by the pipeline's callbacks and probes until it releases
    // them; see FrameCounters.
    const std::shared_ptr<FrameCounters> counters_ = std::make_shared<FrameCounters>();
    // The element that puts the picture out.
    ElementPtr sink_;

private:
    // The element that turns pictures upright; its output is what is shown.
    ElementPtr turn_;
};

} // namespace vidora::media
