#pragma once

#include <optional>

class QWidget;

namespace vidora::toolkit {

// Whether the window manager has said, through the window's _NET_WM_STATE,
// that `window` is maximized both ways. Qt takes a maximize as done the
// moment it is asked for; this is what the X server holds. Empty when there
// is no X display or the window has no native window yet.
std::optional<bool> WmReportsMaximized(const QWidget& window);

} // namespace vidora::toolkit
