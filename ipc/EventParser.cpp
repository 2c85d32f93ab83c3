#include "ipc/EventParser.h"

#include <algorithm>
#include <type_traits>

namespace vidora::ipc {

void EventParser::NoteSent(const Command& command) {
    std::visit(
        [this](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, ReleaseFrame>) {
                if (c.slot < kMaxSlots) {
                    slots_[c.slot].held = false;
                }
            } else if constexpr (std::is_same_v<C, AudioPlayed>) {
                audioInFlight_ -= std::min<uint64_t>(audioInFlight_, c.bytes);
            } else {
                lastSerial_ = c.serial;
                if constexpr (std::is_same_v<C, Open>) {
                    Forget();
                    phase_ = Phase::kOpening;
                    openSerial_ = c.serial;
                } else if constexpr (std::is_same_v<C, Close>) {
                    if (phase_ != Phase::kIdle) {
                        phase_ = Phase::kClosing;
                    }
                }
            }
        },
        command);
}

void EventParser::Forget() {
    slots_ = {};
    poolBytes_ = 0;
    audioInFlight_ = 0;
    stream_ = Opened{};
}

std::string EventParser::Admit(const Event& event) const {
    bool fileOpen = phase_ == Phase::kOpen || phase_ == Phase::kClosing;
    return std::visit(
        [&](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Error>) {
                return e.serial <= lastSerial_ ? "" : "error for a command never sent";
            } else if constexpr (std::is_same_v<E, Opened>) {
                if (phase_ != Phase::kOpening) {
                    return "opened without an open";
                }
                return e.serial == openSerial_ ? "" : "opened answers another open";
            } else if constexpr (std::is_same_v<E, Tag>) {
                return phase_ != Phase::kIdle ? "" : "tag without a file";
            } else if constexpr (std::is_same_v<E, StateReached>) {
                if (!fileOpen) {
                    return "state before opened";
                }
                if (e.serial > lastSerial_) {
                    return "state for a command never sent";
                }
                if (e.state == DecoderState::kClosed && phase_ != Phase::kClosing) {
                    return "closed without a close";
                }
                return "";
            } else if constexpr (std::is_same_v<E, VideoFrame>) {
                if (!fileOpen) {
                    return "frame before opened";
                }
                return stream_.hasVideo ? "" : "frame for a file without a picture";
            } else if constexpr (std::is_same_v<E, AudioChunk>) {
                if (!fileOpen) {
                    return "sound before opened";
                }
                if (!stream_.hasAudio) {
                    return "sound for a file without sound";
                }
                return e.data.size() <= kMaxAudioInFlight - audioInFlight_
                           ? ""
                           : "sound beyond what the window made room for";
            } else if constexpr (std::is_same_v<E, SlotAdded>) {
                return fileOpen ? "" : "pool slot before opened";
            } else {
                return fileOpen ? "" : "event before opened";
            }
        },
        event);
}

// A slot passed again replaces the one before, as the decoder makes its
// slots anew for a picture of another size; the window must not hold it,
// since the decoder may only have reused it after the window's release.
// Pictures from the old memory stay readable through their own mapping.
std::string EventParser::AddSlot(SlotAdded& added) {
    Slot& slot = slots_[added.slot];
    if (slot.held) {
        return "slot replaced while the window holds it";
    }
    const uint64_t others = poolBytes_ - (slot.memory ? slot.memory->Size() : 0);
    if (added.size > kMaxPoolBytes - others) {
        return "pool larger than its limit";
    }
    std::string error;
    std::shared_ptr<const SharedMemory> memory =
        SharedMemory::MapSealed(added.memory, added.size, error);
    // The mapping stays; the descriptor is not needed beyond it.
    added.memory.Reset();
    if (!memory) {
        return error;
    }
    slot.memory = std::move(memory);
    poolBytes_ = others + added.size;
    return "";
}

std::optional<FrameView> EventParser::TakeFrame(const VideoFrame& frame) {
    Slot& slot = slots_[frame.slot];
    if (!slot.memory || slot.held || frame.offset + frame.size > slot.memory->Size()) {
        return std::nullopt;
    }
    FrameView view{frame, {}, slot.memory};
    for (uint32_t i = 0; i < kMaxPlanes; ++i) {
        if (frame.planeStride[i] != 0) {
            view.planes[i] = slot.memory->Data() + frame.offset + frame.planeOffset[i];
        }
    }
    slot.held = true;
    return view;
}

EventParser::Result EventParser::Parse(Packet packet) {
    Result result;
    Decoded<Event> decoded = DecodeEvent(std::move(packet));
    if (!decoded.message) {
        result.error = std::move(decoded.error);
        return result;
    }
    Event& event = *decoded.message;
    if (std::string why = Admit(event); !why.empty()) {
        result.error = std::move(why);
        return result;
    }
    if (auto* added = std::get_if<SlotAdded>(&event)) {
        if (std::string why = AddSlot(*added); !why.empty()) {
            result.error = std::move(why);
            return result;
        }
    } else if (auto* frame = std::get_if<VideoFrame>(&event)) {
        // The codec bounded offset and size by kMaxSlotBytes, so the sum in
        // TakeFrame cannot overflow.
        result.frame = TakeFrame(*frame);
        if (!result.frame) {
            const Slot& slot = slots_[frame->slot];
            result.error = !slot.memory ? "frame in a slot never passed"
                           : slot.held  ? "frame in a slot the window still holds"
                                        : "frame runs past its slot";
            return result;
        }
    } else if (auto* chunk = std::get_if<AudioChunk>(&event)) {
        audioInFlight_ += chunk->data.size();
    } else if (auto* opened = std::get_if<Opened>(&event)) {
        stream_ = *opened;
        phase_ = Phase::kOpen;
    } else if (auto* state = std::get_if<StateReached>(&event)) {
        if (state->state == DecoderState::kClosed) {
            Forget();
            phase_ = Phase::kIdle;
        }
    } else if (auto* error = std::get_if<Error>(&event)) {
        if (phase_ == Phase::kOpening && error->serial == openSerial_) {
            phase_ = Phase::kIdle;
        }
    }
    result.event = std::move(event);
    return result;
}

} // namespace vidora::ipc
