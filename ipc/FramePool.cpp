#include "ipc/FramePool.h"

#include <cstring>

namespace vidora::ipc {

std::unique_ptr<FramePool> FramePool::Create(uint32_t count, size_t slotSize, std::string& error) {
    if (count == 0 || count > kMaxSlots || slotSize == 0 || slotSize > kMaxSlotBytes ||
        uint64_t{count} * slotSize > kMaxPoolBytes) {
        error = "pool size out of range";
        return nullptr;
    }
    auto pool = std::make_unique<FramePool>();
    for (uint32_t i = 0; i < count; ++i) {
        auto memory = SharedMemory::Create(slotSize, error);
        if (!memory) {
            return nullptr;
        }
        pool->slots_.push_back(Slot{std::move(memory), false});
    }
    return pool;
}

bool FramePool::SendSlot(Channel& channel, uint32_t slot, const SharedMemory& memory) {
    SlotAdded added;
    added.slot = slot;
    added.size = memory.Size();
    Outgoing packet = Encode(Event{std::move(added)});
    packet.fd = memory.Fd().Get();
    return channel.Send(packet);
}

bool FramePool::Send(Channel& channel, uint32_t slot) const {
    return SendSlot(channel, slot, *slots_[slot].memory);
}

bool FramePool::Announce(Channel& channel) const {
    for (uint32_t i = 0; i < slots_.size(); ++i) {
        if (!Send(channel, i)) {
            return false;
        }
    }
    return true;
}

bool FramePool::Fit(uint32_t slot, size_t size, Channel& channel, std::string& error) {
    if (slot >= slots_.size() || !slots_[slot].busy) {
        error = "no such slot in use";
        return false;
    }
    const size_t now = slots_[slot].memory->Size();
    if (size <= now && now / 2 <= size) {
        return true;
    }
    uint64_t others = 0;
    for (uint32_t i = 0; i < slots_.size(); ++i) {
        others += i == slot ? 0 : slots_[i].memory->Size();
    }
    if (size == 0 || size > kMaxSlotBytes || size > kMaxPoolBytes - others) {
        error = "the picture is too large for the pool";
        return false;
    }
    auto memory = SharedMemory::Create(size, error);
    if (!memory) {
        return false;
    }
    slots_[slot].memory = std::move(memory);
    if (!Send(channel, slot)) {
        error = "the channel failed";
        return false;
    }
    return true;
}

std::optional<uint32_t> FramePool::Acquire() {
    for (uint32_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].busy) {
            slots_[i].busy = true;
            return i;
        }
    }
    return std::nullopt;
}

bool FramePool::Release(uint32_t slot) {
    if (slot >= slots_.size() || !slots_[slot].busy) {
        return false;
    }
    slots_[slot].busy = false;
    return true;
}

std::optional<VideoFrame> FramePool::Fill(uint32_t slot, PixelFormat format, uint32_t width,
                                          uint32_t height, const uint8_t* const* planes,
                                          const uint32_t* strides, int64_t ptsNs,
                                          int64_t durationNs) {
    if (slot >= slots_.size() || width == 0 || height == 0 || width > kMaxDimension ||
        height > kMaxDimension) {
        return std::nullopt;
    }
    Layout layout = DefaultLayout(format, width, height);
    if (layout.size > slots_[slot].memory->Size()) {
        return std::nullopt;
    }
    uint8_t* base = Data(slot);
    VideoFrame frame = FrameInDefaultLayout(slot, format, width, height, ptsNs, durationNs);
    for (uint32_t i = 0; i < PlaneCount(format); ++i) {
        PlaneShape shape = PlaneOf(format, width, height, i);
        uint8_t* to = base + layout.offset[i];
        if (strides[i] == layout.stride[i]) {
            std::memcpy(to, planes[i], uint64_t{layout.stride[i]} * shape.rows);
        } else {
            for (uint32_t row = 0; row < shape.rows; ++row) {
                std::memcpy(to + uint64_t{row} * layout.stride[i],
                            planes[i] + uint64_t{row} * strides[i], shape.rowBytes);
            }
        }
    }
    return frame;
}

} // namespace vidora::ipc
