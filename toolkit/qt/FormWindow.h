#pragma once

#include "toolkit/Binding.h"
#include "toolkit/Form.h"

#include <QMainWindow>
#include <QPoint>

#include <chrono>
#include <climits>

class QTimer;

namespace vidora::toolkit {

class FullScreenView;

// The main window: a menu bar and a client area in which the controls sit at
// their own left and top, with no layout of any kind. It keeps the form and
// the real window in step both ways: the form's bounds and state are pushed
// to the window, and what the user and the window manager do to the window
// (resize, move, maximize, restore, close, drop files) is reported to the
// form. Its dealings with the window manager, the frame it learns among them,
// are its own. UI thread only.
class FormWindow : public QMainWindow {
public:
    // The frame assumed until the window manager has framed the window.
    static constexpr FrameMargins kGuessedNormalFrame{1, 20, 1, 5};
    static constexpr FrameMargins kGuessedMaximizedFrame{0, 19, 0, 0};

    explicit FormWindow(Form& form);

    QWidget* Client() const { return client_; }

    // The frame margins as the window manager gives them in each state.
    FrameMargins Frame(bool maximized) const;
    // Asks the window manager for the frame it will give, before the window
    // is first shown: with the estimate the window would first appear a few
    // pixels off its outer size and then jump to it.
    void AskFrameBeforeShow();

    // The form's outer bounds pushed to the real window (normal state only).
    void PushGeometry();
    // Shows the window, or changes its state, as the form's state says.
    void ShowInFormState();

    // The form's bounds or state changed; a change the window itself
    // reported is not echoed back.
    void FormBoundsChanged();
    void FormStateChanged();
    // Full screen with `shown` over the whole window, or nullptr to leave it
    // for the form's own state and bounds. Meanwhile the form's bounds and
    // state are not pushed, nor the window's reported back.
    void FormFullScreenChanged(QWidget* shown);
    bool ShowsFullScreen(const QWidget* widget) const;
    const FullScreenView& FullScreenPresentation() const { return *fullScreen_; }

    // The window's surface was exposed (seen by the application's filter).
    void Exposed();

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // The real window's size and state, read back into the form.
    void WindowResized();
    void WindowMoved();
    bool MoveIsTheUsers() const;
    void ReportMove();
    void WindowStateChanged();
    // Maximized as the window manager says (Qt says so the moment it is
    // asked for), or as Qt says where the X server cannot tell.
    bool WindowMaximized() const;
    // At the end of the settle time after a state change asked for by code:
    // one the window manager has not made by then, it does not make (it
    // ignores such requests, or there is none). The window stays as it is
    // on screen, and the form is told so as though the user had done it.
    void FollowWindowManager();
    void LearnFrameMargins();
    bool InTransition() const;

    Form& form_;
    QWidget* client_ = nullptr;
    FullScreenView* fullScreen_ = nullptr;

    // Frame margins as the window manager gives them once the window is
    // exposed; kept apart per state because a maximized window has others.
    FrameMargins normalFrame_ = kGuessedNormalFrame;
    FrameMargins maximizedFrame_ = kGuessedMaximizedFrame;
    // Whether the frames above were learnt or are still the guesses: a
    // maximized frame equal to the normal one is not yet announced.
    bool normalFrameKnown_ = false;
    bool maximizedFrameKnown_ = false;
    // Guards the push against the time between show and the first
    // exposure, when the frame is unknown and a resize re-places the window
    // by its client corner.
    bool exposed_ = false;
    // A push held back until that first exposure.
    bool pushPending_ = false;

    // The window's position as last pushed or reported: a form position
    // different from it was set by code.
    QPoint knownPos_{INT_MIN, INT_MIN};

    // Pushes the model's size back after a resize it did not ask for, once
    // the user has stopped dragging.
    QTimer* snapBack_ = nullptr;
    // Reports a move of the window once it is clear that it was no maximize.
    QTimer* moveReport_ = nullptr;
    // Ends the grace period after a state change made by code, during which
    // resize reports that do not fit the new state are stale.
    QTimer* settle_ = nullptr;
    // Looks again, a settle time later, at a full screen the window manager
    // seemed to end.
    QTimer* fullScreenCheck_ = nullptr;
    // The end of that grace period.
    std::chrono::steady_clock::time_point transitionEnd_{};

    // Set while the form is told of the user's resize: the form's layout
    // setting the size back is pushed later, by the snap-back timer, not
    // from inside the resize.
    bool inUserResize_ = false;
    // Set while the form is told of a state the window took: neither its
    // state nor its bounds are echoed back to the window.
    bool inUserState_ = false;
    // Set while the window's state is changed from the form: the resize and
    // state reports Qt sends on the way are the form's own.
    bool applyingState_ = false;
    // Set while the geometry is pushed: the move and resize reports it
    // causes are not the user's.
    bool pushing_ = false;
    // Whether the drag in progress brings files the form takes.
    bool takesDrag_ = false;
};

} // namespace vidora::toolkit
