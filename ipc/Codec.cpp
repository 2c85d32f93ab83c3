#include "ipc/Codec.h"

#include "ipc/VideoLayout.h"
#include "ipc/Wire.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace vidora::ipc {
namespace {

// ---- What each message's fields must hold, beyond their types ------------

template <typename M> std::string Check(const M&) {
    return {};
}

std::string Check(const Seek& m) {
    return m.positionNs >= 0 ? "" : "seek to a negative position";
}

std::string Check(const Step& m) {
    return m.frames >= 1 && m.frames <= 1000 ? "" : "step count out of range";
}

std::string Check(const AudioPlayed& m) {
    return m.bytes >= 1 && m.bytes <= kMaxAudioInFlight ? "" : "played amount out of range";
}

std::string Check(const ReleaseFrame& m) {
    return m.slot < kMaxSlots ? "" : "slot out of range";
}

bool IsRatio(uint32_t num, uint32_t den) {
    return num > 0 && den > 0;
}

std::string Check(const Opened& m) {
    if (m.hasVideo) {
        if (m.width == 0 || m.height == 0 || m.width > kMaxDimension || m.height > kMaxDimension) {
            return "picture size out of range";
        }
        if (!IsRatio(m.pixelAspectNum, m.pixelAspectDen)) {
            return "pixel aspect is no ratio";
        }
    } else if (m.width != 0 || m.height != 0) {
        return "picture size without a picture";
    }
    if (m.frameRateDen == 0) {
        return "frame rate over zero";
    }
    return m.durationNs >= -1 ? "" : "negative length";
}

std::string Check(const Position& m) {
    return m.positionNs >= 0 && m.durationNs >= -1 ? "" : "negative position or length";
}

std::string Check(const SlotAdded& m) {
    if (m.slot >= kMaxSlots) {
        return "slot out of range";
    }
    return m.size > 0 && m.size <= kMaxSlotBytes ? "" : "slot size out of range";
}

std::string Check(const AudioChunk& m) {
    if (m.rate == 0 || m.rate > kMaxAudioRate || m.channels == 0 ||
        m.channels > kMaxAudioChannels) {
        return "audio rate or channels out of range";
    }
    size_t frameBytes = m.channels * (m.format == SampleFormat::kS16 ? 2 : 4);
    if (m.data.empty() || m.data.size() % frameBytes != 0) {
        return "audio chunk is no whole number of frames";
    }
    return m.ptsNs >= -1 ? "" : "negative timestamp";
}

std::string Check(const VideoFrame& m) {
    if (m.slot >= kMaxSlots) {
        return "slot out of range";
    }
    if (m.width == 0 || m.height == 0 || m.width > kMaxDimension || m.height > kMaxDimension) {
        return "picture size out of range";
    }
    if (m.offset > kMaxSlotBytes || m.size > kMaxSlotBytes - m.offset) {
        return "frame outside any slot";
    }
    if (!IsRatio(m.pixelAspectNum, m.pixelAspectDen)) {
        return "pixel aspect is no ratio";
    }
    for (uint8_t part : m.colorimetry) {
        if (part > VideoFrame::kMaxColorimetryValue) {
            return "colorimetry out of range";
        }
    }
    uint32_t planes = PlaneCount(m.format);
    for (uint32_t i = 0; i < kMaxPlanes; ++i) {
        if (i >= planes) {
            if (m.planeOffset[i] != 0 || m.planeStride[i] != 0) {
                return "plane the format does not have";
            }
            continue;
        }
        PlaneShape shape = PlaneOf(m.format, m.width, m.height, i);
        if (m.planeStride[i] < shape.rowBytes) {
            return "stride shorter than a row";
        }
        // Both factors are 32-bit, so the product cannot overflow 64 bits.
        uint64_t extent = uint64_t{m.planeStride[i]} * shape.rows;
        if (m.planeOffset[i] > m.size || extent > m.size - m.planeOffset[i]) {
            return "plane outside its frame";
        }
    }
    return m.ptsNs >= -1 && m.durationNs >= -1 ? "" : "negative timestamp";
}

// ---- One encoding and decoding for every alternative of a variant ---------

// The descriptor a message carries, if its type carries one.
template <typename M> int CarriedFd(const M& m) {
    if constexpr (std::is_same_v<M, Open>) {
        return m.file.Get();
    } else if constexpr (std::is_same_v<M, SlotAdded>) {
        return m.memory.Get();
    } else {
        return -1;
    }
}

template <typename M> void TakeFd(M& m, UniqueFd fd) {
    if constexpr (std::is_same_v<M, Open>) {
        m.file = std::move(fd);
    } else if constexpr (std::is_same_v<M, SlotAdded>) {
        m.memory = std::move(fd);
    }
}

template <typename M> Outgoing EncodeOne(const M& message) {
    Outgoing out;
    out.bytes.resize(kHeaderSize);
    WireWriter writer(out.bytes);
    // The writer only reads the fields; Fields is one visitor for both ends.
    const_cast<M&>(message).Fields(writer);
    std::vector<uint8_t> header;
    WireWriter head(header);
    head(kWireVersion);
    head(static_cast<uint16_t>(M::kType));
    head(static_cast<uint32_t>(out.bytes.size() - kHeaderSize));
    std::copy(header.begin(), header.end(), out.bytes.begin());
    out.fd = CarriedFd(message);
    return out;
}

template <typename M, typename Variant>
bool DecodeOne(uint16_t type, std::span<const uint8_t> payload, Packet& packet,
               Decoded<Variant>& out) {
    if (type != static_cast<uint16_t>(M::kType)) {
        return false;
    }
    if (packet.fds.size() != static_cast<size_t>(M::kFds)) {
        out.error = "wrong number of descriptors for the message";
        return true;
    }
    M message;
    WireReader reader(payload);
    if (!message.Fields(reader)) {
        out.error = reader.Error();
        return true;
    }
    if (!reader.AtEnd()) {
        out.error = "message longer than its fields";
        return true;
    }
    if (std::string why = Check(message); !why.empty()) {
        out.error = std::move(why);
        return true;
    }
    if (M::kFds == 1) {
        TakeFd(message, std::move(packet.fds.front()));
    }
    out.message.emplace(std::move(message));
    return true;
}

template <typename Variant, size_t... I>
bool DecodeIndexed(std::index_sequence<I...>, uint16_t type, std::span<const uint8_t> payload,
                   Packet& packet, Decoded<Variant>& out) {
    return (DecodeOne<std::variant_alternative_t<I, Variant>>(type, payload, packet, out) || ...);
}

template <typename Variant> Decoded<Variant> DecodeAny(Packet packet) {
    Decoded<Variant> out;
    if (packet.truncated || packet.controlTruncated) {
        out.error = packet.truncated ? "packet longer than any message"
                                     : "more descriptors than any message carries";
        return out;
    }
    WireReader header(packet.bytes);
    uint16_t version = 0;
    uint16_t type = 0;
    uint32_t size = 0;
    if (!(header(version) && header(type) && header(size))) {
        out.error = "packet shorter than a header";
        return out;
    }
    if (version != kWireVersion) {
        out.error = "unknown version";
        return out;
    }
    if (size != packet.bytes.size() - kHeaderSize) {
        out.error = "size field disagrees with the packet";
        return out;
    }
    std::span<const uint8_t> payload(packet.bytes.data() + kHeaderSize, size);
    bool known = DecodeIndexed<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{},
                                        type, payload, packet, out);
    if (!known) {
        out.error = "unknown message type";
    }
    return out;
}

} // namespace

Outgoing Encode(const Command& command) {
    return std::visit([](const auto& m) { return EncodeOne(m); }, command);
}

Outgoing Encode(const Event& event) {
    return std::visit([](const auto& m) { return EncodeOne(m); }, event);
}

Decoded<Command> DecodeCommand(Packet packet) {
    return DecodeAny<Command>(std::move(packet));
}

Decoded<Event> DecodeEvent(Packet packet) {
    return DecodeAny<Event>(std::move(packet));
}

std::string CheckFields(const VideoFrame& frame) {
    return Check(frame);
}

} // namespace vidora::ipc
