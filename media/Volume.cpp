#include "media/Volume.h"

#include <algorithm>
#include <cmath>

namespace vidora::media {

void Volume::SetPercent(int32_t percent) {
    const int32_t held = std::clamp(percent, int32_t{0}, kMax);
    percent_ = (held + kStep / 2) / kStep * kStep;
    muted_ = false;
}

void Volume::SetFraction(double fraction) {
    // Not a number is no level; the desktop's clients send 0 to 1.
    if (std::isnan(fraction))
        return;
    const double held = std::clamp(fraction, 0.0, 1.0);
    SetPercent(static_cast<int32_t>(std::lround(held * 100.0)));
}

double Volume::Gain() const {
    const double level = percent_ / 100.0;
    return level * level * level;
}

} // namespace vidora::media
