#pragma once

#include "toolkit/Binding.h"

#include <string>

class QWidget;

namespace vidora::toolkit {

// The modal boxes, each run in a nested event loop of Qt's own, so that timers
// and posted calls go on while they are open.

// A message with one OK button, centred on the screen; `title` stands as
// written and `text` is plain text.
void ShowMessageBox(QWidget* parent, const std::string& title, const std::string& text,
                    BoxIcon icon);

// Asks for a file to open, starting at `startName` (a file, a folder, or a name
// that only fills the name field). True with the absolute name in `fileName`
// when the user accepts a name; false, `fileName` untouched, when cancelled.
bool RunOpenFileDialog(QWidget* parent, const std::string& startName, std::string& fileName);

} // namespace vidora::toolkit
