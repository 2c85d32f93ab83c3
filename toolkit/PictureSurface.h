#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vidora::toolkit {

// One decoded picture in 32-bit BGRx (byte order B, G, R, unused), the layout
// QImage::Format_RGB32 reads on little-endian machines. `pixels` stays valid for
// as long as `keepAlive` is held, so a mapped decoder buffer can be painted
// without a copy.
struct VideoFrame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    const uint8_t* pixels = nullptr;
    std::shared_ptr<const void> keepAlive;
};

// Where a media device draws its picture: the surface of a display panel,
// provided by the toolkit binding. The picture is scaled to the rectangle set
// last and clipped to the panel; a negative left or top is allowed.
class PictureSurface {
public:
    virtual ~PictureSurface() = default;

    // Any thread. The newest frame replaces the one before; painting happens
    // later on the UI thread.
    virtual void Present(std::shared_ptr<const VideoFrame> frame) = 0;

    // UI thread. Left, top, width, height in panel pixels; width and height
    // are a size, never a right or bottom edge.
    virtual void SetPictureRect(int32_t left, int32_t top, int32_t width, int32_t height) = 0;

    // UI thread. Forget the current frame: the panel shows its own background.
    // Also hides the native picture window.
    virtual void Clear() = 0;

    // Where the binding has one: a native window of the windowing system,
    // kept at the picture rectangle and clipped to the panel, that a media
    // framework can draw into by itself, so that no frame has to pass
    // through Present and be copied into the panel's own surface. 0 when the
    // binding has none. UI thread; made on first use.
    virtual uintptr_t NativePictureWindow() { return 0; }

    // UI thread. Physical pixels of the native window for each of the
    // picture rectangle's pixels: above 1 on a scaled screen, where the
    // device must draw that many more to fill the rectangle.
    virtual double PixelRatio() const { return 1.0; }

    // UI thread. From now until Clear the picture comes from the device
    // drawing into the native window, which is shown; `redraw` is called
    // (UI thread) whenever that window was uncovered or the rectangle moved,
    // and must draw the last picture again.
    virtual void ShowNativePicture(std::function<void()> redraw) { (void)redraw; }
};

} // namespace vidora::toolkit
