#include "media/gst/NativeWindowOutput.h"

#include "media/gst/FrameCounters.h"
#include "media/gst/PictureGeometry.h"
#include "media/gst/Playbin.h"
#include "media/gst/SizeFilter.h"

#include <gst/video/videooverlay.h>

#include <mutex>

namespace vidora::media {

// What the scaler's probe sees: the size to scale to. Kept alive by the
// probe until the pipeline releases it.
//
// Threads: the probe runs on a streaming thread; the output sets the size on
// the UI thread.
struct TargetSize {
    // Guards every field below.
    std::mutex mutex;
    // Under `mutex`: the size the scaler scales to; 0 × 0 for the picture's
    // own. The UI thread sets it, the scaler's probe reads it.
    int32_t width = 0;
    int32_t height = 0;
    // Physical pixels of the native window for each logical one. Written by
    // the UI thread only, under `mutex`; the UI thread may read it without.
    double pixelRatio = 1.0;
};

namespace {

// The largest picture side the native window path scales to. A layout can ask
// for a picture far wider than any screen (a very wide film scaled to the
// height); scaling a frame that size would cost more memory than playing it.
constexpr int32_t kMaxPictureSide = 8192;

// The sink draws by itself, and its pad tells which picture it was given.
GstPadProbeReturn OnNativeBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    const EventPtr event(gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0));
    const GstSegment* segment = nullptr;
    if (event) {
        gst_event_parse_segment(event.get(), &segment);
    }
    (*static_cast<std::shared_ptr<FrameCounters>*>(data))
        ->NoteShown(GST_PAD_PROBE_INFO_BUFFER(info), segment);
    return GST_PAD_PROBE_OK;
}

// Owned by the scaler's pad probe (streaming thread). `filter` is set once;
// its caps are set under the target's `mutex`, by the probe and by the UI
// thread.
struct SizeProbe {
    std::shared_ptr<TargetSize> target;
    GstElement* filter = nullptr;
};

// Until the layout asks for a size, the picture comes at its natural size:
// upright (the caps here are those after the turn) and as wide as its pixel
// aspect makes it, in the window's physical pixels. The first picture is
// already at that size, so the open needs no second decode.
GstPadProbeReturn OnScaleCaps(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstCaps* caps = CapsOf(info);
    GstVideoInfo video;
    if (caps == nullptr || !gst_video_info_from_caps(&video, caps)) {
        return GST_PAD_PROBE_OK;
    }
    auto* probe = static_cast<SizeProbe*>(data);
    std::lock_guard lock(probe->target->mutex);
    if (probe->target->width == 0) {
        const double ratio = probe->target->pixelRatio;
        SetPictureSize(probe->filter,
                       PhysicalPixels(DisplayWidth(video.width, video.par_n, video.par_d), ratio),
                       PhysicalPixels(video.height, ratio));
    }
    return GST_PAD_PROBE_OK;
}

void DeleteSizeProbe(gpointer data) {
    delete static_cast<SizeProbe*>(data);
}

void DeleteCountersRef(gpointer data) {
    delete static_cast<std::shared_ptr<FrameCounters>*>(data);
}

// A reference of our own to a new element, which the bin refs again when it
// takes it in: an element left out when another is missing is freed.
ElementPtr Owned(GstElement* element) {
    return ElementPtr(element != nullptr ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr);
}

} // namespace

NativeWindowOutput::NativeWindowOutput(toolkit::PictureSurface* surface)
    : surface_(surface), target_(std::make_shared<TargetSize>()) {}

NativeWindowOutput::~NativeWindowOutput() = default;

