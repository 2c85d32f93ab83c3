// The picture's turn, all in one place: which surface it goes to, at which
// rectangle, and the paused picture decoded again when the size changes.

#include "media/gst/GstMediaDeviceImpl.h"

namespace vidora::media {

DeviceResult GstMediaDevice::Impl::SetWindow(toolkit::PictureSurface* s) {
    if (open && !hasVideo && s != nullptr) {
        return Fail(kErrNoPicture, "The media has no picture to show.");
    }
    toolkit::PictureSurface* old = surface;
    if (pipeline.Output() != nullptr) {
        pipeline.Output()->Unbind();
    }
    if (old != nullptr && old != s) {
        old->Clear();
    }
    surface = s;
    if (open && hasVideo && s != nullptr) {
        s->SetPictureRect(display.Left, display.Top, display.Width, display.Height);
        ShowOn(s);
    }
    return kOk;
}

// The opened media's picture at its natural size, on the surface there is.
void GstMediaDevice::Impl::ShowOpenedPicture() {
    display = natural;
    if (hasVideo && surface != nullptr) {
        surface->SetPictureRect(display.Left, display.Top, display.Width, display.Height);
        ShowOn(surface);
    }
    // The preroll already came at the natural size.
    ApplyPictureSize(false);
}

// The media is closing: no picture goes anywhere, and the surface shows none.
void GstMediaDevice::Impl::TakePictureAway() {
    if (pipeline.Output() != nullptr) {
        pipeline.Output()->Unbind();
    }
    if (surface != nullptr) {
        surface->Clear();
    }
}

// UI thread: from now on the picture goes to `s`, which has its rectangle.
void GstMediaDevice::Impl::ShowOn(toolkit::PictureSurface* s) {
    if (pipeline.Output() != nullptr) {
        pipeline.Output()->ShowOn(s, Redrawer());
    }
}

std::function<void()> GstMediaDevice::Impl::Redrawer() {
    std::weak_ptr<Impl> weak = weak_from_this();
    return [weak] {
        if (auto self = weak.lock(); self && self->pipeline.Output() != nullptr && self->open) {
            self->pipeline.Output()->Redraw();
        }
    };
}

// UI thread. An output that scales on the way to the screen has the
// paused picture at the old size: there is no next frame that would show
// the new one, so the one on screen is decoded again, once the layout
// has settled.
void GstMediaDevice::Impl::ApplyPictureSize(bool redecode) {
    if (!open || !hasVideo || pipeline.Output() == nullptr ||
        !pipeline.Output()->Scale(display.Width, display.Height)) {
        return;
    }
    if (!redecode || Playing() || state.AtEnd() || redecodePosted) {
        return;
    }
    redecodePosted = true;
    std::weak_ptr<Impl> weak = weak_from_this();
    dispatcher.Post([weak] {
        if (auto self = weak.lock()) {
            self->Redecode();
        }
    });
}

void GstMediaDevice::Impl::Redecode() {
    redecodePosted = false;
    const int64_t shown = pipeline.Output() != nullptr ? pipeline.Output()->ShownTime() : -1;
    if (!open || Playing() || state.AtEnd() || pipeline.Element() == nullptr || shown < 0) {
        return;
    }
    SeekAndWait(shown);
    DrainBus();
}

// The natural size, as the picture path shows it.
DisplayRect GstMediaDevice::Impl::ShownSize(const GstVideoInfo& decoded) const {
    return pipeline.Output()->ShownSize(decoded);
}

DeviceResult GstMediaDevice::Impl::GetDisplayRect(DisplayRect& rect) {
    if (!open) {
        return kErrNotOpen;
    }
    if (!hasVideo) {
        return Fail(kErrNoPicture, "The media has no picture.");
    }
    rect = display;
    return kOk;
}

DeviceResult GstMediaDevice::Impl::SetDisplayRect(const DisplayRect& rect) {
    if (!open) {
        return kErrNotOpen;
    }
    if (!hasVideo) {
        return Fail(kErrNoPicture, "The media has no picture.");
    }
    if (rect.Width < 0 || rect.Height < 0) {
        return Fail(kErrBadArgument, "A picture cannot have a negative size.");
    }
    display = rect;
    if (surface != nullptr) {
        surface->SetPictureRect(rect.Left, rect.Top, rect.Width, rect.Height);
    }
    ApplyPictureSize();
    return kOk;
}

} // namespace vidora::media
