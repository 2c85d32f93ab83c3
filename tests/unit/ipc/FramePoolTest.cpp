// The decoder's pool of shared buffers, end to end: passed once, filled,
// read in place by the window, given back and filled again.
#include "IpcFixture.h"

#include "ipc/FramePool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

namespace vidora::ipc::test {
namespace {

// An I420 picture as a decoder hands it out, rows wider than the pool's.
struct Source {
    uint32_t width, height;
    std::vector<std::vector<uint8_t>> planes;
    std::array<uint32_t, 3> strides{};
    std::array<const uint8_t*, 3> data{};

    Source(uint32_t w, uint32_t h, uint8_t seed) : width(w), height(h) {
        for (uint32_t i = 0; i < 3; ++i) {
            PlaneShape shape = PlaneOf(PixelFormat::kI420, w, h, i);
            strides[i] = shape.rowBytes + 32;
            planes.emplace_back(size_t{strides[i]} * shape.rows);
            for (size_t k = 0; k < planes[i].size(); ++k) {
                planes[i][k] = static_cast<uint8_t>(k * 7 + i * 31 + seed);
            }
            data[i] = planes[i].data();
        }
    }
};

void ExpectSamePicture(const FrameView& view, const Source& source) {
    for (uint32_t i = 0; i < 3; ++i) {
        PlaneShape shape = PlaneOf(PixelFormat::kI420, source.width, source.height, i);
        for (uint32_t row = 0; row < shape.rows; ++row) {
            ASSERT_EQ(std::memcmp(view.planes[i] + uint64_t{row} * view.frame.planeStride[i],
                                  source.data[i] + uint64_t{row} * source.strides[i],
                                  shape.rowBytes),
                      0)
                << "plane " << i << " row " << row;
        }
    }
}

TEST(IpcFramePool, FramesTravelThroughTheSharedSlots) {
    const uint32_t w = 321, h = 241; // odd, so the chroma planes round up
    std::string error;
    auto pool = FramePool::Create(2, DefaultLayout(PixelFormat::kI420, w, h).size, error);
    ASSERT_TRUE(pool) << error;
    Link link;
    Opened stream = StreamOf(true, false);
    stream.width = w;
    stream.height = h;
    link.parser.NoteSent(Command{Open{1, "a", UniqueFd()}});
    ASSERT_EQ(link.Deliver(Event{stream}).error, "");
    ASSERT_TRUE(pool->Announce(link.decoder));
    for (int i = 0; i < 2; ++i) {
        EventParser::Result added = link.Take();
        ASSERT_EQ(added.error, "");
        // The window keeps the mapping, not the descriptor.
        EXPECT_FALSE(std::get<SlotAdded>(*added.event).memory);
    }

    for (uint8_t round = 0; round < 5; ++round) {
        Source source(w, h, round);
        std::optional<uint32_t> slot = pool->Acquire();
        ASSERT_TRUE(slot);
        auto frame = pool->Fill(*slot, PixelFormat::kI420, w, h, source.data.data(),
                                source.strides.data(), round * 40'000'000, 40'000'000);
        ASSERT_TRUE(frame);
        EventParser::Result got = link.Deliver(Event{*frame});
        ASSERT_EQ(got.error, "");
        ASSERT_TRUE(got.frame);
        EXPECT_EQ(got.frame->frame.ptsNs, round * 40'000'000);
        ExpectSamePicture(*got.frame, source);

        // The window gives the slot back; the decoder learns it from the
        // command, decoded on its side.
        ReleaseFrame release{*slot};
        link.parser.NoteSent(Command{release});
        ASSERT_TRUE(link.window.Send(Command{release}));
        Packet packet;
        ASSERT_EQ(link.decoder.Receive(packet), Channel::Receipt::kPacket);
        Decoded<Command> command = DecodeCommand(std::move(packet));
        ASSERT_TRUE(command.message) << command.error;
        EXPECT_TRUE(pool->Release(std::get<ReleaseFrame>(*command.message).slot));
    }
}

// The window gives `slot` back, and the decoder's pool learns it.
void Return(Link& link, FramePool& pool, uint32_t slot) {
    link.parser.NoteSent(Command{ReleaseFrame{slot}});
    EXPECT_TRUE(pool.Release(slot));
}

// The picture grows mid-stream and shrinks again: each time its slot is
// made anew and passed again, the window reads the new picture from the new
// memory, a picture it still shows from the old memory stays as it was, and
// a frame is checked against the slot as it is now.
TEST(IpcFramePool, APictureOfAnotherSizeGetsItsSlotMadeAnew) {
    std::string error;
    const size_t small = DefaultLayout(PixelFormat::kI420, 64, 48).size;
    auto pool = FramePool::Create(1, small, error);
    ASSERT_TRUE(pool) << error;
    Link link;
    link.parser.NoteSent(Command{Open{1, "a", UniqueFd()}});
    ASSERT_EQ(link.Deliver(Event{StreamOf(true, false)}).error, "");
    ASSERT_TRUE(pool->Announce(link.decoder));
    ASSERT_EQ(link.Take().error, "");

    // One picture at the first size, still shown when the size changes.
    Source first(64, 48, 1);
    ASSERT_EQ(pool->Acquire(), 0u);
    ASSERT_TRUE(pool->Fit(0, small, link.decoder, error)) << error;
    EventParser::Result shown = link.Deliver(Event{*pool->Fill(
        0, PixelFormat::kI420, 64, 48, first.data.data(), first.strides.data(), 0, -1)});
    ASSERT_TRUE(shown.frame) << shown.error;
    Return(link, *pool, 0);

    for (const auto& [w, h, seed] : {std::tuple{160u, 120u, 2}, std::tuple{64u, 48u, 3}}) {
        SCOPED_TRACE(w);
        Source picture(w, h, static_cast<uint8_t>(seed));
        ASSERT_EQ(pool->Acquire(), 0u);
        ASSERT_TRUE(pool->Fit(0, DefaultLayout(PixelFormat::kI420, w, h).size, link.decoder, error))
            << error;
        EventParser::Result added = link.Take();
        ASSERT_EQ(added.error, "");
        ASSERT_TRUE(std::holds_alternative<SlotAdded>(*added.event));
        EXPECT_EQ(pool->SlotSize(0), DefaultLayout(PixelFormat::kI420, w, h).size);
        EventParser::Result got = link.Deliver(Event{*pool->Fill(
            0, PixelFormat::kI420, w, h, picture.data.data(), picture.strides.data(), 0, -1)});
        ASSERT_TRUE(got.frame) << got.error;
        ExpectSamePicture(*got.frame, picture);
        ExpectSamePicture(*shown.frame, first);
        Return(link, *pool, 0);
    }
    // The slot is small again: a frame of the large size runs past it.
    EXPECT_EQ(link.Deliver(Event{FrameIn(0, PixelFormat::kI420, 160, 120)}).error,
              "frame runs past its slot");

    // A size the slot fits well sends nothing; one past the pool's bound fails.
    ASSERT_EQ(pool->Acquire(), 0u);
    ASSERT_TRUE(pool->Fit(0, small - 100, link.decoder, error));
    Packet packet;
    EXPECT_EQ(link.window.Receive(packet, false), Channel::Receipt::kNothing);
    EXPECT_FALSE(pool->Fit(0, kMaxSlotBytes + 1, link.decoder, error));
    EXPECT_EQ(pool->SlotSize(0), small);
}

TEST(IpcFramePool, SlotsAreBusyUntilReleased) {
    std::string error;
    auto pool = FramePool::Create(3, 4096, error);
    ASSERT_TRUE(pool) << error;
    EXPECT_EQ(pool->Acquire(), 0u);
    EXPECT_EQ(pool->Acquire(), 1u);
    EXPECT_EQ(pool->Acquire(), 2u);
    EXPECT_FALSE(pool->Acquire());
    EXPECT_TRUE(pool->Release(1));
    EXPECT_FALSE(pool->Release(1));
    EXPECT_FALSE(pool->Release(7));
    EXPECT_EQ(pool->Acquire(), 1u);
    // A picture larger than a slot is not written at all.
    Source big(64, 64, 0);
    EXPECT_FALSE(
        pool->Fill(0, PixelFormat::kI420, 64, 64, big.data.data(), big.strides.data(), 0, -1));
}

TEST(IpcFramePool, TheDecoderCannotShrinkOrUnsealItsSlots) {
    std::string error;
    auto memory = SharedMemory::Create(8192, error);
    ASSERT_TRUE(memory) << error;
    EXPECT_NE(::ftruncate(memory->Fd().Get(), 0), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(::fcntl(memory->Fd().Get(), F_ADD_SEALS, F_SEAL_WRITE), 0);
    auto mapped = SharedMemory::MapSealed(memory->Fd(), 8192, error);
    ASSERT_TRUE(mapped) << error;
    memory->WritableData()[8191] = 42;
    EXPECT_EQ(mapped->Data()[8191], 42);
    EXPECT_EQ(mapped->Size(), 8192u);
}

} // namespace
} // namespace vidora::ipc::test
