// Packets a hostile or broken decoder could send, each rejected by the
// window's side with its reason, and none leaving a descriptor behind.
#include "IpcFixture.h"

#include "ipc/Wire.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>

namespace vidora::ipc::test {
namespace {

// A packet of `type` whose header says `payload`'s size.
std::vector<uint8_t> Raw(MessageType type, const std::vector<uint8_t>& payload,
                         uint16_t version = kWireVersion) {
    std::vector<uint8_t> bytes;
    WireWriter w(bytes);
    w(version);
    w(static_cast<uint16_t>(type));
    w(static_cast<uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<uint8_t> Bytes(const Event& event) {
    return Encode(event).bytes;
}

UniqueFd Memfd(size_t size, unsigned flags, int seals) {
    UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | flags));
    EXPECT_TRUE(fd);
    EXPECT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(size)), 0);
    if (seals != 0) {
        EXPECT_EQ(::fcntl(fd.Get(), F_ADD_SEALS, seals), 0);
    }
    return fd;
}

// Which point of a file's life the packet arrives at.
enum class At { kIdle, kOpening, kVideoOpen, kFrameHeld, kAudioOnly, kClosing };

struct Case {
    const char* name;
    At at;
    std::function<std::vector<uint8_t>()> bytes;
    std::function<std::vector<UniqueFd>()> fds; // may be empty
    const char* error;                          // what the rejection says
};

std::vector<UniqueFd> None() {
    return {};
}

template <typename F> VideoFrame Frame(F change) {
    VideoFrame frame = FrameIn(0);
    change(frame);
    return frame;
}

std::vector<UniqueFd> One(UniqueFd fd) {
    std::vector<UniqueFd> fds;
    fds.push_back(std::move(fd));
    return fds;
}

const size_t kSlot = 64 * 1024;

