#pragma once

#include "media/gst/CountingOutput.h"

#include <memory>

namespace vidora::media {

struct FrameSink;

// Frames mapped from the converter's output and handed to the surface,
// which paints them on the UI thread, stretched to the rectangle of the
// natural size; so pictures with non-square pixels need no scaling here.
// Made by MakePictureOutput.
class AppSinkOutput final : public CountingOutput {
public:
    explicit AppSinkOutput(GstElement* playbin);
    ~AppSinkOutput() override;

    AppSinkOutput(const AppSinkOutput&) = delete;
    AppSinkOutput& operator=(const AppSinkOutput&) = delete;

    bool TakesDecoderFormat() const override { return false; }
    void BeginOpen() override;
    void Forget() override;
    void ShowOn(toolkit::PictureSurface* surface, std::function<void()> redraw) override;
    void Unbind() override;
    // The surface stretches each frame to its rectangle by itself.
    bool Scale(int32_t, int32_t) override { return false; }
    // The surface paints the frame it holds again by itself.
    void Redraw() override {}

private:
    // Shared with the streaming threads; see FrameSink.
    const std::shared_ptr<FrameSink> frames_;
};

} // namespace vidora::media
