// Thousands of random and bit-flipped packets, with and without
// descriptors, at every point of a file's life: the window's side never
// crashes, reads nothing outside what it mapped, and leaks no descriptor.
#include "IpcFixture.h"

#include "ipc/Wire.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>

namespace vidora::ipc::test {
namespace {

std::vector<Outgoing> ValidEvents() {
    std::vector<Outgoing> out;
    for (const Event& e : std::initializer_list<Event>{
             StreamOf(true, true),
             StreamOf(false, true),
             Position{1000, 5000},
             Tag{TagKind::kTitle, "Заголовок"},
             Error{1, ErrorCode::kPlaybackFailed, "text", "debug"},
             EndOfStream{},
             StateReached{1, DecoderState::kPlaying},
             StateReached{2, DecoderState::kClosed},
             SlotAdded{1, 64 * 1024, UniqueFd()},
             FrameIn(0),
             FrameIn(1, PixelFormat::kNv12, 33, 17),
             FrameIn(2, PixelFormat::kBgrx, 64, 64),
             AudioChunk{SampleFormat::kS16, 44100, 2, 0, std::vector<uint8_t>(400, 3)},
         }) {
        out.push_back(Encode(e));
    }
    return out;
}

// Reads the first and last byte of every row of every plane the parser
// handed out: outside the mapping that faults, and the test dies.
unsigned Touch(const FrameView& view) {
    unsigned sum = 0;
    const VideoFrame& f = view.frame;
    for (uint32_t i = 0; i < PlaneCount(f.format); ++i) {
        PlaneShape shape = PlaneOf(f.format, f.width, f.height, i);
        for (uint32_t row = 0; row < shape.rows; ++row) {
            const uint8_t* line = view.planes[i] + uint64_t{row} * f.planeStride[i];
            sum += line[0] + line[shape.rowBytes - 1];
        }
    }
    return sum;
}

UniqueFd SomeDescriptor(std::mt19937& random) {
    switch (random() % 4) {
    case 0:
        return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    case 1: {
        UniqueFd fd(::memfd_create("m", MFD_CLOEXEC));
        (void)::ftruncate(fd.Get(), 64 * 1024);
        return fd;
    }
    default: {
        UniqueFd fd(::memfd_create("m", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        (void)::ftruncate(fd.Get(), random() % 2 ? 64 * 1024 : 4096);
        ::fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
        return fd;
    }
    }
}

std::vector<uint8_t> Mutate(std::vector<uint8_t> bytes, std::mt19937& random) {
    switch (random() % 5) {
    case 0: // flip a few bits
        for (unsigned n = 1 + random() % 8; n > 0 && !bytes.empty(); --n) {
            bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        break;
    case 1: // cut short
        bytes.resize(random() % (bytes.size() + 1));
        break;
    case 2: // overwrite a field-sized run with an extreme value
        if (bytes.size() > 4) {
            size_t at = random() % (bytes.size() - 4);
            uint32_t v = random() % 2 ? 0xFFFFFFFFu : 0x80000000u;
            std::memcpy(bytes.data() + at, &v, 4);
        }
        break;
    case 3: // grow, keeping the header's size honest half the time
        bytes.resize(bytes.size() + 1 + random() % 64, static_cast<uint8_t>(random()));
        if (random() % 2 && bytes.size() >= kHeaderSize) {
            uint32_t size = static_cast<uint32_t>(bytes.size() - kHeaderSize);
            std::memcpy(bytes.data() + 4, &size, 4);
        }
        break;
    default: // noise behind a plausible header
        bytes.assign(random() % 200, 0);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        if (bytes.size() >= kHeaderSize) {
            bytes[0] = 1, bytes[1] = 0, bytes[2] = static_cast<uint8_t>(64 + random() % 10);
            uint32_t size = static_cast<uint32_t>(bytes.size() - kHeaderSize);
            std::memcpy(bytes.data() + 4, &size, 4);
        }
    }
    return bytes;
}

TEST(IpcMutation, RandomAndFlippedPacketsNeverHurtTheWindow) {
    const std::vector<Outgoing> valid = ValidEvents();
    std::mt19937 random(20251226);
    int before = OpenFdCount();
    unsigned accepted = 0;
    unsigned frames = 0;
    unsigned touched = 0;
    {
        auto link = std::make_unique<Link>();
        uint32_t serial = 1;
        for (int i = 0; i < 20000; ++i) {
            if (i % 200 == 0) {
                link = std::make_unique<Link>();
                serial = 1;
                if (random() % 4 != 0) {
                    link->OpenFile(StreamOf(random() % 2, true), 1 + random() % 3);
                }
            }
            // Now and then the window does its part: a command, or a release.
            switch (random() % 128) {
            case 0:
                link->parser.NoteSent(Command{Open{++serial, "f", UniqueFd()}});
                break;
            case 1:
                link->parser.NoteSent(Command{Close{++serial}});
                break;
            case 2:
                link->parser.NoteSent(Command{Play{++serial}});
                break;
            case 3:
                link->parser.NoteSent(
                    Command{AudioPlayed{static_cast<uint32_t>(1 + random() % kMaxAudioInFlight)}});
                break;
            default:
                break;
            }
            const Outgoing& base = valid[random() % valid.size()];
            std::vector<uint8_t> bytes =
                random() % 2 == 0 ? base.bytes : Mutate(base.bytes, random);
            std::vector<UniqueFd> fds;
            for (unsigned n = random() % 10 < 3 ? 1 + random() % 2 : 0; n > 0; --n) {
                fds.push_back(SomeDescriptor(random));
            }
            std::vector<int> raw;
            for (const UniqueFd& fd : fds) {
                raw.push_back(fd.Get());
            }
            if (bytes.empty() && raw.empty()) {
                continue; // that is how a peer says it closed
            }
            ASSERT_TRUE(SendRaw(link->decoder.Fd(), bytes, raw));
            fds.clear();
            EventParser::Result result = link->Take();
            ASSERT_NE(result.event.has_value(), !result.error.empty());
            accepted += result.event.has_value();
            if (result.frame) {
                ++frames;
                touched += Touch(*result.frame);
                if (random() % 4 != 0) {
                    link->parser.NoteSent(Command{ReleaseFrame{result.frame->frame.slot}});
                }
            }
        }
    }
    EXPECT_EQ(OpenFdCount(), before);
    // The run reached the parser's every corner, not only its first check.
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(frames, 50u);
    std::printf("%u of 20000 packets accepted, %u of them frames\n", accepted, frames);
    (void)touched;
}

TEST(IpcMutation, RandomCommandsDecodeOrFail) {
    std::vector<Outgoing> valid;
    for (const Command& c :
         std::initializer_list<Command>{Play{1}, Seek{2, 5, false}, Step{3, 1}, ReleaseFrame{1},
                                        Close{4}, AudioPlayed{4096}}) {
        valid.push_back(Encode(c));
    }
    std::mt19937 random(7);
    unsigned decoded = 0;
    for (int i = 0; i < 20000; ++i) {
        Packet packet;
        packet.bytes = Mutate(valid[random() % valid.size()].bytes, random);
        Decoded<Command> result = DecodeCommand(std::move(packet));
        ASSERT_NE(result.message.has_value(), !result.error.empty());
        decoded += result.message.has_value();
    }
    EXPECT_GT(decoded, 0u);
}

} // namespace
} // namespace vidora::ipc::test
