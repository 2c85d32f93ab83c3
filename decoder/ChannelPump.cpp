// The decoding process's pictures and sound on their way to the window:
// what the sinks hold, passed on as far as the window makes room for it, in
// the file's own time, with the position told as it goes.

#include "decoder/ChannelServer.h"

#include "decoder/SlotPool.h"
#include "ipc/VideoLayout.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <climits>

namespace vidora::decoder {
namespace {

using namespace vidora::ipc;

// Position is told as the decoder gets this far past the last it told.
constexpr int64_t kPositionEveryNs = 200'000'000;

// A sample that lies wholly before its segment's start, which the sinks
// would clip: nothing of it is shown or heard.
constexpr int64_t kBeforeStart = INT64_MIN;

// The sample's timestamp in the file's own time, which a seek's target is
// given in; -1 when it has none.
int64_t StreamTime(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    // A demuxer in push mode may stamp raw sound with its decoding time
    // only, which for such sound is the presentation time too.
    const GstClockTime pts =
        GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) {
        return -1;
    }
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (segment == nullptr) {
        return pts <= static_cast<GstClockTime>(INT64_MAX) ? static_cast<int64_t>(pts) : -1;
    }
    guint64 t = 0;
    const int sign = gst_segment_to_stream_time_full(segment, GST_FORMAT_TIME, pts, &t);
    if (sign < 0) {
        return kBeforeStart;
    }
    return sign > 0 && t <= static_cast<guint64>(INT64_MAX) ? static_cast<int64_t>(t) : -1;
}

} // namespace

// Passes on what the sinks hold, as far as the window has room for it.
void ChannelServer::Pump() {
    if (phase_ != Phase::kOpen || failed_) {
        return;
    }
    if (wantPreroll_ && pool_) {
        if (SamplePtr preroll = pipeline_->TakePreroll()) {
            if (!SendPicture(preroll.get())) {
                heldPicture_ = std::move(preroll);
            }
            wantPreroll_ = false;
            if (sentPreroll_ != nullptr) {
                gst_buffer_unref(sentPreroll_);
            }
            sentPreroll_ = gst_buffer_ref(
                gst_sample_get_buffer(heldPicture_ ? heldPicture_.get() : preroll.get()));
            if (pending_ && pending_->kind == Pending::kStep && pending_->stepped) {
                Answer();
            }
        }
    }
    if (state_ != DecoderState::kPlaying) {
        if (heldPicture_ && SendPicture(heldPicture_.get())) {
            heldPicture_.reset();
        }
        return;
    }
    while (phase_ == Phase::kOpen && !failed_) {
        if (!heldPicture_) {
            heldPicture_ = pipeline_->TakeVideo();
            if (heldPicture_ && sentPreroll_ != nullptr &&
                gst_sample_get_buffer(heldPicture_.get()) == sentPreroll_) {
                heldPicture_.reset();
                gst_buffer_unref(sentPreroll_);
                sentPreroll_ = nullptr;
                continue;
            }
        }
        if (!heldPicture_ || !SendPicture(heldPicture_.get())) {
            break;
        }
        heldPicture_.reset();
    }
    while (!failed_ && phase_ == Phase::kOpen) {
        if (!heldSound_) {
            heldSound_ = pipeline_->TakeAudio();
            soundSent_ = 0;
        }
        if (!heldSound_ || !SendSound()) {
            break;
        }
        heldSound_.reset();
    }
    if (phase_ == Phase::kOpen && !endSent_ && !heldPicture_ && !heldSound_ &&
        pipeline_->VideoEnded() && pipeline_->AudioEnded()) {
        endSent_ = true;
        // By the end, a parser that estimated the length knows it.
        TellLength();
        Send(Event{EndOfStream{}});
    }
}

