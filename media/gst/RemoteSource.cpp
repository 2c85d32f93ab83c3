#include "media/gst/RemoteSource.h"

#include "ipc/VideoLayout.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace vidora::media {
namespace {

// An exact seek's first sound starts within a chunk of its target.
constexpr int64_t kSoundToleranceNs = 100'000'000;

GstElement* MakeSource(const char* name) {
    GstElement* source = gst_element_factory_make("appsrc", name);
    if (source == nullptr) {
        return nullptr;
    }
    gst_object_ref_sink(source);
    // The decoder's pool and the sound's credit bound what waits here, so
    // appsrc's own byte limit would only ask for less than is coming.
    g_object_set(source, "format", GST_FORMAT_TIME, "is-live", FALSE, "max-bytes",
                 static_cast<guint64>(0), "handle-segment-change", TRUE, nullptr);
    return source;
}

// The end goes in the source's queue behind what came before it, as an
// event: a seek's flush takes it out with the rest. appsrc's own end of
// stream stays set through a flush, and would end the stream again at once.
void EndOfStream(GstElement* source) {
    gst_element_send_event(source, gst_event_new_eos());
}

void Flush(GstElement* source) {
    gst_element_send_event(source, gst_event_new_flush_start());
    gst_element_send_event(source, gst_event_new_flush_stop(TRUE));
}

GstVideoFormat VideoFormat(ipc::PixelFormat format) {
    switch (format) {
    case ipc::PixelFormat::kI420:
        return GST_VIDEO_FORMAT_I420;
    case ipc::PixelFormat::kNv12:
        return GST_VIDEO_FORMAT_NV12;
    case ipc::PixelFormat::kBgrx:
        return GST_VIDEO_FORMAT_BGRx;
    case ipc::PixelFormat::kRgbx:
        return GST_VIDEO_FORMAT_RGBx;
    }
    return GST_VIDEO_FORMAT_UNKNOWN;
}

} // namespace

// What the streaming threads hand back, under the lock, until Dispatch.
struct RemoteSource::Shared {
    std::mutex lock;
    std::vector<uint32_t> slots;
    uint64_t soundBytes = 0;
    // Counts decoders: a return for an earlier one is no longer owed.
    uint64_t generation = 0;
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Shared() {
        if (wake >= 0) {
            close(wake);
        }
    }
};

// One buffer's claim: its slot, kept mapped while any element holds the
// buffer, or its copy of the sound.
struct RemoteSource::Held {
    std::shared_ptr<Shared> shared;
    uint64_t generation = 0;
    std::optional<uint32_t> slot;
    std::shared_ptr<const ipc::SharedMemory> mapping;
    std::vector<uint8_t> sound;
};

// On whichever thread let go of the buffer last.
void RemoteSource::Returned(gpointer data) {
    Held* held = static_cast<Held*>(data);
    {
        std::lock_guard<std::mutex> guard(held->shared->lock);
        if (held->generation == held->shared->generation) {
            if (held->slot) {
                held->shared->slots.push_back(*held->slot);
            } else {
                held->shared->soundBytes += held->sound.size();
            }
        }
    }
    const uint64_t one = 1;
    (void)!write(held->shared->wake, &one, sizeof(one));
    delete held;
}

RemoteSource::RemoteSource(Returns returns)
    : returns_(std::move(returns)), shared_(std::make_shared<Shared>()),
      video_(MakeSource("remote-video")), audio_(MakeSource("remote-audio")) {
    gst_segment_init(&segment_, GST_FORMAT_TIME);
}

RemoteSource::~RemoteSource() {
    // Buffers still downstream return to no one: the owner ends the
    // pipeline, and with it the decoder, before this.
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        ++shared_->generation;
    }
    for (GstCaps* caps : {videoCaps_, audioCaps_}) {
        if (caps != nullptr) {
            gst_caps_unref(caps);
        }
    }
    for (GstElement* source : {video_, audio_}) {
        if (source != nullptr) {
            gst_object_unref(source);
        }
    }
}

int RemoteSource::Fd() const {
    return shared_->wake;
}

void RemoteSource::OnOpened(const ipc::Opened& opened) {
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        ++shared_->generation;
        shared_->slots.clear();
        shared_->soundBytes = 0;
    }
    gst_segment_init(&segment_, GST_FORMAT_TIME);
    seekTarget_.reset();
    nextSoundNs_ = 0;
    videoAwaiting_ = audioAwaiting_ = false;
    if (videoCaps_ != nullptr) {
        gst_caps_unref(videoCaps_);
        videoCaps_ = nullptr;
    }
    if (opened.hasVideo) {
        const bool rate = opened.frameRateNum > 0 && opened.frameRateDen > 0;
        frameRateNum_ = rate ? opened.frameRateNum : 0;
        frameRateDen_ = rate ? opened.frameRateDen : 1;
        ipc::VideoFrame shape;
        shape.format = format_;
        shape.width = opened.width;
        shape.height = opened.height;
        shape.pixelAspectNum = opened.pixelAspectNum;
        shape.pixelAspectDen = opened.pixelAspectDen;
        SetPictureShape(shape);
        gst_app_src_set_caps(GST_APP_SRC(video_), videoCaps_);
        if (rate) {
            frameDurationNs_ = static_cast<int64_t>(
                gst_util_uint64_scale(GST_SECOND, opened.frameRateDen, opened.frameRateNum));
        }
    } else if (video_ != nullptr) {
        EndOfStream(video_);
    }
    if (!opened.hasAudio && audio_ != nullptr) {
        EndOfStream(audio_);
    }
}

