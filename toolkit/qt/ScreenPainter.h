#pragma once

#include <QColor>
#include <QImage>
#include <QLine>
#include <QRect>

#include <xcb/xcb.h>

#include <memory>
#include <vector>

class QWidget;

namespace vidora::toolkit {

// Draws straight into a widget's own X window, by requests to the X server,
// where Qt would paint into the window's backing store: a picture panel
// stretched over most of a large window would otherwise keep megabytes of
// black pixels in that store for as long as the window stands. What the
// server draws lands beneath the window's children, such as a picture
// window a media framework draws into.
//
// Only for a 24-bit TrueColor window on X, whose pixels are laid out as a
// QImage::Format_RGB32 on this machine; `For` gives none elsewhere. UI thread
// only; the widget must outlive it.
class ScreenPainter {
public:
    // Makes `widget` a native window that Qt leaves to this painter.
    static std::unique_ptr<ScreenPainter> For(QWidget& widget);
    ~ScreenPainter();

    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    // Rectangles and lines in the widget's coordinates, scaled here to the
    // window's pixels.
    void Fill(const QColor& color, const QRect& area);
    void Lines(const QColor& color, const std::vector<QLine>& lines);
    // `image` (RGB32, its own pixel ratio) with its top left at `at`.
    void Image(const QImage& image, const QPoint& at);
    void Flush();

private:
    ScreenPainter(QWidget& widget, xcb_connection_t* connection);
    xcb_window_t Window() const;
    int Scaled(int v) const;

    QWidget& widget_;
    xcb_connection_t* connection_;
    xcb_gcontext_t gc_ = 0;
};

} // namespace vidora::toolkit
