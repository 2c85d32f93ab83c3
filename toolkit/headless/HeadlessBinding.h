#pragma once

#include "toolkit/Binding.h"
#include "toolkit/CallQueue.h"
#include "toolkit/Dispatcher.h"
#include "toolkit/PictureSurface.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vidora::toolkit {

// A picture surface that only remembers what it was given.
class HeadlessSurface : public PictureSurface {
public:
    void Present(std::shared_ptr<const VideoFrame> frame) override;
    void SetPictureRect(int32_t left, int32_t top, int32_t width, int32_t height) override;
    void Clear() override;

    Rect PictureRect() const;
    int FramesPresented() const;
    std::shared_ptr<const VideoFrame> LastFrame() const;

private:
    mutable std::mutex mutex_;
    Rect rect_;
    int presented_ = 0;
    std::shared_ptr<const VideoFrame> last_;
};

// A binding with no display: fixed frame sizes, a clock that moves only when
// the test says so, and modal boxes and dialogs that the test answers. The
// test's answer runs inside the "modal" box, so it can deliver ticks there.
class HeadlessBinding : public Binding, public Dispatcher {
public:
    struct Box {
        std::string title;
        std::string text;
        BoxIcon icon = BoxIcon::None;
    };

    // Window manager figures; tests may change them.
    FrameMargins normalFrame{1, 20, 1, 5};
    FrameMargins maximizedFrame{0, 19, 0, 0};
    int32_t menuBarHeight = 19;
    Rect workArea{0, 0, 808, 608};
    Rect desktop{0, 0, 1024, 768};

    // Every box shown, in order. `onBox` runs while the box is open.
    std::vector<Box> boxes;
    std::function<void(const Box&)> onBox;

    // Answers for the open dialog, one per use: a path for OK, nullopt for
    // cancel. With none queued, the dialog is cancelled. `onDialog` runs while
    // the dialog is open, before the answer is taken.
    std::deque<std::optional<std::string>> dialogAnswers;
    std::function<void()> onDialog;
    // The file name each use of the dialog started with.
    std::vector<std::string> dialogStarts;

    std::vector<std::string> popupsShown;
    bool shown = false;
    bool quitRequested = false;
    int quitCode = 0;

    // The controlled clock, in milliseconds; Advance delivers every tick and
    // every repeating call due on the way, in time order, also re-entrantly
    // from inside a tick.
    int64_t Now() const { return now_; }
    void Advance(int64_t ms);

    // Runs what other threads posted; returns how many jobs ran.
    size_t RunPending();

    HeadlessSurface* SurfaceOf(Panel& panel);

    // Binding
    FrameMargins Frame(bool maximized) const override;
    int32_t MenuBarHeight() const override { return menuBarHeight; }
    Rect WorkArea() const override { return workArea; }
    Rect Desktop() const override { return desktop; }
    void Changed(Control&, Aspect) override {}
    void Destroyed(Control& control) override;
    void TimerChanged(Timer& timer) override;
    void TimerDestroyed(Timer& timer) override;
    void MessageBox(const std::string& title, const std::string& text, BoxIcon icon) override;
    bool RunOpenDialog(OpenDialog& dialog, std::string& fileName) override;
    void ShowPopup(PopupMenu& menu, Control& at, int32_t x, int32_t y) override;
    PictureSurface* SurfaceFor(Panel& panel) override { return SurfaceOf(panel); }
    void Show(Form& form) override;
    int Exec() override { return quitCode; }
    void Quit(int code) override;
    Dispatcher& UiDispatcher() override { return *this; }

    // Dispatcher
    void Post(std::function<void()> fn) override;
    // On the controlled clock, delivered by Advance with the timers.
    std::unique_ptr<RepeatingCall> Repeat(int32_t periodMs, std::function<void()> fn) override;

private:
    int64_t now_ = 0;
    std::map<const Timer*, int64_t> due_;
    std::map<const Timer*, Timer*> timers_;
    CallQueue calls_;
    std::map<const Control*, std::unique_ptr<HeadlessSurface>> surfaces_;
    std::mutex postMutex_;
    std::deque<std::function<void()>> posted_;
};

} // namespace vidora::toolkit
