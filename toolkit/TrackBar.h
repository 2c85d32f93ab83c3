#pragma once

#include "toolkit/Control.h"

namespace vidora::toolkit {

// A horizontal seek bar. Code that moves the position, directly or through a
// new maximum, runs OnChange before the setter returns, but only when the
// position really changed; every scroll notification of the user fires it,
// changed or not. Neither rule looks at Enabled.
class TrackBar : public Control {
public:
    using Control::Control;

    int32_t Min() const { return min_; }
    int32_t Max() const { return max_; }
    int32_t Position() const { return position_; }
    int32_t LineSize() const { return lineSize_; }
    int32_t PageSize() const { return pageSize_; }
    void SetPosition(int32_t v);
    // A maximum below the minimum is ignored.
    void SetMax(int32_t v);
    void SetLineSize(int32_t v) { lineSize_ = v; }
    void SetPageSize(int32_t v) { pageSize_ = v; }

    NotifyEvent OnChange;

    // One scroll notification from the user: the thumb now stands at `v`.
    void UserScroll(int32_t v);
    // Keys while the bar has the focus: arrows by the line size, Page Up and
    // Page Down by the page size, Home and End to the ends.
    bool KeyDown(uint16_t key, uint8_t shift) override;

private:
    int32_t Clamp(int32_t v) const;
    int32_t min_ = 0;
    int32_t max_ = 10;
    int32_t position_ = 0;
    int32_t lineSize_ = 1;
    int32_t pageSize_ = 2;
};

} // namespace vidora::toolkit
