#pragma once

#include "media/MediaDevice.h"
#include "media/gst/PlaybackStats.h"
#include "toolkit/PictureSurface.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace vidora::media {

// Where a pipeline puts its pictures out, and what it counted doing so. The
// device makes one with each pipeline and speaks to it alone.
//
// Threads: every member is for the UI thread. What an implementation shares
// with the streaming threads is written on it, and is kept alive by the
// pipeline's callbacks and probes, so that a pipeline given up by a hung
// teardown can never touch a destroyed output.
class PictureOutput {
public:
    virtual ~PictureOutput() = default;

    // Whether the sink takes the decoder's own format, with no converter of
    // playbin's in front of it.
    virtual bool TakesDecoderFormat() const = 0;
    // The element that puts the picture out, which posts the end of a step.
    // The output keeps the reference.
    virtual GstElement* Sink() const = 0;

    // At the start of an open: the counters start again, and the picture
    // comes at its own size.
    virtual void BeginOpen() = 0;
    // The open has prerolled: the frames dropped count from here.
    virtual void DropsFromNow() = 0;
    // The media is gone: no picture stands shown.
    virtual void Forget() = 0;

    // Stream time of the picture shown last; -1 when none.
    virtual int64_t ShownTime() const = 0;
    // A seek begins: the picture shown before it says nothing of where it
    // lands.
    virtual void ForgetShownTime() = 0;
    // After the preroll: the natural size of `decoded` as it is shown.
    virtual DisplayRect ShownSize(const GstVideoInfo& decoded) const = 0;

    // From now on the picture goes to `surface`, which has its rectangle;
    // `redraw` draws the picture on screen again.
    virtual void ShowOn(toolkit::PictureSurface* surface, std::function<void()> redraw) = 0;
    // The picture goes to no surface until the next ShowOn.
    virtual void Unbind() = 0;
    // The picture rectangle is `width` × `height` logical pixels. True when
    // the output scales to a new size for it, which a paused picture shows
    // only once it is decoded again.
    virtual bool Scale(int32_t width, int32_t height) = 0;
    // Draws the picture on screen again.
    virtual void Redraw() = 0;

    virtual PlaybackStats Stats() const = 0;
};

// The native window of `prepared` where it offers one and the elements for
// it are installed; otherwise frames handed to the bound surface. The new
// output is `playbin`'s video sink.
std::unique_ptr<PictureOutput> MakePictureOutput(GstElement* playbin,
                                                 toolkit::PictureSurface* prepared);

} // namespace vidora::media