// True while the stream's data still comes from before the seek: until it
// is at the target, or the decoder has answered the seek.
bool RemoteSource::Stale(bool& awaiting, int64_t ptsNs, int64_t toleranceNs) {
    if (awaiting && seekTarget_ && std::llabs(ptsNs - *seekTarget_) < toleranceNs) {
        awaiting = false;
    }
    return awaiting;
}

void RemoteSource::Push(GstElement* source, GstBuffer* buffer) {
    GstCaps* caps = source == video_ ? videoCaps_ : audioCaps_;
    GstSample* sample = gst_sample_new(buffer, caps, &segment_, nullptr);
    gst_buffer_unref(buffer);
    gst_app_src_push_sample(GST_APP_SRC(source), sample);
    gst_sample_unref(sample);
}

// The caps the pictures go on with from now: the stream's frame rate at the
// frame's size, pixel shape and colours.
void RemoteSource::SetPictureShape(const ipc::VideoFrame& frame) {
    if (videoCaps_ != nullptr) {
        gst_caps_unref(videoCaps_);
    }
    format_ = frame.format;
    width_ = frame.width;
    height_ = frame.height;
    parN_ = std::max(frame.pixelAspectNum, 1U);
    parD_ = std::max(frame.pixelAspectDen, 1U);
    colorimetry_ = frame.colorimetry;
    videoCaps_ = gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(VideoFormat(format_)),
        "width", G_TYPE_INT, static_cast<int>(width_), "height", G_TYPE_INT,
        static_cast<int>(height_), "framerate", GST_TYPE_FRACTION, static_cast<int>(frameRateNum_),
        static_cast<int>(frameRateDen_), "pixel-aspect-ratio", GST_TYPE_FRACTION,
        static_cast<int>(parN_), static_cast<int>(parD_), nullptr);
    // The colours as the decoder's stream had them, where each part is one
    // GStreamer knows; otherwise the format's default for the size stands.
    const GstVideoColorimetry colour{static_cast<GstVideoColorRange>(colorimetry_[0]),
                                     static_cast<GstVideoColorMatrix>(colorimetry_[1]),
                                     static_cast<GstVideoTransferFunction>(colorimetry_[2]),
                                     static_cast<GstVideoColorPrimaries>(colorimetry_[3])};
    if (colorimetry_ != std::array<uint8_t, 4>{} &&
        colorimetry_[0] <= GST_VIDEO_COLOR_RANGE_16_235 &&
        colorimetry_[1] <= GST_VIDEO_COLOR_MATRIX_BT2020 &&
        colorimetry_[2] <= GST_VIDEO_TRANSFER_BT601 &&
        colorimetry_[3] <= GST_VIDEO_COLOR_PRIMARIES_EBU3213) {
        if (gchar* text = gst_video_colorimetry_to_string(&colour)) {
            gst_caps_set_simple(videoCaps_, "colorimetry", G_TYPE_STRING, text, nullptr);
            g_free(text);
        }
    }
}

void RemoteSource::OnFrame(const ipc::FrameView& view) {
    const ipc::VideoFrame& frame = view.frame;
    if (video_ == nullptr || videoCaps_ == nullptr ||
        Stale(videoAwaiting_, frame.ptsNs, frameDurationNs_)) {
        ++counts_.framesDropped;
        if (returns_.releaseFrame) {
            returns_.releaseFrame(frame.slot);
        }
        return;
    }
    // A picture of another size or shape than the one before goes on with
    // new caps, which travel in order with the pictures: those of the old
    // size still on their way are shown at it.
    const bool reshaped = frame.format != format_ || frame.width != width_ ||
                          frame.height != height_ || frame.pixelAspectNum != parN_ ||
                          frame.pixelAspectDen != parD_;
    if (reshaped || frame.colorimetry != colorimetry_) {
        SetPictureShape(frame);
    }
    if (reshaped) {
        ++counts_.shapeChanges;
    }
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        generation = shared_->generation;
    }
    auto* held = new Held{shared_, generation, frame.slot, view.keepAlive, {}};
    // The picture's bytes, from its first plane's start: the parser has
    // checked that every plane lies inside the frame, and the frame inside
    // its slot.
    const uint8_t* start = view.planes[0] - frame.planeOffset[0];
    const size_t size = frame.size;
    // The slot is mapped read-only and sealed; nothing downstream may write
    // to it, which the read-only flag makes elements copy for.
    GstBuffer* buffer =
        gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(start), size, 0,
                                    size, held, &RemoteSource::Returned);
    const guint planes = ipc::PlaneCount(frame.format);
    gsize offsets[GST_VIDEO_MAX_PLANES] = {};
    gint strides[GST_VIDEO_MAX_PLANES] = {};
    for (guint i = 0; i < planes && i < GST_VIDEO_MAX_PLANES; ++i) {
        offsets[i] = frame.planeOffset[i];
        strides[i] = static_cast<gint>(frame.planeStride[i]);
    }
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, VideoFormat(frame.format),
                                   frame.width, frame.height, planes, offsets, strides);
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(frame.ptsNs);
    GST_BUFFER_DURATION(buffer) =
        static_cast<GstClockTime>(frame.durationNs > 0 ? frame.durationNs : frameDurationNs_);
    ++counts_.framesPushed;
    counts_.mostFramesHeld =
        std::max(counts_.mostFramesHeld,
                 static_cast<uint32_t>(counts_.framesPushed - counts_.framesReturned));
    Push(video_, buffer);
}

