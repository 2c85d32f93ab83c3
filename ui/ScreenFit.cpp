#include "ui/ScreenFit.h"

#include <algorithm>

namespace vidora::ui {

namespace {

// a × b / c to the nearest integer, halves up, for positive values.
int64_t ScaleRounded(int64_t a, int64_t b, int64_t c) {
    return (2 * a * b + c) / (2 * c);
}

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    return high < low ? low : std::clamp(value, low, high);
}

} // namespace

PictureSize FitPicture(int32_t videoWidth, int32_t videoHeight, int32_t rowsHeight,
                       int32_t minWidth, const toolkit::Rect& area) {
    const PictureSize natural{videoWidth, videoHeight};
    if (videoWidth <= 0 || videoHeight <= 0)
        return natural;
    const int64_t windowWidth = std::max(videoWidth, minWidth);
    const int64_t windowHeight = int64_t{videoHeight} + rowsHeight;
    if (windowWidth <= area.width && windowHeight <= area.height)
        return natural;
    // The most the picture may take: never more than its natural size, at
    // least one pixel each way, however small the area.
    const int64_t maxWidth = std::clamp<int64_t>(area.width, 1, videoWidth);
    const int64_t maxHeight =
        std::clamp<int64_t>(int64_t{area.height} - rowsHeight, 1, videoHeight);
    // Whichever side reaches its limit first decides the scale.
    if (int64_t{videoWidth} * maxHeight <= int64_t{videoHeight} * maxWidth) {
        const int64_t w = ScaleRounded(videoWidth, maxHeight, videoHeight);
        return {static_cast<int32_t>(std::clamp<int64_t>(w, 1, maxWidth)),
                static_cast<int32_t>(maxHeight)};
    }
    const int64_t h = ScaleRounded(videoHeight, maxWidth, videoWidth);
    return {static_cast<int32_t>(maxWidth),
            static_cast<int32_t>(std::clamp<int64_t>(h, 1, maxHeight))};
}

toolkit::Point KeepInside(int32_t left, int32_t top, int32_t width, int32_t height,
                          const toolkit::Rect& area) {
    const int32_t right = area.left + area.width - width;
    const int32_t bottom = area.top + area.height - height;
    return {Clamp(left, area.left, right), Clamp(top, area.top, bottom)};
}

} // namespace vidora::ui
