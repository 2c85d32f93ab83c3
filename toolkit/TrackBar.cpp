#include "toolkit/TrackBar.h"

#include "toolkit/Form.h"

namespace vidora::toolkit {

int32_t TrackBar::Clamp(int32_t v) const {
    if (v < min_)
        return min_;
    if (v > max_)
        return max_;
    return v;
}

void TrackBar::SetPosition(int32_t v) {
    const int32_t clamped = Clamp(v);
    if (clamped == position_)
        return;
    position_ = clamped;
    Changed(Aspect::Range);
    if (OnChange)
        OnChange(this);
}

void TrackBar::SetMax(int32_t v) {
    if (v < min_ || v == max_)
        return;
    max_ = v;
    Changed(Aspect::Range);
    if (position_ > max_)
        SetPosition(max_);
}

void TrackBar::UserScroll(int32_t v) {
    // A disabled bar takes no input; code may still move it.
    if (!Enabled() || (Owner() != nullptr && Owner()->InputBlocked()))
        return;
    Raise([=, this] {
        const int32_t clamped = Clamp(v);
        if (clamped != position_) {
            position_ = clamped;
            Changed(Aspect::Range);
        }
        if (OnChange)
            OnChange(this);
    });
}

bool TrackBar::KeyDown(uint16_t key, uint8_t) {
    switch (key) {
    case VK_LEFT:
    case VK_UP:
        UserScroll(position_ - lineSize_);
        return true;
    case VK_RIGHT:
    case VK_DOWN:
        UserScroll(position_ + lineSize_);
        return true;
    case VK_PRIOR:
        UserScroll(position_ - pageSize_);
        return true;
    case VK_NEXT:
        UserScroll(position_ + pageSize_);
        return true;
    case VK_HOME:
        UserScroll(min_);
        return true;
    case VK_END:
        UserScroll(max_);
        return true;
    default:
        return false;
    }
}

} // namespace vidora::toolkit