std::vector<Case> Cases() {
    auto sealed = [] { return One(Memfd(kSlot, MFD_ALLOW_SEALING, F_SEAL_SHRINK)); };
    auto slot3 = [] { return Bytes(SlotAdded{3, kSlot, UniqueFd()}); };
    return {
        {"empty of a header", At::kVideoOpen,
         [] {
             return std::vector<uint8_t>{1, 0, 65};
         },
         None, "packet shorter than a header"},
        {"header only", At::kVideoOpen, [] { return Raw(MessageType::kPosition, {}); }, None,
         "message ends inside a field"},
        {"a field cut short", At::kVideoOpen,
         [] {
             auto b = Bytes(Position{1, 2});
             b.pop_back();
             b[4] = static_cast<uint8_t>(b.size() - kHeaderSize);
             return b;
         },
         None, "message ends inside a field"},
        {"longer than its fields", At::kVideoOpen,
         [] { return Raw(MessageType::kEndOfStream, {0}); }, None,
         "message longer than its fields"},
        {"size field disagrees", At::kVideoOpen,
         [] {
             auto b = Bytes(Position{1, 2});
             b[4] += 1;
             return b;
         },
         None, "size field disagrees with the packet"},
        {"unknown version", At::kVideoOpen,
         [] { return Raw(MessageType::kEndOfStream, {}, kWireVersion + 1); }, None,
         "unknown version"},
        {"unknown type", At::kVideoOpen, [] { return Raw(static_cast<MessageType>(999), {}); },
         None, "unknown message type"},
        {"a command sent as an event", At::kVideoOpen,
         [] { return Encode(Command{Play{1}}).bytes; }, None, "unknown message type"},
        {"enum out of range", At::kVideoOpen,
         [] {
             auto b = Bytes(Tag{TagKind::kTitle, "x"});
             b[kHeaderSize] = 99;
             return b;
         },
         None, "enum value out of range"},
        {"bool neither 0 nor 1", At::kOpening,
         [] {
             auto b = Bytes(StreamOf(false, true));
             b[kHeaderSize + 4] = 2;
             return b;
         },
         None, "bool neither 0 nor 1"},
        {"tag text too long", At::kVideoOpen,
         [] {
             return Bytes(Tag{TagKind::kTitle, std::string(kMaxTagText + 1, 'a')});
         },
         None, "field longer than its limit"},
        {"text length past the packet", At::kVideoOpen,
         [] {
             auto b = Bytes(Tag{TagKind::kTitle, "abc"});
             b[kHeaderSize + 1] = 200;
             return b;
         },
         None, "message ends inside a field"},
        {"text not UTF-8", At::kVideoOpen,
         [] {
             return Bytes(Tag{TagKind::kArtist, "caf\xE9"});
         },
         None, "text is not UTF-8"},
        {"text with a NUL", At::kVideoOpen,
         [] {
             return Bytes(Error{0, ErrorCode::kInternal, std::string("a\0b", 3), ""});
         },
         None, "text holds a NUL"},
        {"picture size zero", At::kOpening,
         [] {
             Opened o = StreamOf(true, false);
             o.height = 0;
             return Bytes(o);
         },
         None, "picture size out of range"},
        {"pixel aspect over zero", At::kOpening,
         [] {
             Opened o = StreamOf(true, false);
             o.pixelAspectDen = 0;
             return Bytes(o);
         },
         None, "pixel aspect is no ratio"},
        {"negative position", At::kVideoOpen,
         [] {
             return Bytes(Position{-5, -1});
         },
         None, "negative position or length"},
        {"stride shorter than a row", At::kVideoOpen,
         [] { return Bytes(Frame([](VideoFrame& f) { f.planeStride[0] = 63; })); }, None,
         "stride shorter than a row"},
        {"huge stride", At::kVideoOpen,
         [] { return Bytes(Frame([](VideoFrame& f) { f.planeStride[1] = 0xFFFFFFFF; })); }, None,
         "plane outside its frame"},
        // 2^31 * 2 rows is 0 in 32 bits; the check must not wrap.
        {"stride times height wraps 32 bits", At::kVideoOpen,
         [] {
             return Bytes(Frame([](VideoFrame& f) {
                 f.height = 2;
                 f.planeStride[0] = 0x80000000u;
                 f.planeOffset[1] = f.planeOffset[2] = 0;
             }));
         },
         None, "plane outside its frame"},
        {"offset plus size overflows", At::kVideoOpen,
         [] { return Bytes(Frame([](VideoFrame& f) { f.offset = ~0ull - 4; })); }, None,
         "frame outside any slot"},
        {"plane the format lacks", At::kVideoOpen,
         [] {
             return Bytes(Frame([](VideoFrame& f) {
                 f.format = PixelFormat::kBgrx;
                 f.planeStride[0] = 256;
                 f.planeOffset[0] = 0;
                 f.size = 256 * 48;
             }));
         },
         None, "plane the format does not have"},
        {"picture larger than any", At::kVideoOpen,
         [] { return Bytes(Frame([](VideoFrame& f) { f.width = kMaxDimension + 1; })); }, None,
         "picture size out of range"},
        {"frame's pixels of no shape", At::kVideoOpen,
         [] { return Bytes(Frame([](VideoFrame& f) { f.pixelAspectDen = 0; })); }, None,
         "pixel aspect is no ratio"},
        {"slot out of range", At::kVideoOpen,
         [] { return Bytes(Frame([](VideoFrame& f) { f.slot = kMaxSlots; })); }, None,
         "slot out of range"},
        {"slot never passed", At::kVideoOpen,
         [] { return Bytes(Frame([](VideoFrame& f) { f.slot = 5; })); }, None,
         "frame in a slot never passed"},
        {"frame past its slot", At::kVideoOpen,
         [] { return Bytes(Frame([](VideoFrame& f) { f.offset = kSlot - f.size + 1; })); }, None,
         "frame runs past its slot"},
        {"frame before opened", At::kOpening, [] { return Bytes(FrameIn(0)); }, None,
         "frame before opened"},
        {"frame without a file", At::kIdle, [] { return Bytes(FrameIn(0)); }, None,
         "frame before opened"},
        {"frame for a file without a picture", At::kAudioOnly, [] { return Bytes(FrameIn(0)); },
         None, "frame for a file without a picture"},
        {"sound for a file without sound", At::kVideoOpen,
         [] {
             return Bytes(AudioChunk{SampleFormat::kS16, 44100, 2, 0, std::vector<uint8_t>(4)});
         },
         None, "sound for a file without sound"},
        {"sound of half a sample", At::kAudioOnly,
         [] {
             return Bytes(AudioChunk{SampleFormat::kS16, 44100, 2, 0, std::vector<uint8_t>(6)});
         },
         None, "audio chunk is no whole number of frames"},
        {"opened without an open", At::kIdle, [] { return Bytes(StreamOf(true, true)); }, None,
         "opened without an open"},
        {"opened twice", At::kVideoOpen, [] { return Bytes(StreamOf(true, true)); }, None,
         "opened without an open"},
        {"opened answering another open", At::kOpening,
         [] {
             Opened o = StreamOf(true, true);
             o.serial = 2;
             return Bytes(o);
         },
         None, "opened answers another open"},
        {"state for a command never sent", At::kVideoOpen,
         [] {
             return Bytes(StateReached{9, DecoderState::kPlaying});
         },
         None, "state for a command never sent"},
        {"closed without a close", At::kVideoOpen,
         [] {
             return Bytes(StateReached{1, DecoderState::kClosed});
         },
         None, "closed without a close"},
        {"slot before opened", At::kOpening, slot3, sealed, "pool slot before opened"},
        {"slot replaced while the window holds it", At::kFrameHeld,
         [] {
             return Bytes(SlotAdded{0, kSlot, UniqueFd()});
         },
         sealed, "slot replaced while the window holds it"},
        {"slot without its memfd", At::kVideoOpen, slot3, None,
         "wrong number of descriptors for the message"},
        {"slot with two descriptors", At::kVideoOpen, slot3,
         [] {
             auto fds = One(Memfd(kSlot, MFD_ALLOW_SEALING, F_SEAL_SHRINK));
             fds.push_back(Memfd(kSlot, MFD_ALLOW_SEALING, F_SEAL_SHRINK));
             return fds;
         },
         "wrong number of descriptors for the message"},
        {"a descriptor with a message that has none", At::kVideoOpen,
         [] { return Bytes(EndOfStream{}); }, sealed,
         "wrong number of descriptors for the message"},
        {"more descriptors than room for", At::kVideoOpen, slot3,
         [] {
             std::vector<UniqueFd> fds;
             for (int i = 0; i < Channel::kMaxFdsReceived + 4; ++i) {
                 fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
             }
             return fds;
         },
         "more descriptors than any message carries"},
        {"unsealed memfd", At::kVideoOpen, slot3, [] { return One(Memfd(kSlot, 0, 0)); },
         "shared memory can still shrink"},
        {"memfd sealed but shrinkable", At::kVideoOpen, slot3,
         [] { return One(Memfd(kSlot, MFD_ALLOW_SEALING, F_SEAL_GROW)); },
         "shared memory can still shrink"},
        {"memfd smaller than claimed", At::kVideoOpen, slot3,
         [] { return One(Memfd(kSlot / 2, MFD_ALLOW_SEALING, F_SEAL_SHRINK)); },
         "shared memory is not of the size claimed"},
        {"a plain file as memory", At::kVideoOpen, slot3,
         [] { return One(UniqueFd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC))); },
         "shared memory is no sealable memfd"},
        {"a pipe as memory", At::kVideoOpen, slot3,
         [] {
             int p[2];
             EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
             ::close(p[1]);
             return One(UniqueFd(p[0]));
         },
         "shared memory is no memfd"},
    };
}

