#pragma once

#include "media/MediaDevice.h"
#include "toolkit/PictureSurface.h"

#include <memory>
#include <mutex>

namespace vidora::test {

// Records what the device hands to a display panel.
class RecordingSurface : public toolkit::PictureSurface {
public:
    void Present(std::shared_ptr<const toolkit::VideoFrame> frame) override {
        std::lock_guard lock(mutex);
        ++presented;
        last = std::move(frame);
    }
    void SetPictureRect(int32_t l, int32_t t, int32_t w, int32_t h) override {
        rect = media::DisplayRect{l, t, w, h};
        ++rectCalls;
    }
    void Clear() override {
        std::lock_guard lock(mutex);
        ++clears;
        last.reset();
    }

    std::shared_ptr<const toolkit::VideoFrame> Last() {
        std::lock_guard lock(mutex);
        return last;
    }

    std::mutex mutex;
    std::shared_ptr<const toolkit::VideoFrame> last;
    int presented = 0;
    int clears = 0;
    int rectCalls = 0;
    media::DisplayRect rect;
};

} // namespace vidora::test
