#pragma once

#include "ipc/Codec.h"
#include "ipc/SharedMemory.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace vidora::ipc {

// A picture as the window's side may read it: plane pointers into a pool
// slot mapped read-only. `keepAlive` holds the mapping, so a sink may paint
// from it after the pool was dropped; the slot itself goes back to the
// decoder only when the window sends ReleaseFrame.
struct FrameView {
    VideoFrame frame;
    std::array<const uint8_t*, kMaxPlanes> planes{};
    std::shared_ptr<const SharedMemory> keepAlive;
};

// The window's side of the channel: every packet from the decoding process
// passes here before anything uses it. A packet is rejected (and the
// decoder is to be treated as failed) when it is no well-formed event, or
// when it does not fit what the window asked for: an answer before its
// command, a frame before "opened" or for a file without a picture, a frame
// in a slot never passed, or one still held, or running past its slot, a
// slot passed again while the window holds it, or sound past the room the
// window made for it. A frame's size is checked against its slot alone: the
// picture may change its size while the file plays.
class EventParser {
public:
    enum class Phase {
        kIdle,    // no file; only an error may come
        kOpening, // Open sent: tags, then Opened or an error
        kOpen,    // the file is open: everything but a second Opened
        kClosing, // Close sent: the rest of the file, until StateReached kClosed
    };

    struct Result {
        std::optional<Event> event;
        std::optional<FrameView> frame; // with a VideoFrame event
        std::string error;              // why the packet was rejected
    };

    // What the window has sent; call it before the command is sent, so that
    // the answer always finds the state it answers.
    void NoteSent(const Command& command);

    Result Parse(Packet packet);

    Phase CurrentPhase() const { return phase_; }
    // The stream "opened" told, in kOpen and kClosing.
    const Opened& Stream() const { return stream_; }
    bool SlotHeld(uint32_t slot) const { return slot < kMaxSlots && slots_[slot].held; }

private:
    struct Slot {
        std::shared_ptr<const SharedMemory> memory;
        bool held = false;
    };

    std::string Admit(const Event& event) const;
    std::string AddSlot(SlotAdded& added);
    std::optional<FrameView> TakeFrame(const VideoFrame& frame);
    void Forget();

    Phase phase_ = Phase::kIdle;
    uint32_t lastSerial_ = 0;
    uint32_t openSerial_ = 0;
    Opened stream_;
    std::array<Slot, kMaxSlots> slots_;
    uint64_t poolBytes_ = 0;
    // PCM received and not yet reported played (AudioPlayed): the window's
    // own count can only lag the decoder's, so a decoder past
    // kMaxAudioInFlight here has broken the bound.
    uint64_t audioInFlight_ = 0;
};

} // namespace vidora::ipc