void Reach(Link& link, At at) {
    switch (at) {
    case At::kIdle:
        break;
    case At::kOpening:
        link.parser.NoteSent(Command{Open{1, "a", UniqueFd()}});
        break;
    case At::kVideoOpen:
        link.OpenFile(StreamOf(true, false), 1, kSlot);
        break;
    case At::kFrameHeld:
        link.OpenFile(StreamOf(true, false), 1, kSlot);
        ASSERT_TRUE(link.Deliver(Event{FrameIn(0)}).frame);
        break;
    case At::kAudioOnly:
        link.OpenFile(StreamOf(false, true), 1, kSlot);
        break;
    case At::kClosing:
        link.OpenFile(StreamOf(true, true), 1, kSlot);
        link.parser.NoteSent(Command{Close{2}});
        break;
    }
}

TEST(IpcMalformed, EachIsRejectedAndLeaksNoDescriptor) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        int before = OpenFdCount();
        {
            Link link;
            Reach(link, c.at);
            EventParser::Phase phase = link.parser.CurrentPhase();
            std::vector<UniqueFd> fds = c.fds();
            std::vector<int> raw;
            for (const UniqueFd& fd : fds) {
                raw.push_back(fd.Get());
            }
            ASSERT_TRUE(SendRaw(link.decoder.Fd(), c.bytes(), raw));
            fds.clear();
            EventParser::Result result = link.Take();
            EXPECT_FALSE(result.event);
            EXPECT_FALSE(result.frame);
            EXPECT_EQ(result.error, c.error);
            EXPECT_EQ(link.parser.CurrentPhase(), phase);
        }
        EXPECT_EQ(OpenFdCount(), before);
    }
}

