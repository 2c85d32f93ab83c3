#pragma once

#include <QFont>
#include <QPalette>

class QWidget;

namespace vidora::toolkit {

// How the program looks whatever the desktop's theme: the style, the classic
// grey scheme and the window's face.

// The window's face.
QFont WindowFace();

// Set on each widget itself: a platform theme gives the menu bar, the menus,
// labels and boxes faces of their own (the desktop's), which a widget takes
// before its parent's or the application's.
void UseWindowFace(QWidget& widget);

// The classic grey desktop scheme that the transport bar's own drawing uses.
QPalette ClassicPalette();

// The style, the scheme and the face for the whole application; called once
// the application exists.
void UseClassicAppearance();

} // namespace vidora::toolkit
