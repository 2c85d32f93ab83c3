#include "media/gst/AppSinkOutput.h"

#include "media/gst/FrameCounters.h"

#include <gst/app/gstappsink.h>

#include <mutex>

namespace vidora::media {

// The part of the output the streaming threads see: the bound surface and
// the frame counters. Kept alive by the appsink callbacks until the pipeline
// releases them, so a pipeline abandoned by a hung teardown can never touch
// a destroyed output.
//
// Threads: the appsink callbacks run on streaming threads; the output binds
// the surface on the UI thread.
struct FrameSink {
    explicit FrameSink(std::shared_ptr<FrameCounters> c) : counters(std::move(c)) {}

    // Guards every field below but `counters`, whose fields are atomics of
    // their own.
    std::mutex mutex;
    // Under `mutex`: set and cleared by the UI thread, presented to by the
    // streaming thread.
    toolkit::PictureSurface* surface = nullptr;
    // Under `mutex`: the picture handed to the surface last, kept for a
    // surface bound later.
    std::shared_ptr<const toolkit::VideoFrame> last;
    // Under `mutex`. The buffer `last` maps; `last` keeps it alive, so the
    // address is unique.
    const GstBuffer* lastBuffer = nullptr;
    // Under `mutex`: the time stamp of `last`; GST_CLOCK_TIME_NONE when it
    // has none.
    GstClockTime lastPts = GST_CLOCK_TIME_NONE;
    // Set once; see FrameCounters.
    const std::shared_ptr<FrameCounters> counters;
};

namespace {

// Owns one sample and, once `mapped`, the mapping of its picture; freeing
// it unmaps and unrefs.
struct MappedSample {
    explicit MappedSample(SamplePtr s) : sample(std::move(s)) {}
    ~MappedSample() {
        if (mapped) {
            gst_video_frame_unmap(&frame);
        }
    }
    MappedSample(const MappedSample&) = delete;
    MappedSample& operator=(const MappedSample&) = delete;

    const SamplePtr sample;
    GstVideoFrame frame{};
    bool mapped = false;
};

void HandSample(FrameSink& sink, SamplePtr sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstCaps* caps = gst_sample_get_caps(sample.get());
    GstVideoInfo info;
    if (buffer == nullptr || caps == nullptr || !gst_video_info_from_caps(&info, caps)) {
        return;
    }
    auto mapped = std::make_shared<MappedSample>(std::move(sample));
    mapped->mapped = gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ);
    if (!mapped->mapped) {
        return;
    }
    auto frame = std::make_shared<toolkit::VideoFrame>();
    frame->width = GST_VIDEO_FRAME_WIDTH(&mapped->frame);
    frame->height = GST_VIDEO_FRAME_HEIGHT(&mapped->frame);
    frame->stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0);
    frame->pixels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));

    sink.counters->NoteShown(buffer, gst_sample_get_segment(mapped->sample.get()));
    frame->keepAlive = std::move(mapped);

    std::lock_guard lock(sink.mutex);
    // Playback starts by rendering the prerolled buffer a second time, and a
    // file with sound starts with a seek to where it stands, which prerolls
    // the same picture again in a buffer of its own. The surface has that
    // picture already: a second hand-over would only repaint it, and count
    // as a picture replaced unseen.
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (sink.last &&
        (sink.lastBuffer == buffer || (GST_CLOCK_TIME_IS_VALID(pts) && pts == sink.lastPts))) {
        return;
    }
    sink.last = frame;
    sink.lastBuffer = buffer;
    sink.lastPts = pts;
    if (sink.surface != nullptr) {
        sink.surface->Present(std::move(frame));
    }
}

GstFlowReturn OnNewPreroll(GstAppSink* appsink, gpointer data) {
    if (SamplePtr sample{gst_app_sink_pull_preroll(appsink)}) {
        HandSample(**static_cast<std::shared_ptr<FrameSink>*>(data), std::move(sample));
    }
    return GST_FLOW_OK;
}

GstFlowReturn OnNewSample(GstAppSink* appsink, gpointer data) {
    if (SamplePtr sample{gst_app_sink_pull_sample(appsink)}) {
        HandSample(**static_cast<std::shared_ptr<FrameSink>*>(data), std::move(sample));
    }
    return GST_FLOW_OK;
}

void DeleteFrameSinkRef(gpointer data) {
    delete static_cast<std::shared_ptr<FrameSink>*>(data);
}

} // namespace

AppSinkOutput::AppSinkOutput(GstElement* playbin)
    : frames_(std::make_shared<FrameSink>(counters_)) {
    GstElement* appsink = gst_element_factory_make("appsink", nullptr);
    const CapsPtr caps(
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr));
    g_object_set(appsink, "caps", caps.get(), "max-buffers", 1u, "drop", TRUE, "sync", TRUE,
                 "enable-last-sample", FALSE, "qos", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = OnNewPreroll;
    callbacks.new_sample = OnNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks,
                               new std::shared_ptr<FrameSink>(frames_), DeleteFrameSinkRef);
    sink_.reset(GST_ELEMENT(gst_object_ref(appsink)));
    // Pictures come from the decoding process deinterlaced and upright.
    g_object_set(playbin, "video-sink", appsink, nullptr);
}

// A streaming thread of a pipeline given up may still hand over a frame;
// it must find no surface to present to.
AppSinkOutput::~AppSinkOutput() {
    Unbind();
}

void AppSinkOutput::BeginOpen() {
    counters_->Restart();
}

void AppSinkOutput::Forget() {
    counters_->Forget();
    std::lock_guard lock(frames_->mutex);
    frames_->last.reset();
    frames_->lastBuffer = nullptr;
    frames_->lastPts = GST_CLOCK_TIME_NONE;
}

void AppSinkOutput::ShowOn(toolkit::PictureSurface* surface, std::function<void()>) {
    std::lock_guard lock(frames_->mutex);
    frames_->surface = surface;
    if (frames_->last) {
        surface->Present(frames_->last);
    }
}

void AppSinkOutput::Unbind() {
    std::lock_guard lock(frames_->mutex);
    frames_->surface = nullptr;
}

} // namespace vidora::media