TEST(IpcMalformed, PacketLongerThanAnyMessage) {
    Link link;
    Reach(link, At::kVideoOpen);
    std::vector<uint8_t> bytes = Raw(MessageType::kEndOfStream, std::vector<uint8_t>(kMaxPacket));
    // Past the socket's default buffer for one packet; raise it for the test.
    int size = 4 << 20;
    ::setsockopt(link.decoder.Fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    ASSERT_TRUE(SendRaw(link.decoder.Fd(), bytes, {}));
    EXPECT_EQ(link.Take().error, "packet longer than any message");
}

TEST(IpcMalformed, PoolPastItsLimit) {
    Link link;
    link.OpenFile(StreamOf(true, false));
    for (uint32_t slot = 0; slot < 3; ++slot) {
        UniqueFd memory = Memfd(kMaxSlotBytes, MFD_ALLOW_SEALING, F_SEAL_SHRINK);
        Outgoing out = Encode(Event{SlotAdded{slot, kMaxSlotBytes, UniqueFd()}});
        out.fd = memory.Get();
        EXPECT_EQ(link.Deliver(out).error, slot < 2 ? "" : "pool larger than its limit");
    }
    // A slot made anew counts in place of the one it replaces.
    UniqueFd memory = Memfd(kMaxSlotBytes, MFD_ALLOW_SEALING, F_SEAL_SHRINK);
    Outgoing out = Encode(Event{SlotAdded{1, kMaxSlotBytes, UniqueFd()}});
    out.fd = memory.Get();
    EXPECT_EQ(link.Deliver(out).error, "");
}

TEST(IpcMalformed, FrameInASlotTheWindowStillHolds) {
    Link link;
    link.OpenFile(StreamOf(true, false), 2, kSlot);
    EXPECT_TRUE(link.Deliver(Event{FrameIn(0)}).frame);
    EXPECT_TRUE(link.Deliver(Event{FrameIn(1)}).frame);
    EXPECT_EQ(link.Deliver(Event{FrameIn(0)}).error, "frame in a slot the window still holds");
    link.parser.NoteSent(Command{ReleaseFrame{0}});
    EXPECT_TRUE(link.Deliver(Event{FrameIn(0)}).frame);
}

// Sound past the room the window made (kMaxAudioInFlight not yet reported
// played) is refused; what the window reports played makes room again, and
// a new file starts with the whole room.
TEST(IpcMalformed, SoundPastTheWindowsRoom) {
    Link link;
    link.OpenFile(StreamOf(false, true));
    const AudioChunk chunk{SampleFormat::kF32, 48000, 2, 0,
                           std::vector<uint8_t>(kMaxPcmBytes / 8 * 8, 1)};
    const uint32_t fits = kMaxAudioInFlight / static_cast<uint32_t>(chunk.data.size());
    for (uint32_t i = 0; i < fits; ++i) {
        ASSERT_EQ(link.Deliver(Event{chunk}).error, "") << i;
    }
    EXPECT_EQ(link.Deliver(Event{chunk}).error, "sound beyond what the window made room for");
    link.parser.NoteSent(Command{AudioPlayed{static_cast<uint32_t>(chunk.data.size() - 8)}});
    EXPECT_EQ(link.Deliver(Event{chunk}).error, "sound beyond what the window made room for");
    link.parser.NoteSent(Command{AudioPlayed{8}});
    EXPECT_EQ(link.Deliver(Event{chunk}).error, "");
    link.parser.NoteSent(Command{Open{2, "b", UniqueFd()}});
    ASSERT_EQ(link.Deliver(Event{[] {
                      Opened o = StreamOf(false, true);
                      o.serial = 2;
                      return o;
                  }()})
                  .error,
              "");
    EXPECT_EQ(link.Deliver(Event{chunk}).error, "");
}

TEST(IpcMalformed, StateFollowsTheFilesLife) {
    Link link;
    EXPECT_EQ(link.Deliver(Event{Position{0, -1}}).error, "event before opened");
    // An error is the decoder's to send at any point; a failed open ends it.
    link.parser.NoteSent(Command{Open{1, "a", UniqueFd()}});
    EXPECT_EQ(link.Deliver(Event{Tag{TagKind::kTitle, "t"}}).error, "");
    EXPECT_EQ(link.Deliver(Event{Error{1, ErrorCode::kOpenFailed, "no", ""}}).error, "");
    EXPECT_EQ(link.parser.CurrentPhase(), EventParser::Phase::kIdle);
    EXPECT_EQ(link.Deliver(Event{StreamOf(true, true)}).error, "opened without an open");

    link.OpenFile(StreamOf(true, true), 1, kSlot);
    link.parser.NoteSent(Command{Close{2}});
    // What was on its way before the close is still well-formed.
    EXPECT_TRUE(link.Deliver(Event{FrameIn(0)}).frame);
    EXPECT_EQ(link.Deliver(Event{StateReached{2, DecoderState::kClosed}}).error, "");
    EXPECT_EQ(link.parser.CurrentPhase(), EventParser::Phase::kIdle);
    EXPECT_EQ(link.Deliver(Event{FrameIn(0)}).error, "frame before opened");
}

} // namespace
} // namespace vidora::ipc::test
