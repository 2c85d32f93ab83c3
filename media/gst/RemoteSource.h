#pragma once

// The window's sinks fed by the decoding process: two appsrc elements that
// the owner links to its picture and sound sinks, filled from
// DecoderClient's handlers. A picture is handed on in the slot it came in,
// without a copy, and its slot goes back to the decoder when the last
// element downstream lets go of the buffer; sound is copied into its
// buffer and reported played once the sink has consumed it, so that the
// decoder runs ahead only as far as the sinks, which keep the clock, let
// it. Those returns start on streaming threads and are handed to the
// owner's thread through Fd() and Dispatch(), which call `Returns`: the
// client is driven from one thread only.

#include "ipc/EventParser.h"
#include "ipc/Messages.h"

#include <gst/gst.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vidora::media {

class RemoteSource {
public:
    // Where the slots and the played sound go, on the owner's thread; in
    // the program, DecoderClient::ReleaseFrame and AudioPlayed.
    struct Returns {
        std::function<void(uint32_t slot)> releaseFrame;
        std::function<void(uint32_t bytes)> audioPlayed;
    };

    // What went through, for the owner's checks and statistics.
    struct Counts {
        uint64_t framesPushed = 0;
        uint64_t framesReturned = 0;
        uint64_t framesDropped = 0;  // stale after a seek, or in a format the sinks never take
        uint64_t shapeChanges = 0;   // new caps for a picture of another size or pixel shape
        uint32_t mostFramesHeld = 0; // pushed and not yet returned, at the most
        uint64_t soundPushed = 0;    // bytes
        uint64_t soundReturned = 0;  // bytes
    };

    explicit RemoteSource(Returns returns);
    ~RemoteSource();
    RemoteSource(const RemoteSource&) = delete;
    RemoteSource& operator=(const RemoteSource&) = delete;

    // The sources, for the owner to add to its pipeline (it takes its own
    // reference) and link; they stay this object's until it goes.
    GstElement* Video() const { return video_; }
    GstElement* Audio() const { return audio_; }

    // A new file: its picture's caps from what the decoder told, until a
    // picture of another size comes, which sets caps of its own. Returns of
    // an earlier decoder still under way are dropped, as that decoder is
    // gone. A source the file has no stream for ends at once, so that the
    // pipeline can preroll without it.
    void OnOpened(const ipc::Opened& opened);
    void OnFrame(const ipc::FrameView& view);
    void OnSound(const ipc::AudioChunk& chunk);
    // Any answer the decoder gives after a seek comes after every picture
    // and chunk from before it.
    void OnState(const ipc::StateReached& state);
    void OnEnd();

    // Flushes both sources before the decoder's first data from `targetNs`
    // on; call it as the seek (or Stop's return to the start) is sent. What
    // the decoder had sent before the seek is dropped and returned at once.
    void Seek(int64_t targetNs);

    // Readable when Dispatch() has returns to hand over; stays the same for
    // the object's life.
    int Fd() const;
    void Dispatch();

    Counts GetCounts() const;

private:
    struct Shared;
    struct Held;
    static void Returned(gpointer held);
    bool Stale(bool& awaiting, int64_t ptsNs, int64_t toleranceNs);
    void SetPictureShape(const ipc::VideoFrame& frame);
    void Push(GstElement* source, GstBuffer* buffer);

    Returns returns_;
    std::shared_ptr<Shared> shared_;
    GstElement* video_ = nullptr;
    GstElement* audio_ = nullptr;
    GstCaps* videoCaps_ = nullptr;
    GstCaps* audioCaps_ = nullptr;
    GstSegment segment_;
    // After a seek, each stream's data is stale until it reaches the target
    // or the decoder answers.
    std::optional<int64_t> seekTarget_;
    bool videoAwaiting_ = false;
    bool audioAwaiting_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    // The decoder's pictures are planar until one says otherwise.
    ipc::PixelFormat format_ = ipc::PixelFormat::kI420;
    std::array<uint8_t, 4> colorimetry_{};
    uint32_t parN_ = 1;
    uint32_t parD_ = 1;
    uint32_t frameRateNum_ = 0;
    uint32_t frameRateDen_ = 1;
    int64_t frameDurationNs_ = 40'000'000;
    int64_t nextSoundNs_ = 0;
    Counts counts_;
};

} // namespace vidora::media