// Where it was decoded, when that is a slot of the table's; otherwise into
// a free slot of the pool, or false while the window holds every one. A
// picture of another size than a pool slot was made for gets the slot made
// anew.
bool ChannelServer::SendPicture(GstSample* sample) {
    const int64_t pts = StreamTime(sample);
    if (pts == kBeforeStart) {
        return true;
    }
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        GST_VIDEO_INFO_WIDTH(&info) <= 0 || GST_VIDEO_INFO_HEIGHT(&info) <= 0 ||
        static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&info)) > kMaxDimension ||
        static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&info)) > kMaxDimension) {
        Close();
        Fail(0, ErrorCode::kPlaybackFailed, "The picture's size is out of range.", "");
        return true;
    }
    const auto width = static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
    const auto height = static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    const int64_t durationNs =
        GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<int64_t>(duration) : -1;
    // Decoded into a slot, it waits for the window's room like the rest.
    if (const std::optional<uint32_t> own = SlotOf(buffer);
        own && *own >= kSlots && lent_[*own] == nullptr && lentCount_ >= kMostLent) {
        return false;
    }
    std::optional<VideoFrame> picture = Lend(buffer, info);
    if (failed_) {
        return true;
    }
    if (!picture) {
        const std::optional<uint32_t> slot = pool_ ? pool_->Acquire() : std::nullopt;
        if (!slot) {
            return false;
        }
        std::string error;
        if (!pool_->Fit(*slot, DefaultLayout(kPictureFormat, width, height).size, channel_,
                        error)) {
            pool_->Release(*slot);
            Close();
            Fail(0, ErrorCode::kPlaybackFailed, "Could not share the pictures.", error);
            return true;
        }
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
            pool_->Release(*slot);
            return true; // nothing to show of it
        }
        const uint8_t* planes[GST_VIDEO_MAX_PLANES] = {};
        uint32_t strides[GST_VIDEO_MAX_PLANES] = {};
        for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&frame) && i < GST_VIDEO_MAX_PLANES; ++i) {
            planes[i] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i));
            strides[i] = static_cast<uint32_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i));
        }
        picture = pool_->Fill(*slot, kPictureFormat, width, height, planes, strides, pts, -1);
        gst_video_frame_unmap(&frame);
        if (!picture) {
            pool_->Release(*slot);
            return true;
        }
    }
    picture->ptsNs = pts;
    picture->durationNs = durationNs;
    const bool square = GST_VIDEO_INFO_PAR_N(&info) <= 0 || GST_VIDEO_INFO_PAR_D(&info) <= 0;
    picture->pixelAspectNum = square ? 1 : static_cast<uint32_t>(GST_VIDEO_INFO_PAR_N(&info));
    picture->pixelAspectDen = square ? 1 : static_cast<uint32_t>(GST_VIDEO_INFO_PAR_D(&info));
    // The window converts the picture, and needs the stream's own colours to.
    const GstVideoColorimetry& colour = GST_VIDEO_INFO_COLORIMETRY(&info);
    picture->colorimetry = {static_cast<uint8_t>(colour.range), static_cast<uint8_t>(colour.matrix),
                            static_cast<uint8_t>(colour.transfer),
                            static_cast<uint8_t>(colour.primaries)};
    Send(Event{std::move(*picture)});
    NotePosition(pts);
    return true;
}

