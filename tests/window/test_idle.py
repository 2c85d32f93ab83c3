"""Without a session bus the X server's own screensaver is held off while a
picture plays: the server's idle time starts again from nought, where it
would climb on while no one touches the input devices; sound alone lets it
climb."""

import ctypes
import os
import shutil
import tempfile
import time
import unittest

import xwin

TITLE = "- Vidora multimedia"


class _Info(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong),
                ("event_mask", ctypes.c_ulong)]


class IdleClock:
    """The X server's idle time, as its screensaver extension counts it."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xss = ctypes.CDLL("libXss.so.1")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xss.XScreenSaverAllocInfo.restype = ctypes.POINTER(_Info)
        self.xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                   ctypes.POINTER(_Info)]
        self.display = self.x11.XOpenDisplay(None)
        self.info = self.xss.XScreenSaverAllocInfo()

    def ms(self):
        self.xss.XScreenSaverQueryInfo(self.display, self.x11.XDefaultRootWindow(self.display),
                                       self.info)
        return self.info.contents.idle

    def close(self):
        self.x11.XCloseDisplay(self.display)


class IdleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-idle-")
        cls.clip = xwin.make_clip(os.path.join(cls.dir, "clip.avi"), 30, ("red",) * 4)
        cls.sound = xwin.make_wav(os.path.join(cls.dir, "sound.wav"), 30)
        cls.idle = IdleClock()

    @classmethod
    def tearDownClass(cls):
        cls.idle.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def start_untouched(self, path):
        """Starts the player on `path` with no session bus, once nothing has
        touched the input for a while; returns the time it was started."""
        xwin.wait_until(lambda: self.idle.ms() >= 1500, timeout=10, message="an idle server")
        started = time.monotonic()
        p = xwin.Program([path], env=dict(DBUS_SESSION_BUS_ADDRESS="",
                                          XDG_RUNTIME_DIR=self.dir), title=path + TITLE)
        self.addCleanup(p.close)
        return started

    def since(self, started):
        return (time.monotonic() - started) * 1000

    def test_a_playing_picture_starts_the_idle_time_again(self):
        started = self.start_untouched(self.clip)
        # A reset after the start: the idle time is then shorter than the
        # time the player has run.
        xwin.wait_until(lambda: self.idle.ms() + 300 < self.since(started), timeout=10,
                        message="the idle time to start again")

    def test_sound_alone_lets_it_climb(self):
        started = self.start_untouched(self.sound)
        # Nothing to wait for when nothing comes: longer than a picture
        # takes to reset it.
        time.sleep(2.5)
        self.assertGreaterEqual(self.idle.ms() + 100, self.since(started))


if __name__ == "__main__":
    xwin.main()
