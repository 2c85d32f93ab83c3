#pragma once

#include "toolkit/Canvas.h"
#include "toolkit/Control.h"

namespace vidora::toolkit {

// A control that draws itself and takes mouse and keys directly, for controls
// the toolkit has no ready-made widget for.
class CustomControl : public Control {
public:
    using Control::Control;

    virtual void Paint(Canvas& canvas) = 0;
    virtual void MouseDown(MouseButton button, int32_t x, int32_t y, bool doubleClick) = 0;
    virtual void MouseMove(int32_t x, int32_t y) = 0;
    virtual void MouseUp(MouseButton button, int32_t x, int32_t y) = 0;
    // Arrow keys stay with this control instead of moving the focus.
    virtual bool WantsArrows() const { return false; }
    // Focus gained or lost, as the binding reports it (the dotted frame).
    void SetFocused(bool focused);
    bool Focused() const { return focused_; }

    // Ask the binding to draw the control again.
    void Invalidate() { Changed(Aspect::Appearance); }

    // The user's input, as the binding reports it: through the error display.
    void UserMouseDown(MouseButton button, int32_t x, int32_t y, bool doubleClick);
    void UserMouseMove(int32_t x, int32_t y);
    void UserMouseUp(MouseButton button, int32_t x, int32_t y);

private:
    bool focused_ = false;
};

} // namespace vidora::toolkit
