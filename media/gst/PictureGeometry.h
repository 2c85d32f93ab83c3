#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vidora::media {

// The width a picture is seen at: its stored width times the pixel aspect
// ratio, to the nearest pixel. The height is what the picture stores; this is
// the size every player and prober reports for a DVD or an HDV file.
inline int32_t DisplayWidth(int32_t width, int32_t parN, int32_t parD) {
    if (parN <= 0 || parD <= 0 || parN == parD) {
        return width;
    }
    const int64_t num = int64_t{width} * parN;
    return static_cast<int32_t>(std::max<int64_t>(1, (2 * num + parD) / (2 * int64_t{parD})));
}

// Layouts count in logical pixels; a native window on a scaled screen has
// `ratio` physical pixels for each of them, and the picture must fill those.
inline int32_t PhysicalPixels(int32_t logical, double ratio) {
    if (!(ratio > 0.0) || ratio == 1.0) {
        return logical;
    }
    return static_cast<int32_t>(std::lround(static_cast<double>(logical) * ratio));
}

} // namespace vidora::media
