#pragma once

#include "toolkit/Canvas.h"
#include "toolkit/Control.h"

#include <string>

namespace vidora::toolkit {

class Dispatcher;
class Form;
class OpenDialog;
class PictureSurface;
class PopupMenu;
class Timer;

// The window frame's thickness on each side, title bar included in `top`.
struct FrameMargins {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

enum class BoxIcon { None, Stop };

// The platform under the toolkit's controls: it shows them, reports what the
// user does, runs modal boxes and the event loop. The controls hold the state;
// a binding mirrors it and never decides it.
class Binding {
public:
    virtual ~Binding() = default;

    // The frame around the client area, for the normal and the maximized window.
    virtual FrameMargins Frame(bool maximized) const = 0;
    virtual int32_t MenuBarHeight() const = 0;
    // Outer bounds of a maximized window.
    virtual Rect WorkArea() const = 0;
    // The desktop that a window is centred on.
    virtual Rect Desktop() const = 0;
    // What a window may cover of the screen that holds the point (x, y),
    // without the panels the desktop keeps there.
    virtual Rect AvailableAreaAt(int32_t x, int32_t y) const {
        (void)x;
        (void)y;
        return WorkArea();
    }
    // The whole of the screen that the form's window is on, panels
    // included: what the window covers in full screen.
    virtual Rect ScreenOf(const Form& form) const {
        (void)form;
        return Desktop();
    }

    // A control's state changed; mirror it.
    virtual void Changed(Control& control, Aspect aspect) = 0;
    // A control is about to go away.
    virtual void Destroyed(Control& control) = 0;
    // A timer was switched on or off, or got a new interval.
    virtual void TimerChanged(Timer& timer) = 0;
    virtual void TimerDestroyed(Timer& timer) = 0;

    // Modal: return when the user has closed the box. Timer ticks and resize
    // events go on meanwhile.
    virtual void MessageBox(const std::string& title, const std::string& text, BoxIcon icon) = 0;
    // Modal: true and `fileName` set to a full path when the user chose a file.
    virtual bool RunOpenDialog(OpenDialog& dialog, std::string& fileName) = 0;
    virtual void ShowPopup(PopupMenu& menu, Control& at, int32_t x, int32_t y) = 0;
    virtual PictureSurface* SurfaceFor(Panel& panel) = 0;

    // Makes the window visible with its current state and bounds.
    virtual void Show(Form& form) = 0;
    // Runs the event loop until Quit; returns Quit's code.
    virtual int Exec() = 0;
    virtual void Quit(int code) = 0;

    virtual Dispatcher& UiDispatcher() = 0;
};

} // namespace vidora::toolkit
