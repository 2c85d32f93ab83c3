// The decoder's pool of shared buffers, end to end: passed once, filled,
// read in place by the window, given back and filled again.
#include "IpcFixture.h"

#include "ipc/FramePool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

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
