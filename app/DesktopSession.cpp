#include "app/DesktopSession.h"

#include "app/MprisService.h"
#include "app/PlaybackWatch.h"
#include "app/ScreenSaverInhibitor.h"
#include "ui/OpenFiles.h"
#include "ui/Unit1.h"

#include <QDBusConnection>
#include <QFileInfo>

#include <cstdlib>
#include <optional>

namespace vidora::app {

namespace {

// The session bus, when the session has one. Asked for without one, the bus
// library would start a bus of its own for the X display and leave it
// running after the program; no bus is no desktop to talk to.
std::optional<QDBusConnection> SessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool known =
        (address != nullptr && *address != '\0') ||
        (runtime != nullptr && *runtime != '\0' &&
         QFileInfo(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus")).exists());
    if (!known)
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    return bus;
}

} // namespace

DesktopSession::DesktopSession(toolkit::QtBinding& binding, ui::TVidora& window,
                               media::MediaDevice& device) {
    const std::optional<QDBusConnection> bus = SessionBus();
    watch_ = std::make_unique<PlaybackWatch>(window, device);
    inhibitor_ = std::make_unique<ScreenSaverInhibitor>(bus);
    // A screen nobody watches may go dark: sound alone keeps nothing awake.
    watch_->Subscribe([this](const PlaybackState& s) {
        inhibitor_->SetHeld(s.open && s.picture && s.mode == media::MediaMode::Playing);
    });
    if (bus)
        mpris_ = std::make_unique<MprisService>(*bus, binding, window, *watch_);
    window.OnDropFiles = [&window](toolkit::Control*, const std::vector<std::string>& files) {
        ui::DropFiles(window, files);
    };
}

DesktopSession::~DesktopSession() {
    mpris_.reset();
    // The hold goes with the program, whichever way it ends.
    inhibitor_.reset();
    watch_.reset();
}

} // namespace vidora::app
