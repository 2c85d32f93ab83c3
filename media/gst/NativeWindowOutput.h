#pragma once

#include "media/gst/CountingOutput.h"

#include <memory>

namespace vidora::media {

struct TargetSize;

// ximagesink drawing into the surface's native window, the picture scaled to
// the display rectangle on its way. Each frame is converted at its own size,
// scaled only when the picture is not at that size, and written straight
// into shared memory that the X server reads; it never passes through the UI
// thread. Made by MakePictureOutput.
class NativeWindowOutput final : public CountingOutput {
public:
    // Nullptr when `surface` has no native window or an element is missing.
    static std::unique_ptr<NativeWindowOutput> Make(GstElement* playbin,
                                                    toolkit::PictureSurface* surface);

    NativeWindowOutput(const NativeWindowOutput&) = delete;
    NativeWindowOutput& operator=(const NativeWindowOutput&) = delete;
    ~NativeWindowOutput() override;

    bool TakesDecoderFormat() const override { return true; }
    void BeginOpen() override;
    void Forget() override;
    void ShowOn(toolkit::PictureSurface* surface, std::function<void()> redraw) override;
    // The sink draws into the window, which the surface hides when cleared.
    void Unbind() override {}
    bool Scale(int32_t width, int32_t height) override;
    void Redraw() override;

private:
    explicit NativeWindowOutput(toolkit::PictureSurface* surface);

    // UI thread only: the prepared surface, into whose native window the
    // sink draws.
    toolkit::PictureSurface* const surface_;
    // Shared with the scaler's probe; see TargetSize.
    const std::shared_ptr<TargetSize> target_;
    // The caps filter in front of the sink, whose caps set the size.
    ElementPtr sizeFilter_;
};

} // namespace vidora::media
