// Every message survives the trip through a real socket pair unchanged,
// descriptors included.
#include "IpcFixture.h"

#include "ipc/Wire.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vidora::ipc::test {
namespace {

ino_t InodeOf(int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    return info.st_ino;
}

template <typename Variant, typename Decode>
void ExpectRoundTrip(Channel& from, Channel& to, const Variant& message, Decode decode) {
    Outgoing sent = Encode(message);
    ASSERT_TRUE(from.Send(sent));
    Packet packet;
    ASSERT_EQ(to.Receive(packet), Channel::Receipt::kPacket);
    auto decoded = decode(std::move(packet));
    ASSERT_TRUE(decoded.message) << decoded.error;
    EXPECT_EQ(decoded.message->index(), message.index());
    Outgoing again = Encode(*decoded.message);
    EXPECT_EQ(again.bytes, sent.bytes);
    if (sent.fd >= 0) {
        ASSERT_GE(again.fd, 0);
        EXPECT_NE(again.fd, sent.fd);
        EXPECT_EQ(InodeOf(again.fd), InodeOf(sent.fd));
        EXPECT_TRUE(::fcntl(again.fd, F_GETFD) & FD_CLOEXEC);
    } else {
        EXPECT_EQ(again.fd, -1);
    }
}

TEST(IpcCodec, EveryCommandRoundTrips) {
    auto pair = Channel::Pair();
    ASSERT_TRUE(pair);
    UniqueFd file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    std::vector<Command> commands;
    commands.emplace_back(Open{7, "Фильм (1).avi", UniqueFd(::dup(file.Get()))});
    commands.emplace_back(Play{8});
    commands.emplace_back(Pause{9});
    commands.emplace_back(Seek{10, 61'234'567'890, false});
    commands.emplace_back(Seek{11, 0, true});
    commands.emplace_back(Step{12, 3});
    commands.emplace_back(Stop{13});
    commands.emplace_back(Close{14});
    commands.emplace_back(ReleaseFrame{kMaxSlots - 1});
    commands.emplace_back(AudioPlayed{kMaxAudioInFlight});
    for (const Command& command : commands) {
        ExpectRoundTrip(pair->first, pair->second, command, DecodeCommand);
    }
}

// A command out of its range is refused by the decoder's side as an event
// is by the window's.
TEST(IpcCodec, CommandsOutOfRangeAreRefused) {
    struct Case {
        Command command;
        const char* error;
    };
    const Case cases[] = {
        {AudioPlayed{0}, "played amount out of range"},
        {AudioPlayed{kMaxAudioInFlight + 1}, "played amount out of range"},
        {Step{1, 0}, "step count out of range"},
        {ReleaseFrame{kMaxSlots}, "slot out of range"},
    };
    for (const Case& c : cases) {
        Packet packet;
        packet.bytes = Encode(c.command).bytes;
        EXPECT_EQ(DecodeCommand(std::move(packet)).error, c.error);
    }
}

TEST(IpcCodec, EveryEventRoundTrips) {
    auto pair = Channel::Pair();
    ASSERT_TRUE(pair);
    std::string error;
    auto memory = SharedMemory::Create(4096, error);
    ASSERT_TRUE(memory) << error;
    std::vector<Event> events;
    Opened opened = StreamOf(true, true);
    opened.pixelAspectNum = 16;
    opened.pixelAspectDen = 11;
    opened.frameRateNum = 30000;
    opened.frameRateDen = 1001;
    opened.seekable = true;
    events.emplace_back(opened);
    events.emplace_back(StreamOf(false, true));
    events.emplace_back(Position{1'500'000'000, -1});
    events.emplace_back(Tag{TagKind::kTitle, "Ошибка — ✓ 🎬"});
    events.emplace_back(Tag{TagKind::kDate, ""});
    events.emplace_back(Error{3, ErrorCode::kOpenFailed, "Could not demux", "qtdemux.c(123)"});
    events.emplace_back(EndOfStream{});
    events.emplace_back(StateReached{5, DecoderState::kPlaying});
    events.emplace_back(SlotAdded{2, 4096, UniqueFd(::dup(memory->Fd().Get()))});
    for (PixelFormat format :
         {PixelFormat::kI420, PixelFormat::kNv12, PixelFormat::kBgrx, PixelFormat::kRgbx}) {
        events.emplace_back(FrameIn(1, format, 1920, 1080));
    }
    AudioChunk chunk{SampleFormat::kF32, 48000, 2, 20'000'000, std::vector<uint8_t>(8 * 480, 7)};
    events.emplace_back(chunk);
    chunk.format = SampleFormat::kS16;
    chunk.data.assign(kMaxPcmBytes, 1);
    events.emplace_back(chunk);
    for (const Event& event : events) {
        ExpectRoundTrip(pair->second, pair->first, event, DecodeEvent);
    }
}

TEST(IpcCodec, HeaderIsLittleEndianVersionTypeSize) {
    Outgoing out = Encode(Event{Position{0x0102030405060708, -1}});
    ASSERT_EQ(out.bytes.size(), kHeaderSize + 16);
    std::vector<uint8_t> head(out.bytes.begin(), out.bytes.begin() + 9);
    EXPECT_EQ(head, (std::vector<uint8_t>{1, 0, static_cast<uint8_t>(MessageType::kPosition), 0, 16,
                                          0, 0, 0, 0x08}));
}

TEST(IpcCodec, Utf8Check) {
    EXPECT_TRUE(IsUtf8("plain ascii"));
    EXPECT_TRUE(IsUtf8("\xF0\x9F\x8E\xAC"));
    EXPECT_FALSE(IsUtf8("\xC0\xAF"));         // overlong '/'
    EXPECT_FALSE(IsUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(IsUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(IsUtf8("\xE2\x82"));         // cut short
    EXPECT_FALSE(IsUtf8("\xFF"));
}

} // namespace
} // namespace vidora::ipc::test

namespace vidora::ipc::test {
namespace {

TEST(IpcChannel, TellsAnEmptySocketFromAClosedPeer) {
    auto pair = Channel::Pair();
    ASSERT_TRUE(pair);
    Packet packet;
    EXPECT_EQ(pair->first.Receive(packet, false), Channel::Receipt::kNothing);
    ASSERT_TRUE(pair->second.Send(Event{EndOfStream{}}));
    pair->second = Channel(UniqueFd());
    // What was sent before the close still arrives, then the close.
    EXPECT_EQ(pair->first.Receive(packet), Channel::Receipt::kPacket);
    EXPECT_EQ(pair->first.Receive(packet), Channel::Receipt::kClosed);
    EXPECT_FALSE(pair->first.Send(Command{Play{1}}));
}

} // namespace
} // namespace vidora::ipc::test
