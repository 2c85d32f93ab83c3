#include "app/DesktopIdentity.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <cstdlib>

namespace vidora::app {

namespace {

// The desktop entry's name without ".desktop", and the icon's name.
constexpr const char* kAppId = "org.vidora.Vidora";

// The program's own icon, drawn beforehand from its SVG at the sizes the
// window hands the window manager. Reading the SVG would map Qt's SVG
// library and its icon plugin into the process for good; and a file given to
// the icon without its format is probed by every image plugin, which maps
// them all. Together half a megabyte, for four small pictures read as PNG.
QIcon OwnIcon() {
    QIcon icon;
    for (const int size : {16, 32, 64, 128}) {
        icon.addPixmap(
            QPixmap(QStringLiteral(":/icons/org.vidora.Vidora-%1.png").arg(size), "PNG"));
    }
    return icon;
}

} // namespace

void PrepareDesktop(const char* version) {
    // Under a Wayland desktop Qt picks Wayland by itself, where no program
    // may place its windows: the window opens in a corner and the boxes are
    // not centred. Where an X server is at hand (Xwayland too) it is
    // preferred, with Wayland as the fallback; a platform the user chose
    // stays as it is.
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (display != nullptr && *display != '\0' && (platform == nullptr || *platform == '\0'))
        setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);

    // The name is also the class of the window (WM_CLASS), which the desktop
    // entry's StartupWMClass names, whatever the executable is called. No
    // display name: Qt would add it to every window title.
    QCoreApplication::setApplicationName(QStringLiteral("vidora"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(version));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));
}

void ApplyWindowIcon() {
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(kAppId), OwnIcon()));
}

} // namespace vidora::app
