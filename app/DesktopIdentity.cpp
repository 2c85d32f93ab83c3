#include "app/DesktopIdentity.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QString>

#include <cstdlib>

namespace vidora::app {

namespace {

// The desktop entry's name without ".desktop", and the icon's name.
constexpr const char* kAppId = "org.vidora.Vidora";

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
    QGuiApplication::setWindowIcon(QIcon::fromTheme(
        QString::fromLatin1(kAppId), QIcon(QStringLiteral(":/icons/org.vidora.Vidora.svg"))));
}

} // namespace vidora::app