// The picture in the table's slot that holds it, told as it lies there,
// once the window has the slot's memfd. Nothing for a picture elsewhere, in
// a slot the window still reads, or laid out past its slot.
std::optional<VideoFrame> ChannelServer::Lend(GstBuffer* buffer, const GstVideoInfo& info) {
    const std::optional<uint32_t> slot = SlotOf(buffer);
    if (!slot || *slot < kSlots || lent_[*slot] != nullptr ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420) {
        return std::nullopt;
    }
    const uint8_t* base = slots_->Base(*slot);
    const size_t size = slots_->Size(*slot);
    GstVideoFrame frame;
    if (base == nullptr || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        return std::nullopt;
    }
    VideoFrame picture;
    picture.slot = *slot;
    picture.size = size;
    picture.format = kPictureFormat;
    picture.width = static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
    picture.height = static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
    bool inside = GST_VIDEO_FRAME_N_PLANES(&frame) == PlaneCount(kPictureFormat);
    for (uint32_t i = 0; inside && i < PlaneCount(kPictureFormat); ++i) {
        const auto* plane = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i));
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i);
        const PlaneShape shape = PlaneOf(kPictureFormat, picture.width, picture.height, i);
        inside = plane >= base && plane < base + size && stride > 0 &&
                 static_cast<uint32_t>(stride) >= shape.rowBytes &&
                 uint64_t{static_cast<uint32_t>(stride)} * shape.rows <=
                     size - static_cast<size_t>(plane - base);
        if (inside) {
            picture.planeOffset[i] = static_cast<uint64_t>(plane - base);
            picture.planeStride[i] = static_cast<uint32_t>(stride);
        }
    }
    gst_video_frame_unmap(&frame);
    if (!inside) {
        return std::nullopt;
    }
    if (!slots_->Announce(*slot, channel_)) {
        failed_ = true;
        return std::nullopt;
    }
    lent_[*slot] = gst_buffer_ref(buffer);
    ++lentCount_;
    return picture;
}

void ChannelServer::GiveBack(uint32_t slot) {
    if (slot < lent_.size() && lent_[slot] != nullptr) {
        gst_buffer_unref(lent_[slot]);
        lent_[slot] = nullptr;
        --lentCount_;
    }
}

// The held sound, in packets, as far as the window has room; true once all
// of it went.
bool ChannelServer::SendSound() {
    GstSample* sample = heldSound_.get();
    const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int rate = 0;
    int channels = 0;
    gst_structure_get_int(s, "rate", &rate);
    gst_structure_get_int(s, "channels", &channels);
    if (rate <= 0 || channels <= 0) {
        return true;
    }
    const size_t frameBytes = static_cast<size_t>(channels) * sizeof(float);
    const size_t most = kMaxPcmBytes / frameBytes * frameBytes;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return true;
    }
    const size_t whole = map.size / frameBytes * frameBytes;
    const int64_t pts = StreamTime(sample);
    if (pts == kBeforeStart) {
        gst_buffer_unmap(buffer, &map);
        return true;
    }
    bool done = true;
    while (soundSent_ < whole) {
        const size_t n = std::min(most, whole - soundSent_);
        if (audioInFlight_ + n > kMaxAudioInFlight) {
            done = false;
            break;
        }
        AudioChunk chunk;
        chunk.format = SampleFormat::kF32;
        chunk.rate = static_cast<uint32_t>(rate);
        chunk.channels = static_cast<uint32_t>(channels);
        const int64_t offset =
            static_cast<int64_t>(gst_util_uint64_scale(soundSent_ / frameBytes, GST_SECOND, rate));
        chunk.ptsNs = pts >= 0 ? pts + offset : -1;
        chunk.data.assign(map.data + soundSent_, map.data + soundSent_ + n);
        soundSent_ += n;
        audioInFlight_ += n;
        Send(Event{std::move(chunk)});
        if (pts >= 0) {
            NotePosition(pts + offset);
        }
    }
    gst_buffer_unmap(buffer, &map);
    return done;
}

void ChannelServer::TellLength() {
    const int64_t duration = pipeline_->Describe().durationNs;
    if (!lengthScanned_ && duration > 0 && duration != durationNs_) {
        durationNs_ = duration;
        Send(Event{Position{pipeline_->PositionNs(), durationNs_}});
    }
}

void ChannelServer::NotePosition(int64_t positionNs) {
    if (positionNs >= 0 &&
        (lastPositionNs_ < 0 || positionNs - lastPositionNs_ >= kPositionEveryNs ||
         positionNs < lastPositionNs_)) {
        lastPositionNs_ = positionNs;
        Send(Event{Position{positionNs, durationNs_}});
    }
}

} // namespace vidora::decoder
