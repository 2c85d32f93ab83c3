#include "ipc/VideoLayout.h"

namespace vidora::ipc {

uint32_t PlaneCount(PixelFormat format) {
    switch (format) {
    case PixelFormat::kI420:
        return 3;
    case PixelFormat::kNv12:
        return 2;
    case PixelFormat::kBgrx:
    case PixelFormat::kRgbx:
        return 1;
    }
    return 0;
}

PlaneShape PlaneOf(PixelFormat format, uint32_t width, uint32_t height, uint32_t plane) {
    uint32_t halfWidth = (width + 1) / 2;
    uint32_t halfHeight = (height + 1) / 2;
    switch (format) {
    case PixelFormat::kI420:
        return plane == 0 ? PlaneShape{width, height} : PlaneShape{halfWidth, halfHeight};
    case PixelFormat::kNv12:
        return plane == 0 ? PlaneShape{width, height} : PlaneShape{2 * halfWidth, halfHeight};
    case PixelFormat::kBgrx:
    case PixelFormat::kRgbx:
        return {4 * width, height};
    }
    return {};
}

Layout DefaultLayout(PixelFormat format, uint32_t width, uint32_t height) {
    Layout layout;
    for (uint32_t i = 0; i < PlaneCount(format); ++i) {
        PlaneShape shape = PlaneOf(format, width, height, i);
        layout.offset[i] = layout.size;
        layout.stride[i] = (shape.rowBytes + 3) & ~3u;
        layout.size += uint64_t{layout.stride[i]} * shape.rows;
    }
    return layout;
}

VideoFrame FrameInDefaultLayout(uint32_t slot, PixelFormat format, uint32_t width, uint32_t height,
                                int64_t ptsNs, int64_t durationNs) {
    Layout layout = DefaultLayout(format, width, height);
    VideoFrame frame;
    frame.slot = slot;
    frame.size = layout.size;
    frame.format = format;
    frame.width = width;
    frame.height = height;
    frame.planeOffset = layout.offset;
    frame.planeStride = layout.stride;
    frame.ptsNs = ptsNs;
    frame.durationNs = durationNs;
    return frame;
}

} // namespace vidora::ipc
