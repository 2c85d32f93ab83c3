#pragma once

#include "ipc/Channel.h"
#include "ipc/SharedMemory.h"
#include "ipc/VideoLayout.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vidora::ipc {

// The decoding process's frame buffers for the pictures it copies: a few
// memfds made for a stream, passed to the window (SlotAdded) and then filled
// again and again. (Pictures decoded straight into memfds of their own are
// the decoder's SlotPool's.) A slot is busy from Acquire until the window's
// ReleaseFrame for it. When the picture's size changes, each slot is made
// anew at the size it needs the next time it is free, and passed again in
// place of the old one, which the window keeps mapped as long as it shows a
// picture from it.
class FramePool {
public:
    // `count` slots of `slotSize` bytes each. Null on failure.
    static std::unique_ptr<FramePool> Create(uint32_t count, size_t slotSize, std::string& error);

    // Passes one memfd to the window as `slot`; false if the channel failed.
    static bool SendSlot(Channel& channel, uint32_t slot, const SharedMemory& memory);

    // Passes every slot to the window; false if the channel failed.
    bool Announce(Channel& channel) const;

    // Makes the acquired `slot` fit a picture of `size` bytes: a new memfd,
    // passed to the window, where the old one is too small or more than
    // twice as large. False, with `error`, when no memfd of that size can be
    // had, it would take the pool past kMaxPoolBytes, or the channel failed.
    bool Fit(uint32_t slot, size_t size, Channel& channel, std::string& error);

    // A free slot, or none while the window holds them all.
    std::optional<uint32_t> Acquire();
    // The window released `slot`; false for a slot that was not busy.
    bool Release(uint32_t slot);

    uint8_t* Data(uint32_t slot) { return slots_[slot].memory->WritableData(); }
    size_t SlotSize(uint32_t slot) const { return slots_[slot].memory->Size(); }
    uint32_t Count() const { return static_cast<uint32_t>(slots_.size()); }

    // Copies a picture into `slot` in DefaultLayout and describes it, for a
    // picture that was not decoded into a slot of its own.
    // `planes` and `strides` are the decoder's, PlaneCount(format) of each.
    // Nothing when the picture does not fit a slot.
    std::optional<VideoFrame> Fill(uint32_t slot, PixelFormat format, uint32_t width,
                                   uint32_t height, const uint8_t* const* planes,
                                   const uint32_t* strides, int64_t ptsNs, int64_t durationNs);

private:
    struct Slot {
        std::unique_ptr<SharedMemory> memory;
        bool busy = false;
    };
    bool Send(Channel& channel, uint32_t slot) const;

    std::vector<Slot> slots_;
};

} // namespace vidora::ipc
