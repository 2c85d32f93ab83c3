#include "toolkit/qt/ScreenPainter.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vidora::toolkit {

namespace {

xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Whether the window's pixels are those of Format_RGB32: 24-bit TrueColor in
// 32-bit units, red-green-blue from the top byte down, in this machine's byte
// order.
bool TakesRgb32(xcb_connection_t* c, xcb_window_t window) {
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr),
        &std::free);
    if (!attributes)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const uint16_t probe = 1;
    const bool littleEndian = *reinterpret_cast<const uint8_t*>(&probe) == 1;
    if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != littleEndian)
        return false;
    bool bpp32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
        bpp32 = bpp32 || (f.data->depth == 24 && f.data->bits_per_pixel == 32);
    if (!bpp32)
        return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem > 0; xcb_screen_next(&s)) {
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem > 0; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == attributes->visual) {
                    return d.data->depth == 24 && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                           v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                           v.data->blue_mask == 0xff;
                }
            }
        }
    }
    return false;
}

uint32_t Pixel(const QColor& color) {
    return color.rgb() & 0xffffffu;
}

} // namespace

std::unique_ptr<ScreenPainter> ScreenPainter::For(QWidget& widget) {
    xcb_connection_t* c = Connection();
    if (c == nullptr)
        return nullptr;
    // Native before Qt is told to leave it alone, so that the window exists
    // to be asked about.
    widget.setAttribute(Qt::WA_NativeWindow);
    const auto window = static_cast<xcb_window_t>(widget.winId());
    if (!TakesRgb32(c, window))
        return nullptr;
    widget.setAttribute(Qt::WA_PaintOnScreen);
    widget.setAttribute(Qt::WA_NoSystemBackground);
    // No background for the server to fill in: when the picture's window is
    // unmapped and mapped again, as a clip starts over, the server would
    // blacken the picture at once, before the picture is drawn again.
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &none);
    return std::unique_ptr<ScreenPainter>(new ScreenPainter(widget, c));
}

ScreenPainter::ScreenPainter(QWidget& widget, xcb_connection_t* connection)
    : widget_(widget), connection_(connection) {
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, Window(), 0, nullptr);
}

ScreenPainter::~ScreenPainter() {
    xcb_free_gc(connection_, gc_);
}

xcb_window_t ScreenPainter::Window() const {
    return static_cast<xcb_window_t>(widget_.winId());
}

int ScreenPainter::Scaled(int v) const {
    return static_cast<int>(std::lround(v * widget_.devicePixelRatioF()));
}

void ScreenPainter::Fill(const QColor& color, const QRect& area) {
    const QRect r = area & widget_.rect();
    if (r.isEmpty())
        return;
    const uint32_t pixel = Pixel(color);
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t rect{
        static_cast<int16_t>(Scaled(r.x())), static_cast<int16_t>(Scaled(r.y())),
        static_cast<uint16_t>(Scaled(r.width())), static_cast<uint16_t>(Scaled(r.height()))};
    xcb_poly_fill_rectangle(connection_, Window(), gc_, 1, &rect);
}

void ScreenPainter::Lines(const QColor& color, const std::vector<QLine>& lines) {
    const uint32_t pixel = Pixel(color);
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &pixel);
    std::vector<xcb_segment_t> segments;
    segments.reserve(lines.size());
    for (const QLine& l : lines) {
        segments.push_back(
            {static_cast<int16_t>(Scaled(l.x1())), static_cast<int16_t>(Scaled(l.y1())),
             static_cast<int16_t>(Scaled(l.x2())), static_cast<int16_t>(Scaled(l.y2()))});
    }
    xcb_poly_segment(connection_, Window(), gc_, static_cast<uint32_t>(segments.size()),
                     segments.data());
}

void ScreenPainter::Image(const QImage& image, const QPoint& at) {
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    if (pixels.isNull())
        return;
    const int width = pixels.width();
    const auto stride = static_cast<uint32_t>(pixels.bytesPerLine());
    // In bands that fit in one request, however large the server allows.
    const uint32_t maxBytes = xcb_get_maximum_request_length(connection_) * 4u - 64u;
    const int rowsPerBand = std::max(1, static_cast<int>(maxBytes / std::max(1u, stride)));
    for (int y = 0; y < pixels.height(); y += rowsPerBand) {
        const int rows = std::min(rowsPerBand, pixels.height() - y);
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, Window(), gc_,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(rows),
                      static_cast<int16_t>(Scaled(at.x())),
                      static_cast<int16_t>(Scaled(at.y()) + y), 0, 24,
                      stride * static_cast<uint32_t>(rows), pixels.constScanLine(y));
    }
}

void ScreenPainter::Flush() {
    xcb_flush(connection_);
}

} // namespace vidora::toolkit
