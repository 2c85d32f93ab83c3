#pragma once

#include "toolkit/Canvas.h"

#include <QColor>

namespace vidora::toolkit {

// The toolkit's 0xRRGGBB colour as Qt's, opaque.
inline QColor ToQColor(Color c) {
    return QColor::fromRgb(static_cast<QRgb>(c));
}

} // namespace vidora::toolkit
