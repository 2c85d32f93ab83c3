#pragma once

#include "toolkit/Control.h"

class QWidget;

namespace vidora::toolkit {

// The part of a control that only its own kind of widget shows (a label's
// text, a list's items and selection, a bar's range, the panel's caption).
// What every widget takes alike (bounds, enabled, visible, a repaint) the
// binding sets itself. The views are the widgets themselves, owned by Qt as
// children of the window's client area. UI thread only.
class ControlView {
public:
    virtual void MirrorOwn(Aspect aspect) = 0;

protected:
    ~ControlView() = default;
};

// A control's widget, seen as a widget and as a view.
struct ShownControl {
    QWidget* widget = nullptr;
    ControlView* view = nullptr;
};

// The one place that picks the widget for a control by its kind: custom
// controls, track bars, list boxes, the panel; a label for anything else.
ShownControl MakeView(Control& control, QWidget* parent);

} // namespace vidora::toolkit
