#pragma once

#include <string>
#include <vector>

namespace vidora::ui {

class TVidora;

// Files handed to the program by the desktop: on its command line at start,
// or dropped on the window. Each name is a full path.
//
// The first file is opened as "Open file" opens it (the only entry of the
// playlist, selected, loaded), the others are appended as the playlist's
// "Add file" appends them, then the first plays as a click on Play would
// play it, switching the poll on. When Play cannot be pressed (the first file
// did not open), nothing plays.
void OpenFiles(TVidora& window, const std::vector<std::string>& files);

// A drop on the window: while no file is open, as OpenFiles; while one is,
// each file is added as "AddFile" adds it and nothing else changes.
void DropFiles(TVidora& window, const std::vector<std::string>& files);

} // namespace vidora::ui
