#include "media/gst/CountingOutput.h"

#include "media/gst/PictureGeometry.h"
#include "media/gst/Playbin.h"

namespace vidora::media {

void CountingOutput::DropsFromNow() {
    counters_->DropsFromNow(sink_.get());
}

int64_t CountingOutput::ShownTime() const {
    return counters_->shownTime.load();
}

void CountingOutput::ForgetShownTime() {
    counters_->shownTime = -1;
}

DisplayRect CountingOutput::ShownSize(const GstVideoInfo& decoded) const {
    return {0, 0, DisplayWidth(decoded.width, decoded.par_n, decoded.par_d), decoded.height};
}

PlaybackStats CountingOutput::Stats() const {
    return counters_->Read(sink_.get());
}

} // namespace vidora::media
