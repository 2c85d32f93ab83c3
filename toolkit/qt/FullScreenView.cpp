#include "toolkit/qt/FullScreenView.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

namespace vidora::toolkit {

FullScreenView::FullScreenView(QMainWindow& window) : QObject(&window), window_(window) {
    pointerRest_ = new QTimer(this);
    pointerRest_->setSingleShot(true);
    // A coarse timer may fire a twentieth early.
    pointerRest_->setTimerType(Qt::PreciseTimer);
    pointerRest_->setInterval(kPointerRestMs);
    connect(pointerRest_, &QTimer::timeout, this, [this] { HidePointer(); });
}

FullScreenView::~FullScreenView() {
    ShowPointer();
}

void FullScreenView::Enter(QWidget& shown) {
    if (Active())
        return;
    shown_ = &shown;
    above_ = nullptr;
    // Children are stacked in the order of the parent's list, the last on top.
    if (QWidget* parent = shown.parentWidget()) {
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(&shown) + 1; i < siblings.size(); ++i)
            if (auto* w = qobject_cast<QWidget*>(siblings[i]); w != nullptr && !w->isWindow()) {
                above_ = w;
                break;
            }
    }
    menuBarWasShown_ = window_.menuBar()->isVisibleTo(&window_);
    window_.menuBar()->hide();
    shown.raise();
    Place();
    // Moves anywhere in the program's windows, the picture's native window
    // included, show the pointer again.
    qApp->installEventFilter(this);
    pointerRest_->start();
}

void FullScreenView::Leave() {
    if (!Active())
        return;
    qApp->removeEventFilter(this);
    pointerRest_->stop();
    ShowPointer();
    if (above_ != nullptr)
        shown_->stackUnder(above_);
    if (menuBarWasShown_)
        window_.menuBar()->show();
    shown_ = nullptr;
    above_ = nullptr;
}

void FullScreenView::Place() {
    if (!Active() || shown_->parentWidget() == nullptr)
        return;
    shown_->setGeometry(shown_->parentWidget()->rect());
}

bool FullScreenView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        ShowPointer();
        pointerRest_->start();
    }
    return QObject::eventFilter(watched, event);
}

void FullScreenView::HidePointer() {
    if (pointerHidden_)
        return;
    pointerHidden_ = true;
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);
}

void FullScreenView::ShowPointer() {
    if (!pointerHidden_)
        return;
    pointerHidden_ = false;
    QGuiApplication::restoreOverrideCursor();
}

} // namespace vidora::toolkit
