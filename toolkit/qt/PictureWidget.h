#pragma once

#include "toolkit/Control.h"
#include "toolkit/PictureSurface.h"
#include "toolkit/qt/ControlViews.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vidora::toolkit {

class ScreenPainter;

// How many frames reached the panel and how many were seen; for benchmarks.
struct PictureStats {
    uint64_t presented = 0;
    // Frames painted at least once.
    uint64_t painted = 0;
    // Frames replaced by a newer one before they were painted.
    uint64_t dropped = 0;
    // Times the device was asked to draw its picture into the native window
    // again (once when it is first shown, then after every expose or move).
    uint64_t nativeRedraws = 0;
};

// The display panel: black, a one-pixel raised bevel, its caption centred, and
// the newest video frame scaled into the picture rectangle on top. Frames come
// from the media device's streaming thread; they are painted from the
// decoder's own buffer, never copied. On X11 the panel also offers a native
// child window at the picture rectangle, which the device can draw into
// itself; the panel's own painting then stays under it, and goes straight to
// the screen (ScreenPainter.h), since no picture of its own needs the
// window's backing store.
class PictureWidget : public QWidget, public PictureSurface, public ControlView {
public:
    PictureWidget(Panel& panel, QWidget* parent);
    ~PictureWidget() override;

    // The caption's font is the panel's own, larger than the window's.
    void SetCaption(const std::string& caption);

    // Bare: black and the picture alone, no bevel and no caption (full
    // screen).
    void SetBare(bool bare);

    // ControlView: the caption.
    void MirrorOwn(Aspect aspect) override;

    // PictureSurface
    void Present(std::shared_ptr<const VideoFrame> frame) override;
    void SetPictureRect(int32_t left, int32_t top, int32_t width, int32_t height) override;
    void Clear() override;
    uintptr_t NativePictureWindow() override;
    void ShowNativePicture(std::function<void()> redraw) override;
    double PixelRatio() const override { return devicePixelRatioF(); }

    PictureStats Stats() const;
    QRect PictureRect() const { return pictureRect_; }

    // None once the panel is drawn on the screen (see ScreenPainter.h).
    QPaintEngine* paintEngine() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    class NativeWindow;
    void PlaceNativeWindow();
    void RedrawNative();
    void PaintOnScreen(const QRect& area, const QImage& picture);

    Panel& panel_;
    // The child window a media framework draws into; null until asked for.
    NativeWindow* native_ = nullptr;
    // Set with the native window: the media framework then draws the
    // picture, and the panel around it needs no backing store either.
    std::unique_ptr<ScreenPainter> screen_;
    std::function<void()> redraw_;
    QString caption_;
    // UI thread only.
    QRect pictureRect_;
    bool afterDoubleClick_ = false;
    bool bare_ = false;

    // Shared with the presenting thread; guarded by mutex_.
    mutable std::mutex mutex_;
    std::shared_ptr<const VideoFrame> frame_;
    bool framePainted_ = true;
    bool updateQueued_ = false;
    PictureStats stats_;
};

} // namespace vidora::toolkit