void RemoteSource::OnSound(const ipc::AudioChunk& chunk) {
    const uint32_t sampleBytes = chunk.format == ipc::SampleFormat::kF32 ? 4 : 2;
    const uint64_t frameBytes = uint64_t{sampleBytes} * chunk.channels;
    const int64_t chunkNs = frameBytes > 0 && chunk.rate > 0
                                ? static_cast<int64_t>(gst_util_uint64_scale(
                                      chunk.data.size() / frameBytes, GST_SECOND, chunk.rate))
                                : 0;
    // Sound without a time of its own follows the chunk before it, or the
    // seek's target; it is taken once the decoder has answered the seek.
    const bool timed = chunk.ptsNs >= 0;
    if (audio_ == nullptr || frameBytes == 0 || chunk.rate == 0 ||
        (timed ? Stale(audioAwaiting_, chunk.ptsNs, kSoundToleranceNs + chunkNs)
               : audioAwaiting_)) {
        if (returns_.audioPlayed) {
            returns_.audioPlayed(static_cast<uint32_t>(chunk.data.size()));
        }
        return;
    }
    const char* format = chunk.format == ipc::SampleFormat::kF32 ? "F32LE" : "S16LE";
    GstCaps* caps =
        gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, "layout", G_TYPE_STRING,
                            "interleaved", "rate", G_TYPE_INT, static_cast<int>(chunk.rate),
                            "channels", G_TYPE_INT, static_cast<int>(chunk.channels), nullptr);
    if (audioCaps_ == nullptr || !gst_caps_is_equal(caps, audioCaps_)) {
        gst_caps_replace(&audioCaps_, caps);
        gst_app_src_set_caps(GST_APP_SRC(audio_), audioCaps_);
    }
    gst_caps_unref(caps);
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        generation = shared_->generation;
    }
    auto* held = new Held{shared_, generation, std::nullopt, nullptr, chunk.data};
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, held->sound.data(),
                                                    held->sound.size(), 0, held->sound.size(), held,
                                                    &RemoteSource::Returned);
    const int64_t pts = timed ? chunk.ptsNs : nextSoundNs_;
    nextSoundNs_ = pts + chunkNs;
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(pts);
    GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(chunkNs);
    counts_.soundPushed += chunk.data.size();
    Push(audio_, buffer);
}

void RemoteSource::OnState(const ipc::StateReached&) {
    videoAwaiting_ = audioAwaiting_ = false;
}

void RemoteSource::OnEnd() {
    for (GstElement* source : {video_, audio_}) {
        if (source != nullptr) {
            EndOfStream(source);
        }
    }
}

void RemoteSource::Seek(int64_t targetNs) {
    // The flush frees what waits in the sources and downstream; their
    // slots come back through Dispatch like any other.
    for (GstElement* source : {video_, audio_}) {
        if (source != nullptr) {
            Flush(source);
        }
    }
    gst_segment_init(&segment_, GST_FORMAT_TIME);
    segment_.start = segment_.time = segment_.position = static_cast<guint64>(targetNs);
    seekTarget_ = targetNs;
    nextSoundNs_ = targetNs;
    videoAwaiting_ = audioAwaiting_ = true;
}

void RemoteSource::Dispatch() {
    uint64_t count = 0;
    (void)!read(shared_->wake, &count, sizeof(count));
    std::vector<uint32_t> slots;
    uint64_t sound = 0;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        slots.swap(shared_->slots);
        sound = std::exchange(shared_->soundBytes, 0);
    }
    for (uint32_t slot : slots) {
        ++counts_.framesReturned;
        if (returns_.releaseFrame) {
            returns_.releaseFrame(slot);
        }
    }
    counts_.soundReturned += sound;
    // One credit message per chunk's worth at most, as the channel counts
    // in 32 bits.
    while (sound > 0 && returns_.audioPlayed) {
        const auto part = static_cast<uint32_t>(std::min<uint64_t>(sound, UINT32_MAX));
        returns_.audioPlayed(part);
        sound -= part;
    }
}

RemoteSource::Counts RemoteSource::GetCounts() const {
    return counts_;
}

} // namespace vidora::media
