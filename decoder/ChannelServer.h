#pragma once

// The decoding process's side of the channel: it takes the window's
// commands, drives the pipeline with them and answers (ChannelServer.cpp),
// and passes what the sinks hold on as the window makes room for it:
// pictures into free pool slots, PCM up to kMaxAudioInFlight bytes not yet
// played (ChannelPump.cpp). One thread (the
// process's main one) does all of it; the streaming threads only wake it.

#include "decoder/DecodePipeline.h"
#include "decoder/SlotPool.h"
#include "ipc/Channel.h"
#include "ipc/FramePool.h"

#include <gst/video/video.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace vidora::decoder {

class ChannelServer {
public:
    // `control` is the channel's socket, which the server takes; `media`
    // the file to demux, which stays the caller's, or -1 for the one the
    // Open brings.
    ChannelServer(int control, int media);
    ~ChannelServer();
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    // Serves until the window closes its end (0) or the channel fails.
    int Run();

    // The pictures' format in the slots: the decoders' own planar one, a
    // third of the bytes of a packed one, converted in the window straight
    // into the picture output's own buffers.
    static constexpr ipc::PixelFormat kPictureFormat = ipc::PixelFormat::kI420;

    // Slots for pictures copied out of memory of their own; enough for the
    // window to queue a few ahead. The slots above them are the pictures'
    // own, decoded into them (SlotTable).
    static constexpr uint32_t kSlots = 4;
    // The most pictures of one size the window holds at once.
    static constexpr uint32_t kMostHeld = kSlots + kMostLent;

private:
    // A command whose answer waits for the pipeline.
    struct Pending {
        enum Kind { kState, kSeek, kStep } kind = kState;
        uint32_t serial = 0;
        ipc::DecoderState answer = ipc::DecoderState::kPaused;
        bool stepped = false;
        // A seek's target, for its one retry from a fresh preroll.
        int64_t positionNs = 0;
        bool keyUnit = false;
        bool retried = false;
        bool reprerolling = false;
    };

    bool Receive();
    void Handle(ipc::Command& command);
    void HandleOpen(const ipc::Open& open);
    void Order(uint32_t serial, GstState state, ipc::DecoderState answer);
    void HandleSeek(uint32_t serial, int64_t positionNs, bool keyUnit, ipc::DecoderState answer);
    void HandleBus();
    void Settle(bool asyncDone);
    bool RetrySeek();
    void Answer();
    void Opened();
    int64_t Length(const ipc::Opened& opened);
    void Fail(uint32_t serial, ipc::ErrorCode code, const std::string& text,
              const std::string& debug);
    void SendTags(GstTagList* tags);
    void Pump();
    bool SendPicture(GstSample* sample);
    std::optional<ipc::VideoFrame> Lend(GstBuffer* buffer, const GstVideoInfo& info);
    void GiveBack(uint32_t slot);
    bool SendSound();
    void NotePosition(int64_t positionNs);
    void TellLength();
    void DropHeld();
    void Close();
    void Send(const ipc::Event& event);

    ipc::Channel channel_;
    int media_;
    // The file an Open brought to a decoder started ahead of it.
    ipc::UniqueFd ownMedia_;
    int wake_ = -1;
    bool failed_ = false;

    std::unique_ptr<DecodePipeline> pipeline_;
    std::unique_ptr<ipc::FramePool> pool_;
    // One table for the process's pipelines, so that a slot the window
    // still holds is never made anew under it.
    std::shared_ptr<SlotTable> slots_;
    // The buffers of the table's slots the window reads, until it gives
    // each back.
    std::array<GstBuffer*, ipc::kMaxSlots> lent_{};
    uint32_t lentCount_ = 0;
    enum class Phase { kNone, kOpening, kOpen } phase_ = Phase::kNone;
    uint32_t openSerial_ = 0;
    ipc::DecoderState state_ = ipc::DecoderState::kPaused;
    std::optional<Pending> pending_;
    std::vector<ipc::Command> deferred_;
    int64_t durationNs_ = -1;
    // A length from a pass over the whole file beats the demuxer's guesses.
    bool lengthScanned_ = false;
    guint bitrate_ = 0;

    // A picture wanted from the preroll (after open, seek, stop and step
    // while paused), and the one sent from there, which comes again as the
    // first sample once playing.
    bool wantPreroll_ = false;
    GstBuffer* sentPreroll_ = nullptr;
    SamplePtr heldPicture_;
    SamplePtr heldSound_;
    size_t soundSent_ = 0;
    uint64_t audioInFlight_ = 0;
    bool endSent_ = false;
    int64_t lastPositionNs_ = -1;
};

} // namespace vidora::decoder
