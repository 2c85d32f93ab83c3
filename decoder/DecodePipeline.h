#pragma once

// The decoding process's GStreamer pipeline: the media descriptor it was
// started with, demuxed and decoded by decodebin, the pictures deinterlaced,
// with the first subtitle stream drawn onto them, turned upright and in I420,
// and the sound in interleaved F32, into two appsinks that hold them until the
// channel's side takes them. Neither sink keeps a clock: the window's sinks
// do, and the decoder runs ahead only as far as the pool's free slots and
// the window's room for sound let it.

#include "decoder/SlotPool.h"
#include "ipc/Messages.h"

#include <gst/gst.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vidora::decoder {

struct SamplePtrFree {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
using SamplePtr = std::unique_ptr<GstSample, SamplePtrFree>;

class DecodePipeline {
public:
    // Decoded pictures that wait in the picture branch, between the
    // decoder's thread and the converters', and in its sink. Every one is a
    // whole picture in memory, and the slots lent to the window already
    // keep the window's clock fed: the encoded stream waits before the
    // decoder instead, in decodebin's queue, which also keeps the streams
    // from holding each other up.
    static constexpr guint kQueuedPictures = 3;
    static constexpr guint kSinkPictures = 2;

    // Reads from `mediaFd` (from its start); `wakeFd` (an eventfd) is
    // written from the streaming threads whenever a sink has something new:
    // a picture, sound, a preroll or its end. The pictures are made in
    // `slots` where the elements before the sink take its pool. Null with
    // `error` on failure.
    static std::unique_ptr<DecodePipeline>
    Create(int mediaFd, int wakeFd, std::shared_ptr<SlotTable> slots, std::string& error);
    ~DecodePipeline();
    DecodePipeline(const DecodePipeline&) = delete;
    DecodePipeline& operator=(const DecodePipeline&) = delete;

    GstBus* Bus() const { return bus_; }
    GstElement* Element() const { return pipeline_; }
    bool IsPipeline(GstObject* source) const { return source == GST_OBJECT(pipeline_); }

    // False when the change failed at once; an asynchronous one completes
    // with ASYNC_DONE on the bus.
    bool SetState(GstState state);
    // The state the pipeline has settled in, or GST_STATE_VOID_PENDING
    // while a change is under way.
    GstState SettledState() const;

    // The stream as the sinks negotiated it, valid once prerolled; the
    // serial is left to the caller.
    ipc::Opened Describe() const;
    int64_t PositionNs() const;

    // A flushing seek, exact unless `keyUnit`; completes with ASYNC_DONE.
    bool Seek(int64_t positionNs, bool keyUnit);
    // Steps the picture by `frames` while paused; completes with STEP_DONE,
    // after which the next picture prerolls.
    bool Step(uint32_t frames);

    // What the sinks hold, without waiting; null when they hold nothing.
    SamplePtr TakePreroll();
    SamplePtr TakeVideo();
    SamplePtr TakeAudio();
    // Whether the sink has had its end and holds nothing more; true for a
    // branch the file does not have.
    bool VideoEnded() const;
    bool AudioEnded() const;

private:
    DecodePipeline() = default;
    // A branch from decodebin to its sink, made before the pipeline starts
    // and put in place by the streaming thread that finds its stream.
    struct Branch {
        GstElement* bin = nullptr;
        GstElement* sink = nullptr;
        std::atomic<bool> linked{false};
    };
    enum Kind { kVideo, kAudio, kText, kKinds };
    static void OnPadAdded(GstElement* decodebin, GstPad* pad, gpointer self);
    static void OnNoMorePads(GstElement* decodebin, gpointer self);
    void Found(GstPad* pad);
    void LinkFound();
    void Link(Branch& branch, GstPad* pad, GstPad* text);
    bool AddSubtitles();
    bool HasSubtitlePad() const;
    bool MakeBranch(Branch& branch, bool video, std::string& error);
    static bool Ended(const Branch& branch);

    GstElement* pipeline_ = nullptr;
    GstBus* bus_ = nullptr;
    Branch video_;
    Branch audio_;
    // The first stream of each kind decodebin offers, held until it has
    // offered them all: only then is it known whether the pictures need an
    // overlay, and decodebin lets no data through its pads before that.
    std::mutex foundLock_;
    std::array<GstPad*, kKinds> found_{};
    int wakeFd_ = -1;
};

// Fits a text from GStreamer into the channel: valid UTF-8, no NUL, at most
// `limit` bytes, cut at a character's boundary.
std::string FitText(const char* text, size_t limit);

} // namespace vidora::decoder
