#pragma once

// Pictures decoded straight into memory the window maps. The picture sink
// answers its stream's allocation query with a buffer pool whose buffers are
// memfds, each one slot of the window's: the decoder's one copy out of its
// own frames (or the converter's or deinterlacer's output) lands there, and
// the channel passes the slot instead of copying the picture once more.
//
// The slots here are the upper ones, [FramePool's count, kMaxSlots); the
// lower ones stay FramePool's, for pictures that arrive in memory of their
// own. A slot is lent to the window from its VideoFrame to its
// ReleaseFrame, and its memfd lives as long as its buffer, which the pool
// keeps for the next picture: it is made again (and passed again) only
// after the window gave it back.

#include "ipc/Channel.h"
#include "ipc/SharedMemory.h"

#include <gst/gst.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vidora::decoder {

class SlotTable {
public:
    // Slots `first` to kMaxSlots - 1, together at most `budget` bytes.
    SlotTable(uint32_t first, uint64_t budget) : first_(first), budget_(budget) {}

    // A new memfd of `size` bytes in a free slot; nothing when every slot is
    // taken or the budget would be exceeded. Any thread.
    struct Taken {
        uint32_t slot = 0;
        uint8_t* data = nullptr;
    };
    std::optional<Taken> Take(size_t size, std::string& error);
    // The slot's memory is gone (its buffer was freed). Any thread.
    void Free(uint32_t slot);

    // Where the slot's memory lies in this process; null for a free slot.
    const uint8_t* Base(uint32_t slot) const;
    size_t Size(uint32_t slot) const;
    // Passes the slot's memfd to the window unless it has it already;
    // false if the channel failed. The channel's thread.
    bool Announce(uint32_t slot, ipc::Channel& channel);

    uint32_t First() const { return first_; }

private:
    struct Entry {
        std::unique_ptr<ipc::SharedMemory> memory;
        bool announced = false;
    };
    const uint32_t first_;
    const uint64_t budget_;
    mutable std::mutex lock_;
    uint64_t bytes_ = 0;
    std::array<Entry, ipc::kMaxSlots> entries_;
};

// Pictures decoded into slots the window holds at once at most: past that,
// the channel waits for one to come back, and the sinks and queues before
// it fill and hold the decoder, as they would at any sink. The pool itself
// never makes anything wait: past the table's slots, it gives memory of the
// buffer's own, which the channel copies from, and which is not kept. A
// waiting pool would hold a flush up while the buffers it waits for sit
// behind it, or with the window, whose releases the channel's thread,
// busy with the flush, cannot take in.
//
// Five cover the window's chain (the converter's picture, the sink's) and a
// stall of the decoder's of a tenth of a second at thirty pictures a second,
// with those waiting in the decoder's branch behind them; each one more is a
// whole picture of memory, shared by both processes.
inline constexpr uint32_t kMostLent = 5;

// Answers the allocation query on the picture sink's pad with a pool of
// `table`'s slots.
void OfferSlots(GstElement* sink, std::shared_ptr<SlotTable> table);

// The slot holding the whole of `buffer`, if it is one of a table's.
std::optional<uint32_t> SlotOf(GstBuffer* buffer);

} // namespace vidora::decoder
