#pragma once

#include "toolkit/Binding.h"
#include "toolkit/Dispatcher.h"
#include "toolkit/Form.h"

#include <QPointer>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class QApplication;
class QObject;
class QTimer;
class QWidget;

namespace vidora::toolkit {

class ControlView;
class FormWindow;
class KeyPreviewFilter;
class PictureWidget;

// The toolkit's controls shown as Qt 6 widgets. The controls own every value;
// this binding copies them into the widgets and reports what the user and the
// window manager do back through the controls' User* entry points. It owns
// the QApplication, so it is made first in main and destroyed last.
class QtBinding : public Binding, public Dispatcher {
public:
    // Runs on the calling thread once the run's temporary folder (its path
    // given) exists and before Qt starts any thread of its own. Returns true
    // when something else removes that folder at the end of the run.
    using BeforeStart = std::function<bool(const std::string& runFolder)>;
    QtBinding(int& argc, char** argv, const BeforeStart& beforeStart = {});
    ~QtBinding() override;
    QtBinding(const QtBinding&) = delete;
    QtBinding& operator=(const QtBinding&) = delete;

    // Binding
    FrameMargins Frame(bool maximized) const override;
    int32_t MenuBarHeight() const override;
    Rect WorkArea() const override;
    Rect Desktop() const override;
    Rect AvailableAreaAt(int32_t x, int32_t y) const override;
    Rect ScreenOf(const Form& form) const override;
    void Changed(Control& control, Aspect aspect) override;
    void Destroyed(Control& control) override;
    void TimerChanged(Timer& timer) override;
    void TimerDestroyed(Timer& timer) override;
    void MessageBox(const std::string& title, const std::string& text, BoxIcon icon) override;
    bool RunOpenDialog(OpenDialog& dialog, std::string& fileName) override;
    void ShowPopup(PopupMenu& menu, Control& at, int32_t x, int32_t y) override;
    PictureSurface* SurfaceFor(Panel& panel) override;
    void Show(Form& form) override;
    int Exec() override;
    void Quit(int code) override;
    Dispatcher& UiDispatcher() override { return *this; }

    // Dispatcher: any thread.
    void Post(std::function<void()> fn) override;
    // UI thread: a QTimer.
    std::unique_ptr<RepeatingCall> Repeat(int32_t periodMs, std::function<void()> fn) override;

    // The widget that shows `control`, or nullptr; for tests and benchmarks.
    QWidget* WidgetOf(const Control& control) const;
    PictureWidget* PictureOf(Panel& panel);

private:
    // UI thread: a call from Post or Repeat, through the form while there is
    // one, so that a failure reaches its error display.
    void RunPosted(const std::function<void()>& fn);
    friend class KeyPreviewFilter;

    // Makes the widget for `control` if it has none yet; parented to the
    // window's client area once the window exists.
    QWidget* Ensure(Control& control);
    // Copies every aspect of `control` into its widget.
    void MirrorAll(Control& control, QWidget& widget);
    void Mirror(Control& control, QWidget& widget, Aspect aspect);
    void MirrorForm(Aspect aspect);
    void MirrorFullScreen();
    void BuildMenuBar();
    void ApplyTabOrder();
    // Qt moved the focus to `widget`: the form's active control follows.
    void FocusEntered(QWidget* widget);

    std::unique_ptr<QApplication> app_;
    // Where Qt's own dialogs may keep their state for this run only.
    std::unique_ptr<QTemporaryDir> scratchSettings_;
    // Receives posted work and owns the QTimers; lives as long as the binding.
    std::unique_ptr<QObject> home_;
    std::unique_ptr<KeyPreviewFilter> filter_;

    Form* form_ = nullptr;
    QPointer<FormWindow> window_;
    // The control full screen shows, while it does.
    Control* fullScreenShown_ = nullptr;
    std::unordered_map<const Control*, QPointer<QWidget>> widgets_;
    // The same widgets as views; valid while the widget above is.
    std::unordered_map<const Control*, ControlView*> views_;
    std::unordered_map<const QWidget*, Control*> controlOf_;
    std::unordered_map<const Timer*, QTimer*> timers_;

    // Set while the form is told of the focus Qt moved, so that it is not
    // moved back.
    bool syncingFocus_ = false;
};

} // namespace vidora::toolkit