// Scaling takes the nearest pixel: at the sizes a screen allows that looks
// the same as filtering and costs a third.
std::unique_ptr<NativeWindowOutput> NativeWindowOutput::Make(GstElement* playbin,
                                                             toolkit::PictureSurface* surface) {
    const uintptr_t window = surface != nullptr ? surface->NativePictureWindow() : 0;
    if (window == 0) {
        return nullptr;
    }
    std::unique_ptr<NativeWindowOutput> output(new NativeWindowOutput(surface));
    const ElementPtr convert = Owned(gst_element_factory_make("videoconvert", nullptr));
    const ElementPtr scale = Owned(gst_element_factory_make("videoscale", nullptr));
    output->sizeFilter_ = Owned(MakeSizeFilter());
    output->sink_ = Owned(gst_element_factory_make("ximagesink", nullptr));
    GstElement* filter = output->sizeFilter_.get();
    GstElement* out = output->sink_.get();
    if (!convert || !scale || filter == nullptr || out == nullptr) {
        return nullptr;
    }
    // The panel gets its own input; the sink must not take the window's
    // button events, which only one X client may select. Exposes come
    // from the panel too: left to the sink, they would keep a thread of
    // its own polling the X server twenty times a second.
    g_object_set(out, "handle-events", FALSE, "handle-expose", FALSE, "sync", TRUE, "qos", TRUE,
                 "enable-last-sample", FALSE, nullptr);
    gst_util_set_object_arg(G_OBJECT(scale.get()), "method", "nearest-neighbour");
    // The pictures come from the decoding process deinterlaced and upright,
    // in its planar format; here they take the panel's size, scaled in that
    // format (a third of the bytes of the sink's), and then the sink's
    // format, converted into the sink's own buffers.
    GstElement* bin = gst_bin_new("picture");
    gst_bin_add_many(GST_BIN(bin), scale.get(), filter, convert.get(), out, nullptr);
    gst_element_link_many(scale.get(), filter, convert.get(), out, nullptr);
    {
        const PadPtr pad(gst_element_get_static_pad(scale.get(), "sink"));
        gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad.get()));
    }
    {
        const PadPtr pad(gst_element_get_static_pad(scale.get(), "sink"));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnScaleCaps,
                          new SizeProbe{output->target_, filter}, DeleteSizeProbe);
    }
    {
        const PadPtr pad(gst_element_get_static_pad(out, "sink"));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, OnNativeBuffer,
                          new std::shared_ptr<FrameCounters>(output->counters_), DeleteCountersRef);
    }
    g_object_set(playbin, "video-sink", bin, nullptr);
    // The sink forgets its window each time it goes down to NULL, and that
    // happens inside playbin too: a seek that fails (a still picture has
    // nothing to seek in) is retried from READY, where playsink takes its
    // picture chain down. Back up, the sink asks for a window as it takes
    // its first caps and makes a top-level one of its own when none comes.
    // Given to playbin, the window is handed to the sink by playsink at
    // every such request, on the thread that asks and before the sink
    // looks again: the sink never shows a picture but in the panel.
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(playbin), window);
    return output;
}

void NativeWindowOutput::BeginOpen() {
    {
        std::lock_guard lock(target_->mutex);
        target_->width = target_->height = 0;
        target_->pixelRatio = surface_->PixelRatio();
        SetPictureSize(sizeFilter_.get(), 0, 0);
    }
    counters_->Restart();
}

void NativeWindowOutput::Forget() {
    counters_->Forget();
}

void NativeWindowOutput::ShowOn(toolkit::PictureSurface* surface, std::function<void()> redraw) {
    // The native window is the prepared surface's; another surface has
    // nothing the sink could draw into.
    if (surface == surface_) {
        surface->ShowNativePicture(std::move(redraw));
    }
}

// The scaler works on the way to the window.
bool NativeWindowOutput::Scale(int32_t width, int32_t height) {
    // Only this thread writes the ratio.
    const int32_t w = PhysicalPixels(width, target_->pixelRatio);
    const int32_t h = PhysicalPixels(height, target_->pixelRatio);
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
        return false;
    }
    std::lock_guard lock(target_->mutex);
    if (target_->width == w && target_->height == h) {
        return false;
    }
    target_->width = w;
    target_->height = h;
    SetPictureSize(sizeFilter_.get(), w, h);
    return true;
}

void NativeWindowOutput::Redraw() {
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_.get()));
}

} // namespace vidora::media
