#include "toolkit/Control.h"

#include "toolkit/Application.h"
#include "toolkit/Binding.h"
#include "toolkit/CustomControl.h"
#include "toolkit/Form.h"

namespace vidora::toolkit {

Control::Control(Form* owner, std::string name)
    : owner_(owner), form_(owner), name_(std::move(name)) {
    if (owner_ != nullptr)
        owner_->Register(this);
}

Control::~Control() {
    if (owner_ != nullptr) {
        owner_->App().GetBinding().Destroyed(*this);
        owner_->Unregister(this);
    }
}

void Control::SetLeft(int32_t v) {
    if (v == left_)
        return;
    left_ = v;
    Changed(Aspect::Bounds);
}

void Control::SetTop(int32_t v) {
    if (v == top_)
        return;
    top_ = v;
    Changed(Aspect::Bounds);
}

void Control::SetWidth(int32_t v) {
    if (v == width_)
        return;
    width_ = v;
    Changed(Aspect::Bounds);
    Resized();
}

void Control::SetHeight(int32_t v) {
    if (v == height_)
        return;
    height_ = v;
    Changed(Aspect::Bounds);
    Resized();
}

void Control::SetDesignBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    Changed(Aspect::Bounds);
}

void Control::SetEnabled(bool v) {
    if (v == enabled_)
        return;
    enabled_ = v;
    Changed(Aspect::Enabled);
}

void Control::SetVisible(bool v) {
    if (v == visible_)
        return;
    visible_ = v;
    Changed(Aspect::Visible);
}

void Control::SetCaption(const std::string& v) {
    if (v == caption_)
        return;
    caption_ = v;
    Changed(Aspect::Caption);
}

bool Control::KeyDown(uint16_t, uint8_t) {
    return false;
}

void Control::Changed(Aspect aspect) {
    if (form_ != nullptr)
        form_->App().GetBinding().Changed(*this, aspect);
}

void Control::Raise(const std::function<void()>& fn) {
    if (form_ != nullptr)
        form_->App().Dispatch(fn);
    else
        fn();
}

// A panel shown full screen takes no clicks: they are meant for the window
// underneath, which full screen keeps as it was.
void Panel::UserClick() {
    if (Owner()->InputBlocked() || Owner()->FullScreenControl() == this)
        return;
    Raise([this] {
        if (OnClick)
            OnClick(this);
    });
}

void Panel::UserWheel(int32_t delta) {
    if (Owner()->InputBlocked())
        return;
    Raise([this, delta] {
        if (OnMouseWheel)
            OnMouseWheel(this, delta);
    });
}

void Panel::UserDblClick() {
    if (Owner()->InputBlocked() || Owner()->FullScreenControl() == this)
        return;
    Raise([this] {
        if (OnDblClick)
            OnDblClick(this);
    });
}

PictureSurface* Panel::Surface() {
    return Owner()->App().GetBinding().SurfaceFor(*this);
}

void CustomControl::SetFocused(bool focused) {
    if (focused == focused_)
        return;
    focused_ = focused;
    Invalidate();
}

void CustomControl::UserMouseDown(MouseButton button, int32_t x, int32_t y, bool doubleClick) {
    if (Owner()->InputBlocked())
        return;
    Raise([=, this] { MouseDown(button, x, y, doubleClick); });
}

void CustomControl::UserMouseMove(int32_t x, int32_t y) {
    if (Owner()->InputBlocked())
        return;
    Raise([=, this] { MouseMove(x, y); });
}

void CustomControl::UserMouseUp(MouseButton button, int32_t x, int32_t y) {
    if (Owner()->InputBlocked())
        return;
    Raise([=, this] { MouseUp(button, x, y); });
}

} // namespace vidora::toolkit
