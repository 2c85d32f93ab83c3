#pragma once

#include "ipc/UniqueFd.h"

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vidora::ipc {

// What crosses the channel between the window's process and the decoding
// process. Each message is one packet: an 8-byte header (version, type,
// payload size, all little endian) and the fields its `Fields` names, in
// order. A message that carries a file descriptor says so in kFds, and
// exactly that many must come with its packet.

inline constexpr uint16_t kWireVersion = 1;
inline constexpr size_t kHeaderSize = 8;

// Bounds a well-behaved decoder stays far inside of.
inline constexpr size_t kMaxName = 4096;
inline constexpr size_t kMaxTagText = 4096;
inline constexpr size_t kMaxErrorText = 1024;
inline constexpr size_t kMaxDebugText = 8192;
inline constexpr size_t kMaxPcmBytes = 64 * 1024;
inline constexpr uint32_t kMaxSlots = 16;
inline constexpr uint64_t kMaxSlotBytes = 256ull << 20;
// The total size of the pool's slots a decoder may pass for one file.
inline constexpr uint64_t kMaxPoolBytes = 512ull << 20;
// PCM the decoder may have sent that the window has not yet played or
// dropped (AudioPlayed): the bound that keeps it from decoding sound ahead
// without end, as the free pool slots bound the pictures.
inline constexpr uint32_t kMaxAudioInFlight = 1u << 20;
inline constexpr uint32_t kMaxDimension = 16384;
inline constexpr uint32_t kMaxPlanes = 3;
inline constexpr uint32_t kMaxAudioChannels = 8;
inline constexpr uint32_t kMaxAudioRate = 384000;
// Every message fits: the largest is a PCM chunk or a debug text.
inline constexpr size_t kMaxPacket = kHeaderSize + kMaxPcmBytes + 64;

enum class MessageType : uint16_t {
    // Commands, from the window's process.
    kOpen = 1,
    kPlay,
    kPause,
    kSeek,
    kStep,
    kStop,
    kClose,
    kReleaseFrame,
    kAudioPlayed,
    // Answers and events, from the decoding process.
    kOpened = 64,
    kPosition,
    kTag,
    kError,
    kEndOfStream,
    kStateReached,
    kSlotAdded,
    kVideoFrame,
    kAudioChunk,
};

enum class PixelFormat : uint8_t { kI420, kNv12, kBgrx, kRgbx, kLast = kRgbx };
enum class SampleFormat : uint8_t { kS16, kF32, kLast = kF32 };
enum class TagKind : uint8_t { kTitle, kArtist, kAlbum, kGenre, kComment, kDate, kLast = kDate };
enum class DecoderState : uint8_t { kStopped, kPaused, kPlaying, kClosed, kLast = kClosed };
// The decoder's failure, in the device's terms.
enum class ErrorCode : uint8_t {
    kOpenFailed,
    kStateChange,
    kSeekFailed,
    kStepFailed,
    kPlaybackFailed,
    kInternal,
    kLast = kInternal
};

// ---- Commands -----------------------------------------------------------
// `serial` numbers the commands; the state a command leads to is answered
// with its serial, so the window can tell an answer from a stale one.

// Open the file `fd` (read-only, opened by the window's process) and
// preroll it; answered by Opened or Error. `name` is the file's name, a hint
// for type finding and subtitles only. The decoding process demuxes the
// media descriptor it was started with and takes `fd` only as the proof of
// which file the window means: one that is another file fails the open.
struct Open {
    static constexpr MessageType kType = MessageType::kOpen;
    static constexpr int kFds = 1;
    uint32_t serial = 0;
    std::string name;
    UniqueFd file;
    template <typename Io> bool Fields(Io& io) { return io(serial) && io.Text(name, kMaxName); }
};

template <MessageType T> struct Bare {
    static constexpr MessageType kType = T;
    static constexpr int kFds = 0;
    uint32_t serial = 0;
    template <typename Io> bool Fields(Io& io) { return io(serial); }
};
using Play = Bare<MessageType::kPlay>;
using Pause = Bare<MessageType::kPause>;
using Stop = Bare<MessageType::kStop>;
using Close = Bare<MessageType::kClose>;

// To `positionNs` exactly (not the key frame before it) unless `keyUnit`.
struct Seek {
    static constexpr MessageType kType = MessageType::kSeek;
    static constexpr int kFds = 0;
    uint32_t serial = 0;
    int64_t positionNs = 0;
    bool keyUnit = false;
    template <typename Io> bool Fields(Io& io) {
        return io(serial) && io(positionNs) && io(keyUnit);
    }
};

struct Step {
    static constexpr MessageType kType = MessageType::kStep;
    static constexpr int kFds = 0;
    uint32_t serial = 0;
    uint32_t frames = 1;
    template <typename Io> bool Fields(Io& io) { return io(serial) && io(frames); }
};

// The window is done with the frame in `slot`; the decoder may fill it again.
struct ReleaseFrame {
    static constexpr MessageType kType = MessageType::kReleaseFrame;
    static constexpr int kFds = 0;
    uint32_t slot = 0;
    template <typename Io> bool Fields(Io& io) { return io(slot); }
};

// The window has played (or dropped, at a seek) `bytes` more bytes of the
// PCM it was sent; the decoder may send that much more.
struct AudioPlayed {
    static constexpr MessageType kType = MessageType::kAudioPlayed;
    static constexpr int kFds = 0;
    uint32_t bytes = 0;
    template <typename Io> bool Fields(Io& io) { return io(bytes); }
};

using Command = std::variant<Open, Play, Pause, Seek, Step, Stop, Close, ReleaseFrame, AudioPlayed>;

// ---- Answers and events ---------------------------------------------------

// The file is open and prerolled (paused at its start).
struct Opened {
    static constexpr MessageType kType = MessageType::kOpened;
    static constexpr int kFds = 0;
    uint32_t serial = 0;
    bool hasVideo = false;
    bool hasAudio = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelAspectNum = 1;
    uint32_t pixelAspectDen = 1;
    uint32_t frameRateNum = 0; // 0/1: variable or unknown
    uint32_t frameRateDen = 1;
    int64_t durationNs = -1; // -1: unknown
    bool seekable = false;
    template <typename Io> bool Fields(Io& io) {
        return io(serial) && io(hasVideo) && io(hasAudio) && io(width) && io(height) &&
               io(pixelAspectNum) && io(pixelAspectDen) && io(frameRateNum) && io(frameRateDen) &&
               io(durationNs) && io(seekable);
    }
};

struct Position {
    static constexpr MessageType kType = MessageType::kPosition;
    static constexpr int kFds = 0;
    int64_t positionNs = 0;
    int64_t durationNs = -1;
    template <typename Io> bool Fields(Io& io) { return io(positionNs) && io(durationNs); }
};

struct Tag {
    static constexpr MessageType kType = MessageType::kTag;
    static constexpr int kFds = 0;
    TagKind kind = TagKind::kTitle;
    std::string text;
    template <typename Io> bool Fields(Io& io) { return io(kind) && io.Text(text, kMaxTagText); }
};

// `serial` is that of the command that failed, 0 for a failure while playing.
struct Error {
    static constexpr MessageType kType = MessageType::kError;
    static constexpr int kFds = 0;
    uint32_t serial = 0;
    ErrorCode code = ErrorCode::kInternal;
    std::string text;
    std::string debug;
    template <typename Io> bool Fields(Io& io) {
        return io(serial) && io(code) && io.Text(text, kMaxErrorText) &&
               io.Text(debug, kMaxDebugText);
    }
};

struct EndOfStream {
    static constexpr MessageType kType = MessageType::kEndOfStream;
    static constexpr int kFds = 0;
    template <typename Io> bool Fields(Io&) { return true; }
};

struct StateReached {
    static constexpr MessageType kType = MessageType::kStateReached;
    static constexpr int kFds = 0;
    uint32_t serial = 0;
    DecoderState state = DecoderState::kPaused;
    template <typename Io> bool Fields(Io& io) { return io(serial) && io(state); }
};

// A shared buffer of the frame pool, passed once and reused: a memfd of
// `size` bytes, sealed against shrinking.
struct SlotAdded {
    static constexpr MessageType kType = MessageType::kSlotAdded;
    static constexpr int kFds = 1;
    uint32_t slot = 0;
    uint64_t size = 0;
    UniqueFd memory;
    template <typename Io> bool Fields(Io& io) { return io(slot) && io(size); }
};

// A decoded picture in pool slot `slot`: the frame occupies `size` bytes
// from `offset`; each plane's offset is counted from the frame's start. Its
// size and pixel shape are its own: a stream may change them as it plays
// (a broadcast that goes from standard to high definition, say).
struct VideoFrame {
    static constexpr MessageType kType = MessageType::kVideoFrame;
    static constexpr int kFds = 0;
    uint32_t slot = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    PixelFormat format = PixelFormat::kBgrx;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelAspectNum = 1;
    uint32_t pixelAspectDen = 1;
    // How its YUV values map to colours, as GStreamer numbers them (0 each:
    // unknown, the format's default for its size): range, matrix, transfer
    // function and primaries. The window takes only the values it knows.
    std::array<uint8_t, 4> colorimetry{};
    static constexpr uint8_t kMaxColorimetryValue = 31;
    std::array<uint64_t, kMaxPlanes> planeOffset{};
    std::array<uint32_t, kMaxPlanes> planeStride{};
    int64_t ptsNs = 0;
    int64_t durationNs = -1;
    template <typename Io> bool Fields(Io& io) {
        bool ok = io(slot) && io(offset) && io(size) && io(format) && io(width) && io(height) &&
                  io(pixelAspectNum) && io(pixelAspectDen);
        for (uint32_t i = 0; ok && i < colorimetry.size(); ++i) {
            ok = io(colorimetry[i]);
        }
        for (uint32_t i = 0; ok && i < kMaxPlanes; ++i) {
            ok = io(planeOffset[i]) && io(planeStride[i]);
        }
        return ok && io(ptsNs) && io(durationNs);
    }
};

// Interleaved PCM, small enough to travel inside its packet.
struct AudioChunk {
    static constexpr MessageType kType = MessageType::kAudioChunk;
    static constexpr int kFds = 0;
    SampleFormat format = SampleFormat::kS16;
    uint32_t rate = 0;
    uint32_t channels = 0;
    int64_t ptsNs = 0;
    std::vector<uint8_t> data;
    template <typename Io> bool Fields(Io& io) {
        return io(format) && io(rate) && io(channels) && io(ptsNs) && io.Bytes(data, kMaxPcmBytes);
    }
};

using Event = std::variant<Opened, Position, Tag, Error, EndOfStream, StateReached, SlotAdded,
                           VideoFrame, AudioChunk>;

} // namespace vidora::ipc
