#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QTimer;

namespace vidora::app {

// Keeps the screensaver and the screen's power saving away while it is held.
// Asked of the desktop's screensaver service over the session bus
// (org.freedesktop.ScreenSaver), else of the desktop portal's Inhibit, else,
// on an X server, by resetting the server's screensaver timer now and then.
class ScreenSaverInhibitor : public QObject {
public:
    // `bus`: the session bus, or none.
    explicit ScreenSaverInhibitor(std::optional<QDBusConnection> bus);
    // Lets go of a hold before the program ends.
    ~ScreenSaverInhibitor() override;

    // Holds or lets go; asking for what is already so does nothing.
    void SetHeld(bool held);
    bool Held() const { return held_; }

private:
    enum class Way { None, ScreenSaver, Portal, X11 };

    void Take();
    void Release(bool waitForReply);
    void ResetX();

    std::optional<QDBusConnection> bus_;
    bool held_ = false;
    Way way_ = Way::None;
    // An Inhibit call whose answer has not come yet: what it gives back is
    // let go at once if the hold has ended meanwhile.
    bool pending_ = false;
    uint cookie_ = 0;
    QString request_;
    QTimer* xReset_ = nullptr;
};

} // namespace vidora::app
