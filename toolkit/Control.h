#pragma once

#include "toolkit/Keys.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vidora::toolkit {

class Control;
class Form;

using NotifyEvent = std::function<void(Control* sender)>;
// `delta` in eighths of a degree, as a mouse wheel counts: 120 for one notch,
// positive when turned away from the user.
using WheelEvent = std::function<void(Control* sender, int32_t delta)>;

// What about a control changed, so that a binding mirrors only that.
enum class Aspect {
    Bounds,
    Caption,
    Enabled,
    Visible,
    Items,
    Selection,
    Range,
    Appearance,
    Focus,
    State,
    FullScreen
};

// A control's state as the handlers see it. Setters that change a value tell
// the binding and raise the control's events before they return; setting a
// value to the one it already has does nothing at all. That rule is what ends
// the layout's re-entry through the window's resize event.
class Control {
public:
    Control(Form* owner, std::string name);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    const std::string& Name() const { return name_; }
    Form* Owner() const { return owner_; }

    int32_t Left() const { return left_; }
    int32_t Top() const { return top_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    void SetLeft(int32_t v);
    void SetTop(int32_t v);
    virtual void SetWidth(int32_t v);
    virtual void SetHeight(int32_t v);
    // Design-time placement: sets all four without raising events.
    void SetDesignBounds(int32_t left, int32_t top, int32_t width, int32_t height);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& v);

    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool v) { tabStop_ = v; }
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int v) { tabOrder_ = v; }

    // Keyboard input for the control that has the focus, after the form's
    // preview. Returns true when the control used the key.
    virtual bool KeyDown(uint16_t key, uint8_t shift);

    // Tells the binding that `aspect` changed; also for subclasses' own state.
    void Changed(Aspect aspect);

protected:
    // The window whose binding mirrors this control: the owner, or the
    // window itself.
    void SetMirrorForm(Form* f) { form_ = f; }
    // Runs after the width or the height changed by a setter.
    virtual void Resized() {}
    // Runs the handler through the application's error display when the
    // control is used by the user (no owner: straight).
    void Raise(const std::function<void()>& fn);

private:
    Form* owner_;
    Form* form_;
    std::string name_;
    int32_t left_ = 0;
    int32_t top_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool enabled_ = true;
    bool visible_ = true;
    bool tabStop_ = false;
    int tabOrder_ = -1;
    std::string caption_;
};

// Static text painted on the window's surface.
class Label : public Control {
public:
    using Control::Control;
};

class PictureSurface;

// A bevelled panel; it can carry a picture surface from the binding.
class Panel : public Control {
public:
    using Control::Control;
    NotifyEvent OnClick;
    NotifyEvent OnDblClick;
    WheelEvent OnMouseWheel;

    // The user's clicks and wheel turns, as the binding reports them.
    void UserClick();
    void UserDblClick();
    void UserWheel(int32_t delta);

    // Where a media device draws into this panel; owned by the binding.
    PictureSurface* Surface();
};

} // namespace vidora::toolkit
