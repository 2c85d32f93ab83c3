#pragma once

#include "toolkit/Canvas.h"

#include <cstdint>

namespace vidora::ui {

struct PictureSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The picture size the normal window is laid out for. A window sized for the
// natural picture (as wide as the picture or `minWidth`, whichever is more,
// and `rowsHeight` higher than it) that fits `area` gets exactly the natural
// size. One that does not gets the natural size scaled down, its aspect kept,
// until the whole window fits: otherwise the controls under the picture
// would lie off the screen, out of the user's reach. No picture, no fitting.
PictureSize FitPicture(int32_t videoWidth, int32_t videoHeight, int32_t rowsHeight,
                       int32_t minWidth, const toolkit::Rect& area);

// Where a window of `width` × `height` whose corner was at `left`, `top`
// lies wholly in `area`, moved no further than that takes. A window larger
// than the area keeps its left or top edge on the area's.
toolkit::Point KeepInside(int32_t left, int32_t top, int32_t width, int32_t height,
                          const toolkit::Rect& area);

} // namespace vidora::ui
