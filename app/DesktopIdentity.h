#pragma once

namespace vidora::app {

// How the program is known to the desktop: the desktop entry it belongs to
// (also its Wayland app id), its name and version, and the platform it runs
// on. Before the toolkit's application object exists.
void PrepareDesktop(const char* version);

// The window icon: the installed one from the icon theme, or the program's
// own copy where none is installed. Once the toolkit's application exists.
void ApplyWindowIcon();

} // namespace vidora::app
