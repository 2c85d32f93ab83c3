#include "toolkit/qt/FormWindow.h"

#include "toolkit/qt/Appearance.h"
#include "toolkit/qt/FrameExtents.h"
#include "toolkit/qt/FullScreenView.h"
#include "toolkit/qt/WmState.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMetaObject>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vidora::toolkit {

namespace {

using Clock = std::chrono::steady_clock;

// Snapping back at once during a frame drag fights the window manager, which
// keeps sending the dragged size: one push after the drag has rested for this
// long gives a single visible flip.
constexpr int kSnapBackMs = 150;
// Maximize and restore reach the window 8 to 16 ms after they were asked for;
// resize reports that do not fit the new state within this time are stale,
// and a state the window manager has not given by then it does not give.
constexpr int kSettleMs = 300;
// Longer than the 16 ms after which a window manager's state change was seen
// to follow its move.
constexpr int kMoveReportMs = 100;

bool operator==(const FrameMargins& a, const FrameMargins& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void ShowInState(QWidget& window, WindowState state) {
    switch (state) {
    case WindowState::Maximized:
        window.showMaximized();
        break;
    case WindowState::Minimized:
        window.showMinimized();
        break;
    case WindowState::Normal:
        window.showNormal();
        break;
    }
}

// The local files among what is dropped, as full paths in their own bytes.
std::vector<std::string> LocalFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (data == nullptr || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    return files;
}

} // namespace

FormWindow::FormWindow(Form& form) : form_(form) {
    UseWindowFace(*this);
    client_ = new QWidget(this);
    client_->setAutoFillBackground(true);
    setCentralWidget(client_);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAcceptDrops(true);
    fullScreen_ = new FullScreenView(*this);

    snapBack_ = new QTimer(this);
    snapBack_->setSingleShot(true);
    snapBack_->setInterval(kSnapBackMs);
    connect(snapBack_, &QTimer::timeout, this, [this] { PushGeometry(); });

    moveReport_ = new QTimer(this);
    moveReport_->setSingleShot(true);
    moveReport_->setInterval(kMoveReportMs);
    connect(moveReport_, &QTimer::timeout, this, [this] { ReportMove(); });

    fullScreenCheck_ = new QTimer(this);
    fullScreenCheck_->setSingleShot(true);
    fullScreenCheck_->setInterval(kSettleMs);
    connect(fullScreenCheck_, &QTimer::timeout, this, [this] {
        if (fullScreen_->Active() && !(windowState() & Qt::WindowFullScreen))
            form_.UserLeaveFullScreen();
    });

    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, [this] {
        transitionEnd_ = {};
        FollowWindowManager();
        if (form_.State() == WindowState::Normal)
            PushGeometry();
        WindowResized();
    });
}

FrameMargins FormWindow::Frame(bool maximized) const {
    return maximized ? maximizedFrame_ : normalFrame_;
}

void FormWindow::AskFrameBeforeShow() {
    if (!normalFrameKnown_)
        if (const auto frame = AskFrameExtents(*this))
            normalFrame_ = *frame;
}

void FormWindow::ShowInFormState() {
    ShowInState(*this, form_.State());
}

// Files are taken while no box is open. The data comes from the other
// program, so it is read once on entry, not at every move.
void FormWindow::dragEnterEvent(QDragEnterEvent* e) {
    takesDrag_ = !form_.InputBlocked() && !LocalFiles(e->mimeData()).empty();
    if (takesDrag_)
        e->acceptProposedAction();
}

void FormWindow::dragMoveEvent(QDragMoveEvent* e) {
    if (takesDrag_ && !form_.InputBlocked())
        e->acceptProposedAction();
    else
        e->ignore();
}

void FormWindow::dropEvent(QDropEvent* e) {
    const std::vector<std::string> files = LocalFiles(e->mimeData());
    if (files.empty())
        return;
    e->acceptProposedAction();
    // After the drop has been answered: opening may show a box, and the
    // other program's drag waits for the answer until then.
    QMetaObject::invokeMethod(
        this, [this, files] { form_.UserDropFiles(files); }, Qt::QueuedConnection);
}

void FormWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (fullScreen_->Active()) {
        fullScreen_->Place();
        return;
    }
    WindowResized();
}

void FormWindow::FormFullScreenChanged(QWidget* shown) {
    if (shown != nullptr) {
        fullScreen_->Enter(*shown);
        applyingState_ = true;
        showFullScreen();
        applyingState_ = false;
        // The client area may have its new size at once (the menu bar went).
        fullScreen_->Place();
        return;
    }
    if (!fullScreen_->Active())
        return;
    fullScreenCheck_->stop();
    fullScreen_->Leave();
    // Back to the form's state, and, once the window manager has made it,
    // to the form's bounds, as after any state change made by code.
    applyingState_ = true;
    transitionEnd_ = Clock::now() + std::chrono::milliseconds(kSettleMs);
    settle_->start();
    ShowInFormState();
    applyingState_ = false;
}

bool FormWindow::ShowsFullScreen(const QWidget* widget) const {
    return fullScreen_->Shows(widget);
}

void FormWindow::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    WindowMoved();
}

void FormWindow::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange)
        WindowStateChanged();
}

void FormWindow::closeEvent(QCloseEvent* e) {
    // The form decides; closing it ends the event loop.
    e->ignore();
    form_.UserClose();
}

void FormWindow::FormBoundsChanged() {
    if (fullScreen_->Active())
        return;
    // The layout setting the size back after the user's resize: pushed
    // later, when the drag has rested.
    if (inUserResize_ || inUserState_)
        return;
    PushGeometry();
}

void FormWindow::FormStateChanged() {
    // Full screen keeps the window; the state is taken when it ends.
    if (inUserState_ || fullScreen_->Active())
        return;
    applyingState_ = true;
    transitionEnd_ = Clock::now() + std::chrono::milliseconds(kSettleMs);
    settle_->start();
    // On a restore the window manager brings back the size it had;
    // pushing the form's size while the restore is in flight made openbox
    // drop the restore. The settle timer pushes it once the state is in.
    ShowInFormState();
    applyingState_ = false;
}

void FormWindow::PushGeometry() {
    if (form_.State() != WindowState::Normal || isMaximized() || isMinimized() ||
        fullScreen_->Active() || isFullScreen())
        return;
    // Between show and the first exposure the frame is unknown, and a
    // resize then was seen to re-place the window by its client corner, a
    // frame's width off. The push waits for the exposure.
    if (isVisible() && !exposed_) {
        pushPending_ = true;
        return;
    }
    pushPending_ = false;
    const FrameMargins f = Frame(false);
    const QSize want(std::max(1, form_.Width() - f.left - f.right),
                     std::max(1, form_.Height() - f.top - f.bottom));
    // Only a position the form got from code is pushed. The window's own
    // pos() is not compared: until the frame is known it is the client's
    // corner, and moving by it would shift the window by the frame.
    const QPoint at(form_.Left(), form_.Top());
    pushing_ = true;
    if (at != knownPos_) {
        knownPos_ = at;
        move(at);
    }
    if (size() != want)
        resize(want);
    pushing_ = false;
}

bool FormWindow::InTransition() const {
    return Clock::now() < transitionEnd_;
}

void FormWindow::WindowResized() {
    if (pushing_ || applyingState_ || !isVisible() || isMinimized() || fullScreen_->Active())
        return;
    LearnFrameMargins();
    const bool maximized = WindowMaximized();
    // Read the window, never the event: both were seen lagging behind.
    const FrameMargins f = Frame(maximized);
    const int32_t w = width() + f.left + f.right;
    const int32_t h = height() + f.top + f.bottom;
    if (snapBack_->isActive())
        snapBack_->start(); // still dragging
    if (w == form_.Width() && h == form_.Height())
        return;
    // Right after a maximize or restore asked for by code, sizes from before
    // it still arrive; the settle timer looks again once they are through.
    if (InTransition())
        return;
    inUserResize_ = true;
    form_.UserResize(w, h);
    inUserResize_ = false;
    if (!maximized && !form_.IsZoomed() && (w != form_.Width() || h != form_.Height()))
        snapBack_->start();
}

