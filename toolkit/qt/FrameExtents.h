#pragma once

#include "toolkit/Binding.h"

#include <optional>

class QWidget;

namespace vidora::toolkit {

// The frame that the window manager will put around a window like `window`,
// asked of it before the window is mapped, so that the window's first appearance already
// has its outer size. Empty when there is no X display or the window manager
// does not answer such requests.
std::optional<FrameMargins> AskFrameExtents(QWidget& window);

} // namespace vidora::toolkit
