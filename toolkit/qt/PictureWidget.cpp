#include "toolkit/qt/PictureWidget.h"

#include "toolkit/qt/ScreenPainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace vidora::toolkit {

namespace {
constexpr int kCaptionPixelSize = 32;

// A media framework draws into the native window through an X connection of
// its own. What this connection asked of that window (making it, moving or
// resizing it) has to be carried out by the server before the framework
// reads the window's geometry, or it would centre the picture in the old one.
void SyncWithServer() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    xcb_connection_t* c = x11->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The panel's bevel on a `width` x `height` panel: light along the top and
// the left, dark along the bottom and the right.
struct BevelEdge {
    QColor colour;
    std::vector<QLine> lines;
};
std::array<BevelEdge, 2> Bevel(int width, int height) {
    const int r = width - 1;
    const int b = height - 1;
    return {BevelEdge{QColor(0xff, 0xff, 0xff), {QLine(0, 0, r, 0), QLine(0, 0, 0, b)}},
            BevelEdge{QColor(0x80, 0x80, 0x80), {QLine(0, b, r, b), QLine(r, 0, r, b)}}};
}
} // namespace

// Painted by the media framework alone: Qt neither fills it nor draws over
// it, and clicks go through to the panel underneath.
class PictureWidget::NativeWindow : public QWidget {
public:
    explicit NativeWindow(PictureWidget& owner) : QWidget(&owner), owner_(owner) {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    void paintEvent(QPaintEvent*) override { owner_.RedrawNative(); }

private:
    PictureWidget& owner_;
};

PictureWidget::PictureWidget(Panel& panel, QWidget* parent) : QWidget(parent), panel_(panel) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    QFont f = font();
    f.setPixelSize(kCaptionPixelSize);
    setFont(f);
}

PictureWidget::~PictureWidget() = default;

void PictureWidget::MirrorOwn(Aspect aspect) {
    if (aspect == Aspect::Caption)
        SetCaption(panel_.Caption());
}

void PictureWidget::SetCaption(const std::string& caption) {
    caption_ = QString::fromStdString(caption);
    update();
}

void PictureWidget::SetBare(bool bare) {
    if (bare == bare_)
        return;
    bare_ = bare;
    update();
}

void PictureWidget::Present(std::shared_ptr<const VideoFrame> frame) {
    bool queue = false;
    {
        std::lock_guard lock(mutex_);
        if (frame_ && !framePainted_)
            ++stats_.dropped;
        frame_ = std::move(frame);
        framePainted_ = false;
        ++stats_.presented;
        queue = !updateQueued_;
        updateQueued_ = true;
    }
    // One queued repaint at a time: a fast producer must not flood the UI
    // thread's queue; the repaint takes whatever frame is newest by then.
    if (queue) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                {
                    std::lock_guard lock(mutex_);
                    updateQueued_ = false;
                }
                // A new frame changes the picture and nothing else: repaint
                // only its rectangle, so that neither the background nor the
                // caption under it is drawn and flushed again for every frame.
                const QRect visible = pictureRect_ & rect();
                if (visible.isEmpty())
                    update();
                else
                    update(visible);
            },
            Qt::QueuedConnection);
    }
}

void PictureWidget::SetPictureRect(int32_t left, int32_t top, int32_t width, int32_t height) {
    const QRect r(left, top, width, height);
    if (r == pictureRect_)
        return;
    pictureRect_ = r;
    update();
    PlaceNativeWindow();
}

void PictureWidget::Clear() {
    {
        std::lock_guard lock(mutex_);
        frame_.reset();
        framePainted_ = true;
    }
    redraw_ = nullptr;
    PlaceNativeWindow();
    update();
}

uintptr_t PictureWidget::NativePictureWindow() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    if (native_ == nullptr) {
        // The panel's own window first, so that the picture's is its child.
        screen_ = ScreenPainter::For(*this);
        native_ = new NativeWindow(*this);
        PlaceNativeWindow();
    }
    const uintptr_t id = native_->winId();
    SyncWithServer();
    return id;
}

void PictureWidget::ShowNativePicture(std::function<void()> redraw) {
    redraw_ = std::move(redraw);
    PlaceNativeWindow();
}

