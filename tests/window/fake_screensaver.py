"""A screensaver service for the tests, on the session bus it is started on:
org.freedesktop.ScreenSaver with Inhibit and UnInhibit, or with --portal the
desktop portal's Inhibit with its request objects. Every call is written to
the log file as one line: the method, the caller and the arguments.

    fake_screensaver.py LOG [--portal]

It owns its name once it has written "ready" to the log."""

import itertools
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SCREENSAVER = "org.freedesktop.ScreenSaver"
PORTAL = "org.freedesktop.portal.Desktop"


def log(line):
    with open(sys.argv[1], "a") as f:
        f.write(line + "\n")


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus):
        self.cookies = itertools.count(17)
        super().__init__(bus, "/org/freedesktop/ScreenSaver")

    @dbus.service.method(SCREENSAVER, in_signature="ss", out_signature="u", sender_keyword="sender")
    def Inhibit(self, application, reason, sender=None):
        cookie = next(self.cookies)
        log(f"Inhibit {sender} {application!s} '{reason!s}' -> {cookie}")
        return dbus.UInt32(cookie)

    @dbus.service.method(SCREENSAVER, in_signature="u", out_signature="", sender_keyword="sender")
    def UnInhibit(self, cookie, sender=None):
        log(f"UnInhibit {sender} {int(cookie)}")


class Request(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="",
                         sender_keyword="sender")
    def Close(self, sender=None):
        log(f"Close {sender} {self.__dbus_object_path__}")
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        self.serial = itertools.count(1)
        super().__init__(bus, "/org/freedesktop/portal/desktop")

    @dbus.service.method("org.freedesktop.portal.Inhibit", in_signature="sua{sv}",
                         out_signature="o", sender_keyword="sender")
    def Inhibit(self, window, flags, options, sender=None):
        path = f"/org/freedesktop/portal/desktop/request/test/{next(self.serial)}"
        Request(self.bus, path)
        log(f"PortalInhibit {sender} '{window!s}' {int(flags)} '{options.get('reason', '')!s}'"
            f" -> {path}")
        return dbus.ObjectPath(path)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if "--portal" in sys.argv:
        keep = (dbus.service.BusName(PORTAL, bus), Portal(bus))
    else:
        keep = (dbus.service.BusName(SCREENSAVER, bus), ScreenSaver(bus))
    log("ready")
    try:
        GLib.MainLoop().run()
    finally:
        del keep


if __name__ == "__main__":
    main()
