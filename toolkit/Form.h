#pragma once

#include "toolkit/Control.h"

#include <string>
#include <vector>

namespace vidora::toolkit {

class Application;
class MainMenu;
class Timer;

enum ShowCommand : int {
    SW_SHOWNORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_MAXIMIZE = 3,
    SW_MINIMIZE = 6,
    SW_RESTORE = 9,
};

enum class WindowState { Normal, Minimized, Maximized };

using KeyEvent = std::function<void(Control* sender, uint16_t& key, uint8_t shift)>;
// Full paths, in the order the desktop gave them.
using FilesEvent = std::function<void(Control* sender, const std::vector<std::string>& files)>;

// The main window. Left, top, width and height are its outer bounds, frame,
// title bar and menu bar included; its controls are placed in the client area
// below the menu bar. A change of width or height, by code or by ShowWindow,
// runs OnResize before the setter returns.
class Form : public Control {
public:
    Form(Application& app, std::string name);
    ~Form() override;

    Application& App() const { return app_; }

    NotifyEvent OnCreate;
    NotifyEvent OnResize;
    // Key preview: sees every key before the focused control does.
    KeyEvent OnKeyDown;
    // Files dropped on the window.
    FilesEvent OnDropFiles;

    MainMenu* Menu() const { return menu_; }
    void SetMenu(MainMenu* m) { menu_ = m; }

    // ShowWindow with SW_SHOWNORMAL / SW_RESTORE or SW_MAXIMIZE; asking for
    // the state the window is in changes nothing.
    void ShowWindow(int command);
    bool IsZoomed() const { return state_ == WindowState::Maximized; }
    WindowState State() const { return state_; }

    // Full screen: the window covers its whole screen and shows `shown`
    // alone, over all of it. The form's bounds, state and layout are not
    // touched: they go on underneath as ever and are what the window shows
    // again when full screen ends. Leaving raises OnLeaveFullScreen, also
    // when the window manager ended it.
    void EnterFullScreen(Control& shown);
    void LeaveFullScreen();
    bool FullScreen() const { return fullScreen_ != nullptr; }
    Control* FullScreenControl() const { return fullScreen_; }
    NotifyEvent OnLeaveFullScreen;

    int32_t ClientWidth() const;
    int32_t ClientHeight() const;

    // The control that gets keys after the preview.
    Control* ActiveControl() const { return active_; }
    void SetActiveControl(Control* c);
    // The first control in tab order that can take the focus, or nullptr.
    Control* FirstTabStop() const;

    const std::vector<Control*>& Controls() const { return controls_; }
    const std::vector<Timer*>& Timers() const { return timers_; }

    // Ends the program's event loop.
    void Close();

    // What the user or the window manager did, as the binding reports it.
    // Each runs through the application's error display; input (keys, menu,
    // clicks) is dropped while a modal box is open, window geometry is not.
    void UserResize(int32_t width, int32_t height);
    void UserMove(int32_t left, int32_t top);
    void UserShowWindow(int command);
    // The window manager took the window out of full screen.
    void UserLeaveFullScreen();
    // Preview, then the focused control: what a key press does as a whole.
    // True when the key was taken: the preview set it to 0, or the control
    // used it; otherwise the binding's widget may still act on it.
    bool UserKeyDown(uint16_t key, uint8_t shift);
    void UserClose();
    // A drop of files, dropped like any input while a box is open.
    void UserDropFiles(const std::vector<std::string>& files);
    bool InputBlocked() const;

    // Raises OnCreate; the application does this once before the first show.
    void Create();
    // Raises OnResize; used by the application for the first show.
    void RaiseResize();

    void Register(Control* c);
    void Unregister(Control* c);
    void Register(Timer* t);
    void Unregister(Timer* t);

protected:
    void Resized() override;

private:
    void SetBoundsQuietly(int32_t left, int32_t top, int32_t width, int32_t height);
    // What a restore goes back to; kept only while the window is normal.
    void RememberNormalBounds();

    Application& app_;
    MainMenu* menu_ = nullptr;
    WindowState state_ = WindowState::Normal;
    int32_t normalLeft_ = 0;
    int32_t normalTop_ = 0;
    int32_t normalWidth_ = 0;
    int32_t normalHeight_ = 0;
    bool resizeQuiet_ = false;
    Control* active_ = nullptr;
    Control* fullScreen_ = nullptr;
    std::vector<Control*> controls_;
    std::vector<Timer*> timers_;
};

} // namespace vidora::toolkit
