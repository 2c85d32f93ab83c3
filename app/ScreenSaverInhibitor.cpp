#include "app/ScreenSaverInhibitor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QTimer>
#include <QVariantMap>

#include <xcb/xcb.h>

namespace vidora::app {

namespace {

const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kReason = QStringLiteral("Playing a video");
// The portal's flag for "the session must not go idle".
constexpr uint kInhibitIdle = 8;
// Well inside the shortest screensaver timeout a desktop offers (one minute).
constexpr int kXResetMs = 20000;
// How long the program's end waits for the screensaver to take its release.
constexpr int kReleaseTimeoutMs = 1000;

bool Registered(const QDBusConnection& bus, const QString& name) {
    QDBusConnectionInterface* daemon = bus.interface();
    return daemon != nullptr && daemon->isServiceRegistered(name).value();
}

xcb_connection_t* XConnection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(std::optional<QDBusConnection> bus)
    : bus_(std::move(bus)) {
    xReset_ = new QTimer(this);
    xReset_->setInterval(kXResetMs);
    connect(xReset_, &QTimer::timeout, this, [this] { ResetX(); });
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    if (held_) {
        held_ = false;
        Release(true);
    }
}

void ScreenSaverInhibitor::SetHeld(bool held) {
    if (held == held_)
        return;
    held_ = held;
    if (held_)
        Take();
    else
        Release(false);
}

void ScreenSaverInhibitor::Take() {
    if (pending_)
        return; // the answer still to come is the hold
    QDBusMessage call;
    if (bus_ && Registered(*bus_, kScreenSaver)) {
        way_ = Way::ScreenSaver;
        call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                              QStringLiteral("Inhibit"));
        call << QStringLiteral("vidora") << kReason;
    } else if (bus_ && Registered(*bus_, kPortal)) {
        way_ = Way::Portal;
        call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kPortalInhibit,
                                              QStringLiteral("Inhibit"));
        QVariantMap options;
        options.insert(QStringLiteral("reason"), kReason);
        call << QString() << kInhibitIdle << options;
    } else if (XConnection() != nullptr) {
        way_ = Way::X11;
        ResetX();
        xReset_->start();
        return;
    } else {
        way_ = Way::None;
        return;
    }
    pending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        pending_ = false;
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            way_ = Way::None;
            return;
        }
        if (way_ == Way::ScreenSaver)
            cookie_ = reply.arguments().constFirst().toUInt();
        else
            request_ = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        if (!held_)
            Release(false);
    });
}

void ScreenSaverInhibitor::Release(bool waitForReply) {
    if (pending_)
        return; // let go once the answer is in
    QDBusMessage call;
    switch (way_) {
    case Way::ScreenSaver:
        call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                              QStringLiteral("UnInhibit"));
        call << cookie_;
        break;
    case Way::Portal:
        call = QDBusMessage::createMethodCall(kPortal, request_, kPortalRequest,
                                              QStringLiteral("Close"));
        break;
    case Way::X11:
        xReset_->stop();
        way_ = Way::None;
        return;
    case Way::None:
        return;
    }
    way_ = Way::None;
    if (waitForReply)
        bus_->call(call, QDBus::Block, kReleaseTimeoutMs);
    else
        bus_->asyncCall(call);
}

void ScreenSaverInhibitor::ResetX() {
    if (xcb_connection_t* c = XConnection()) {
        xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
        xcb_flush(c);
    }
}

} // namespace vidora::app
