// Feeds the window's parser a run of packets cut from the fuzzer's input,
// with descriptors and the window's own commands between them, from a
// state where a file is open with a picture and a pool.
//
// Input: a sequence of records [flags: 1 byte][length: 2 bytes LE][bytes].
// flags bits 0-1: descriptors to attach (a sealed memfd, an unsealed one,
// /dev/null); bit 2: release every slot first; bit 3: note a Close first.
#include "ipc/EventParser.h"
#include "ipc/VideoLayout.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

using namespace vidora::ipc;

namespace {

UniqueFd Descriptor(int kind) {
    if (kind == 2) {
        return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    UniqueFd fd(::memfd_create("fuzz", MFD_CLOEXEC | (kind == 0 ? MFD_ALLOW_SEALING : 0)));
    (void)::ftruncate(fd.Get(), 64 * 1024);
    if (kind == 0) {
        ::fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SHRINK);
    }
    return fd;
}

Packet Of(const Event& event, int fdKind = -1) {
    Packet packet;
    packet.bytes = Encode(event).bytes;
    if (fdKind >= 0) {
        packet.fds.push_back(Descriptor(fdKind));
    }
    return packet;
}

volatile unsigned sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EventParser parser;
    parser.NoteSent(Command{Open{1, "f", UniqueFd()}});
    Opened stream;
    stream.serial = 1;
    stream.hasVideo = stream.hasAudio = true;
    stream.width = 64;
    stream.height = 48;
    if (!parser.Parse(Of(Event{stream})).event ||
        !parser.Parse(Of(Event{SlotAdded{0, 64 * 1024, UniqueFd()}}, 0)).event) {
        std::abort();
    }
    uint32_t serial = 1;
    size_t at = 0;
    while (size - at >= 3) {
        uint8_t flags = data[at];
        size_t length = data[at + 1] | (size_t{data[at + 2]} << 8);
        at += 3;
        length = std::min(length, size - at);
        if (flags & 4) {
            for (uint32_t slot = 0; slot < kMaxSlots; ++slot) {
                parser.NoteSent(Command{ReleaseFrame{slot}});
            }
        }
        if (flags & 8) {
            parser.NoteSent(Command{Close{++serial}});
        }
        if (flags & 16) {
            parser.NoteSent(Command{AudioPlayed{kMaxPcmBytes}});
        }
        Packet packet;
        packet.bytes.assign(data + at, data + at + length);
        at += length;
        for (int n = 0; n < (flags & 3); ++n) {
            packet.fds.push_back(Descriptor(n));
        }
        EventParser::Result result = parser.Parse(std::move(packet));
        if (result.event.has_value() == !result.error.empty()) {
            std::abort();
        }
        if (result.frame) {
            const VideoFrame& f = result.frame->frame;
            for (uint32_t i = 0; i < PlaneCount(f.format); ++i) {
                PlaneShape shape = PlaneOf(f.format, f.width, f.height, i);
                const uint8_t* last = result.frame->planes[i] +
                                      uint64_t{shape.rows - 1} * f.planeStride[i] + shape.rowBytes -
                                      1;
                sink = sink + result.frame->planes[i][0] + *last;
            }
        }
    }
    return 0;
}