bool FormWindow::MoveIsTheUsers() const {
    return !pushing_ && !applyingState_ && isVisible() && !isMaximized() && !isMinimized() &&
           !fullScreen_->Active() && !isFullScreen() && form_.State() == WindowState::Normal &&
           !InTransition();
}

void FormWindow::WindowMoved() {
    // A title-bar maximize moves the window before its new state arrives;
    // the move is taken only if the window is still normal a little later.
    if (MoveIsTheUsers())
        moveReport_->start();
}

void FormWindow::ReportMove() {
    if (!MoveIsTheUsers())
        return;
    knownPos_ = pos();
    form_.UserMove(knownPos_.x(), knownPos_.y());
}

void FormWindow::WindowStateChanged() {
    if (applyingState_)
        return;
    if (fullScreen_->Active()) {
        // The window manager, or the user through it, may have ended full
        // screen; on the way into it, it was seen to report a state between
        // the old one and full screen, so a state without it counts only if
        // it lasts.
        if (!(windowState() & Qt::WindowFullScreen))
            fullScreenCheck_->start();
        return;
    }
    const Qt::WindowStates s = windowState();
    const WindowState real = (s & Qt::WindowMinimized) ? WindowState::Minimized
                             : WindowMaximized()       ? WindowState::Maximized
                                                       : WindowState::Normal;
    if (real == form_.State())
        return;
    moveReport_->stop();
    const int command = real == WindowState::Maximized   ? SW_MAXIMIZE
                        : real == WindowState::Minimized ? SW_MINIMIZE
                                                         : SW_SHOWNORMAL;
    inUserState_ = true;
    form_.UserShowWindow(command);
    inUserState_ = false;
    // The window manager restores its own idea of the normal size; the
    // form's is pushed once the restore has arrived.
    if (real == WindowState::Normal)
        snapBack_->start();
}

bool FormWindow::WindowMaximized() const {
    return WmReportsMaximized(*this).value_or(isMaximized());
}

void FormWindow::FollowWindowManager() {
    if (!isVisible() || isMinimized() || form_.State() == WindowState::Minimized ||
        fullScreen_->Active())
        return;
    const std::optional<bool> maximized = WmReportsMaximized(*this);
    if (!maximized || *maximized == form_.IsZoomed())
        return;
    inUserState_ = true;
    form_.UserShowWindow(*maximized ? SW_MAXIMIZE : SW_SHOWNORMAL);
    inUserState_ = false;
    // Qt's own state as well: it still holds the one asked for, and would
    // take the next request for it as already done.
    applyingState_ = true;
    ShowInFormState();
    applyingState_ = false;
}

void FormWindow::Exposed() {
    exposed_ = true;
    LearnFrameMargins();
    if (pushPending_)
        PushGeometry();
}

void FormWindow::LearnFrameMargins() {
    // A full-screen window has no frame, which says nothing of the others.
    if (!exposed_ || windowHandle() == nullptr || InTransition() || fullScreen_->Active() ||
        isFullScreen())
        return;
    const QMargins m = windowHandle()->frameMargins();
    const FrameMargins f{m.left(), m.top(), m.right(), m.bottom()};
    const bool maximized = WindowMaximized();
    if (maximized != form_.IsZoomed() || isMinimized())
        return;
    if (!maximized) {
        if (normalFrameKnown_ && f == normalFrame_)
            return;
        normalFrameKnown_ = true;
        normalFrame_ = f;
        // The outer size stays the form's; the client area changes.
        PushGeometry();
    } else if (!(f == normalFrame_) && !(maximizedFrameKnown_ && f == maximizedFrame_)) {
        // Until the window manager has announced the maximized frame, the
        // window still reports the normal one.
        maximizedFrameKnown_ = true;
        maximizedFrame_ = f;
    }
}

} // namespace vidora::toolkit
