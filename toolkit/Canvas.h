#pragma once

#include <cstdint>
#include <vector>

namespace vidora::toolkit {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Rect&) const = default;
};

// 0xRRGGBB
using Color = uint32_t;
constexpr Color kButtonFace = 0xd4d0c8;
constexpr Color kButtonText = 0x000000;
constexpr Color kGrayText = 0x808080;
constexpr Color kHighlightWhite = 0xffffff;

// The few drawing operations a custom-drawn control needs; the Qt binding
// implements them with QPainter, the headless one records nothing.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void FillRect(const Rect& r, Color c) = 0;
    // A push-button edge: raised, or sunken when pressed.
    virtual void ButtonFrame(const Rect& r, bool sunken) = 0;
    virtual void Polygon(const std::vector<Point>& points, Color c) = 0;
    // The dotted focus frame.
    virtual void FocusRect(const Rect& r) = 0;
};

} // namespace vidora::toolkit
