#pragma once

#include <QObject>
#include <QPointer>

class QMainWindow;
class QTimer;
class QWidget;

namespace vidora::toolkit {

// The window's side of full screen: one control's widget laid over the whole
// client area, the menu bar hidden, and the mouse pointer hidden after it
// has rested for a while; leaving puts the widget back in its stacking place
// and shows the menu bar again. The geometry the widget had is the binding's
// to give back. UI thread only.
class FullScreenView : public QObject {
public:
    // Without a move of the mouse for this long, the pointer hides.
    static constexpr int kPointerRestMs = 2000;

    explicit FullScreenView(QMainWindow& window);
    ~FullScreenView() override;

    void Enter(QWidget& shown);
    void Leave();
    bool Active() const { return shown_ != nullptr; }
    bool Shows(const QWidget* widget) const { return Active() && shown_ == widget; }
    // Lays the widget over the client area again, after the window's size
    // changed.
    void Place();
    bool PointerHidden() const { return pointerHidden_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void HidePointer();
    void ShowPointer();

    QMainWindow& window_;
    QPointer<QWidget> shown_;
    // The sibling that lay right above the widget, to go back under.
    QPointer<QWidget> above_;
    bool menuBarWasShown_ = false;
    QTimer* pointerRest_ = nullptr;
    bool pointerHidden_ = false;
};

} // namespace vidora::toolkit
