#include "toolkit/qt/QtCanvas.h"

#include "toolkit/qt/QtColor.h"

#include <QPainter>
#include <QPoint>
#include <QPolygon>

namespace vidora::toolkit {

namespace {

// One-pixel lines along the four edges: `topLeft` colours the top and left
// edge, `bottomRight` the other two, which overlap the corners.
void Edge(QPainter& p, int l, int t, int w, int h, Color topLeft, Color bottomRight) {
    if (w <= 0 || h <= 0)
        return;
    const int r = l + w - 1;
    const int b = t + h - 1;
    p.setPen(ToQColor(topLeft));
    p.drawLine(l, t, r, t);
    p.drawLine(l, t, l, b);
    p.setPen(ToQColor(bottomRight));
    p.drawLine(l, b, r, b);
    p.drawLine(r, t, r, b);
}

constexpr Color kDarkShadow = 0x404040;
constexpr Color kShadow = 0x808080;

} // namespace

QtCanvas::QtCanvas(QPainter& painter) : painter_(painter) {
    painter_.setRenderHint(QPainter::Antialiasing, false);
}

void QtCanvas::FillRect(const Rect& r, Color c) {
    if (r.width <= 0 || r.height <= 0)
        return;
    painter_.fillRect(r.left, r.top, r.width, r.height, ToQColor(c));
}

void QtCanvas::ButtonFrame(const Rect& r, bool sunken) {
    painter_.save();
    if (sunken) {
        Edge(painter_, r.left, r.top, r.width, r.height, kDarkShadow, kHighlightWhite);
        Edge(painter_, r.left + 1, r.top + 1, r.width - 2, r.height - 2, kShadow, kButtonFace);
    } else {
        Edge(painter_, r.left, r.top, r.width, r.height, kHighlightWhite, kDarkShadow);
        Edge(painter_, r.left + 1, r.top + 1, r.width - 2, r.height - 2, kButtonFace, kShadow);
    }
    painter_.restore();
}

void QtCanvas::Polygon(const std::vector<Point>& points, Color c) {
    if (points.empty())
        return;
    QPolygon polygon;
    polygon.reserve(static_cast<int>(points.size()));
    for (const Point& pt : points)
        polygon << QPoint(pt.x, pt.y);
    painter_.save();
    painter_.setPen(ToQColor(c));
    painter_.setBrush(ToQColor(c));
    painter_.drawPolygon(polygon);
    painter_.restore();
}

void QtCanvas::FocusRect(const Rect& r) {
    if (r.width <= 0 || r.height <= 0)
        return;
    // Every other pixel, counted along the edges, as the classic focus frame
    // is drawn; a dashed pen would start each edge with its own phase.
    painter_.save();
    painter_.setPen(ToQColor(kButtonText));
    const int right = r.left + r.width - 1;
    const int bottom = r.top + r.height - 1;
    for (int x = r.left; x <= right; ++x) {
        if ((x - r.left) % 2 == 0)
            painter_.drawPoint(x, r.top);
        if (((x - r.left) + (bottom - r.top)) % 2 == 0)
            painter_.drawPoint(x, bottom);
    }
    for (int y = r.top; y <= bottom; ++y) {
        if ((y - r.top) % 2 == 0)
            painter_.drawPoint(r.left, y);
        if (((right - r.left) + (y - r.top)) % 2 == 0)
            painter_.drawPoint(right, y);
    }
    painter_.restore();
}

} // namespace vidora::toolkit
