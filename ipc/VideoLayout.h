#pragma once

#include "ipc/Messages.h"

#include <cstdint>

namespace vidora::ipc {

// The bytes one plane of a picture needs: `rows` rows of at least
// `rowBytes` each.
struct PlaneShape {
    uint32_t rowBytes = 0;
    uint32_t rows = 0;
};

uint32_t PlaneCount(PixelFormat format);

// Plane `plane` of a `width` x `height` picture; both at most kMaxDimension,
// so no product here overflows 32 bits.
PlaneShape PlaneOf(PixelFormat format, uint32_t width, uint32_t height, uint32_t plane);

// How the decoder lays a picture out in a pool slot: planes one after
// another, rows padded to 4 bytes, as GStreamer's own video buffers are.
struct Layout {
    std::array<uint64_t, kMaxPlanes> offset{};
    std::array<uint32_t, kMaxPlanes> stride{};
    uint64_t size = 0;
};
Layout DefaultLayout(PixelFormat format, uint32_t width, uint32_t height);

// The message for a picture in DefaultLayout at the start of `slot`.
VideoFrame FrameInDefaultLayout(uint32_t slot, PixelFormat format, uint32_t width, uint32_t height,
                                int64_t ptsNs, int64_t durationNs);

} // namespace vidora::ipc
