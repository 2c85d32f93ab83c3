#pragma once

#include "ui/Unit1.h"

namespace vidora::test {

// The main window's view state lives for the whole process; each test starts
// from the values the program is loaded with.
inline void ResetViewState() {
    ui::ZoomFlag = 0;
    ui::VideoState = 0;
    ui::ViewCount = 0;
    ui::VideoWidth = 0;
    ui::VideoHeight = 0;
    ui::AspectRatio = 0.0;
}

} // namespace vidora::test