// The window may reach beyond the panel, or start left of it: the window
// system clips a child window to its parent, as the panel clips a picture.
void PictureWidget::PlaceNativeWindow() {
    if (native_ == nullptr)
        return;
    // X keeps a window's position and size in 16 bits; a rectangle beyond
    // them would wrap round to somewhere else entirely. The window is made
    // in physical pixels.
    const int kLimit = static_cast<int>(32767 / std::max(1.0, devicePixelRatioF()));
    const QRect& r = pictureRect_;
    const bool fits = std::abs(r.left()) <= kLimit && std::abs(r.top()) <= kLimit &&
                      r.width() <= kLimit && r.height() <= kLimit;
    const bool shown = redraw_ && !r.isEmpty() && fits;
    if (fits)
        native_->setGeometry(r);
    native_->setVisible(shown);
    if (shown) {
        SyncWithServer();
        RedrawNative();
    }
}

void PictureWidget::RedrawNative() {
    if (!redraw_)
        return;
    redraw_();
    std::lock_guard lock(mutex_);
    ++stats_.nativeRedraws;
}

PictureStats PictureWidget::Stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

QPaintEngine* PictureWidget::paintEngine() const {
    return screen_ ? nullptr : QWidget::paintEngine();
}

void PictureWidget::paintEvent(QPaintEvent* event) {
    std::shared_ptr<const VideoFrame> frame;
    {
        std::lock_guard lock(mutex_);
        frame = frame_;
        if (frame_ && !framePainted_) {
            framePainted_ = true;
            ++stats_.painted;
        }
    }
    const bool drawable = frame && frame->pixels != nullptr && frame->width > 0 &&
                          frame->height > 0 && pictureRect_.width() > 0 &&
                          pictureRect_.height() > 0;
    // Wraps the decoder's buffer; `frame` keeps it alive until painting ends.
    const QImage image = drawable ? QImage(frame->pixels, frame->width, frame->height,
                                           frame->stride, QImage::Format_RGB32)
                                  : QImage();
    if (screen_) {
        PaintOnScreen(event->rect(), image);
        return;
    }
    QPainter p(this);
    // The picture is opaque: where it covers all that needs repainting (every
    // new frame), the background under it would only be painted over.
    if (drawable && pictureRect_.contains(event->rect())) {
        p.drawImage(pictureRect_, image);
        return;
    }

    const QRect all = rect();
    p.fillRect(all, Qt::black);
    if (bare_) {
        if (drawable)
            p.drawImage(pictureRect_, image);
        return;
    }
    if (width() > 0 && height() > 0) {
        for (const BevelEdge& edge : Bevel(width(), height())) {
            p.setPen(edge.colour);
            p.drawLines(edge.lines.data(), static_cast<int>(edge.lines.size()));
        }
    }
    p.setPen(Qt::white);
    p.drawText(all, Qt::AlignCenter, caption_);
    if (drawable)
        p.drawImage(pictureRect_, image);
}

// As paintEvent paints into the backing store: black, the bevel and the
// caption unless bare, and the picture on top.
void PictureWidget::PaintOnScreen(const QRect& area, const QImage& picture) {
    if (picture.isNull() || !pictureRect_.contains(area)) {
        screen_->Fill(Qt::black, area);
        const QRect all = rect();
        if (!bare_ && !all.isEmpty()) {
            const QRect text = fontMetrics().boundingRect(all, Qt::AlignCenter, caption_) & all;
            if (!text.isEmpty() && !caption_.isEmpty()) {
                const qreal ratio = devicePixelRatioF();
                QImage shown(text.size() * ratio, QImage::Format_RGB32);
                shown.setDevicePixelRatio(ratio);
                shown.fill(Qt::black);
                QPainter p(&shown);
                p.setFont(font());
                p.setPen(Qt::white);
                p.translate(-text.topLeft());
                p.drawText(all, Qt::AlignCenter, caption_);
                p.end();
                screen_->Image(shown, text.topLeft());
            }
            for (const BevelEdge& edge : Bevel(width(), height())) {
                screen_->Lines(edge.colour, edge.lines);
            }
        }
    }
    if (!picture.isNull()) {
        const qreal ratio = devicePixelRatioF();
        QImage scaled = picture.scaled(pictureRect_.size() * ratio, Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        screen_->Image(scaled, pictureRect_.topLeft());
    }
    screen_->Flush();
}

// A click is a press and release on the panel; the second press of a double
// click arrives as a double click, and its release is no click of its own.
void PictureWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (afterDoubleClick_) {
        afterDoubleClick_ = false;
        return;
    }
    if (rect().contains(event->position().toPoint()))
        panel_.UserClick();
}

void PictureWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    afterDoubleClick_ = true;
    panel_.UserDblClick();
}

void PictureWidget::wheelEvent(QWheelEvent* event) {
    // A wheel that turns sideways only is not the panel's.
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    event->accept();
    panel_.UserWheel(delta);
}

} // namespace vidora::toolkit
