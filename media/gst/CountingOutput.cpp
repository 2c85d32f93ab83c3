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
    GstVideoInfo shown = decoded;
    if (turn_) {
        if (const PadPtr pad{gst_element_get_static_pad(turn_.get(), "src")}) {
            if (const CapsPtr caps{gst_pad_get_current_caps(pad.get())}) {
                GstVideoInfo turned;
                if (gst_video_info_from_caps(&turned, caps.get()) && turned.width > 0 &&
                    turned.height > 0) {
                    shown = turned;
                }
            }
        }
    }
    return {0, 0, DisplayWidth(shown.width, shown.par_n, shown.par_d), shown.height};
}

PlaybackStats CountingOutput::Stats() const {
    return counters_->Read(sink_.get());
}

GstElement* CountingOutput::MakeTurn() {
    GstElement* flip = MakeTurnElement();
    if (flip != nullptr) {
        turn_.reset(GST_ELEMENT(gst_object_ref(flip)));
    }
    return flip;
}

} // namespace vidora::media
