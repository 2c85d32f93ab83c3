#pragma once

#include "toolkit/Canvas.h"

class QPainter;

namespace vidora::toolkit {

// A custom control's drawing operations on a QPainter, in the control's own
// pixel coordinates. Antialiasing stays off so glyphs and frames land on whole
// pixels, as the rest of the window does.
class QtCanvas : public Canvas {
public:
    explicit QtCanvas(QPainter& painter);

    void FillRect(const Rect& r, Color c) override;
    void ButtonFrame(const Rect& r, bool sunken) override;
    void Polygon(const std::vector<Point>& points, Color c) override;
    void FocusRect(const Rect& r) override;

private:
    QPainter& painter_;
};

} // namespace vidora::toolkit
