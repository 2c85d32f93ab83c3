"""The program in a desktop session of the test's own (run under
dbus-run-session): no screensaver while a picture plays, asked of the
screensaver service or else of the desktop portal and let go on pause, stop,
the end of the file and exit, and nothing asked for sound alone; the media
controls (MPRIS) press the transport buttons as the mouse does."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

import xwin

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "- Vidora multimedia"
MPRIS = "org.mpris.MediaPlayer2.vidora"
PLAYER = "org.mpris.MediaPlayer2.Player"
# The status row of a window laid out for a 320 x 240 picture.
STATUS_TOP = 295
COMMENTS = (0, 190)
STATUS_HEIGHT = 20


class SessionCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise unittest.SkipTest("not run under dbus-run-session")
        cls.dir = tempfile.mkdtemp(prefix="vidora-session-")
        cls.long = xwin.make_clip(os.path.join(cls.dir, "long.avi"), 60, ("red",) * 4)
        cls.short = xwin.make_clip(os.path.join(cls.dir, "short.avi"), 2, ("green",) * 4)
        cls.sound = xwin.make_wav(os.path.join(cls.dir, "sound.wav"), 60)
        cls.bus = dbus.SessionBus()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def start_service(self, *args):
        """The fake screensaver (or portal); returns a function that gives
        the calls it has logged so far."""
        log = os.path.join(self.dir, f"calls-{len(os.listdir(self.dir))}.log")
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_screensaver.py"), log,
                                 *args])
        self.addCleanup(lambda: (proc.terminate(), proc.wait()))

        def calls():
            if not os.path.exists(log):
                return []
            with open(log) as f:
                return [line.split(" ", 2) for line in f.read().splitlines()]

        xwin.wait_until(lambda: ["ready"] in calls(), timeout=15, message="the fake service")
        return lambda: [c for c in calls() if c != ["ready"]]

    def start(self, *args, title="Vidora"):
        p = xwin.Program(args, title=title)
        self.addCleanup(p.close)
        return p

    def wait_calls(self, calls, count, message):
        return xwin.wait_until(lambda: (lambda c: c if len(c) >= count else None)(calls()),
                               timeout=10, message=message)

    def status(self, p):
        x0, y0 = p.client_origin()
        return xwin.Screen.grab().region(x0 + COMMENTS[0], y0 + STATUS_TOP, COMMENTS[1],
                                         STATUS_HEIGHT)

    def exit_by_menu(self, p):
        p.key("alt+f", "e")
        self.assertEqual(p.wait_exit(), 0)


class ScreenSaverTest(SessionCase):
    def test_held_while_a_picture_plays_and_let_go_on_pause_stop_and_exit(self):
        calls = self.start_service()
        p = self.start(self.long, title=self.long + TITLE)
        c = self.wait_calls(calls, 1, "Inhibit while the clip plays")
        self.assertEqual(c[0][0], "Inhibit")
        method, sender, rest = c[0]
        self.assertEqual(rest, "vidora 'Playing a video' -> 17")
        # The focus mark is on Play, which was pressed: Right marks Pause.
        p.key("Right", "space")
        c = self.wait_calls(calls, 2, "UnInhibit on pause")
        self.assertEqual(c[1], ["UnInhibit", sender, "17"])
        p.key("space")  # Pause pressed while paused resumes
        c = self.wait_calls(calls, 3, "Inhibit on resume")
        self.assertEqual(c[2][0], "Inhibit")
        p.key("Right", "space")  # Stop
        c = self.wait_calls(calls, 4, "UnInhibit on stop")
        self.assertEqual(c[3], ["UnInhibit", sender, "18"])
        p.key("Left", "Left", "space")  # Play
        c = self.wait_calls(calls, 5, "Inhibit on play")
        self.assertEqual(c[4][0], "Inhibit")
        self.exit_by_menu(p)
        c = self.wait_calls(calls, 6, "UnInhibit on exit")
        self.assertEqual(c[5], ["UnInhibit", sender, "19"])
        self.assertEqual(len(calls()), 6)

    def test_let_go_at_the_end_of_the_file_and_on_close(self):
        calls = self.start_service()
        p = self.start(self.short, title=self.short + TITLE)
        self.wait_calls(calls, 1, "Inhibit while the clip plays")
        c = self.wait_calls(calls, 2, "UnInhibit at the end")
        self.assertEqual(c[1][0], "UnInhibit")
        # The single entry starts over two ticks after its end.
        c = self.wait_calls(calls, 3, "Inhibit when the list starts over")
        self.assertEqual(c[2][0], "Inhibit")
        p.key("alt+f", "c")  # Close file
        c = self.wait_calls(calls, 4, "UnInhibit on close")
        self.assertEqual(c[3][0], "UnInhibit")

    def test_sound_alone_holds_nothing(self):
        calls = self.start_service()
        p = self.start(self.sound, title=self.sound + TITLE)
        # Playing for certain: the poll has written the times, which stand at
        # 83 in the status row of a window sized for no picture.
        x0, y0 = p.client_origin()
        xwin.wait_until(lambda: xwin.Screen.grab().share(x0 + 83, y0 + 50, 110, 20,
                                                         xwin.is_white) > 0.005,
                        timeout=5, message="the times of the playing sound")
        # Nothing to wait for when nothing comes: longer than the program
        # takes to ask once a picture plays.
        time.sleep(2)
        self.assertEqual(calls(), [])

    def test_the_portal_when_there_is_no_screensaver_service(self):
        calls = self.start_service("--portal")
        p = self.start(self.long, title=self.long + TITLE)
        c = self.wait_calls(calls, 1, "the portal's Inhibit")
        method, sender, rest = c[0]
        self.assertEqual(method, "PortalInhibit")
        self.assertTrue(rest.startswith("'' 8 'Playing a video' -> "), rest)
        handle = rest.rsplit(" ", 1)[1]
        p.key("Right", "space")
        c = self.wait_calls(calls, 2, "the request closed on pause")
        self.assertEqual(c[1], ["Close", sender, handle])


class MprisTest(SessionCase):
    def player(self):
        xwin.wait_until(lambda: self.bus.name_has_owner(MPRIS), timeout=10,
                        message="the MPRIS name")
        obj = self.bus.get_object(MPRIS, "/org/mpris/MediaPlayer2")
        return (dbus.Interface(obj, PLAYER),
                lambda name: obj.Get(PLAYER, name, dbus_interface=dbus.PROPERTIES_IFACE))

    def test_play_and_pause_press_the_buttons_and_move_the_status_row(self):
        p = self.start()
        player, get = self.player()
        root = self.bus.get_object(MPRIS, "/org/mpris/MediaPlayer2")
        self.assertEqual(root.Get("org.mpris.MediaPlayer2", "DesktopEntry",
                                  dbus_interface=dbus.PROPERTIES_IFACE), "org.vidora.Vidora")
        xwin.wait_until(lambda: get("PlaybackStatus") == "Stopped", message="Stopped")
        # Nothing open: Play is disabled, so the press does nothing at all,
        # not even switch the poll on.
        player.Play()
        self.assertFalse(get("CanPlay"))

        p.choose_file(self.long, "alt+f", "o")
        xwin.wait_until(lambda: p.title() == self.long + TITLE, message="the clip's title")
        p.settle()
        ready = self.status(p)
        xwin.wait_until(lambda: get("CanPlay"), message="Play to be enabled")
        self.assertEqual(get("Metadata")["xesam:title"], "long.avi")
        self.assertAlmostEqual(int(get("Metadata")["mpris:length"]) / 1e6, 60, delta=0.5)

        player.Play()
        playing = xwin.wait_until(lambda: (lambda s: s if s != ready else None)(self.status(p)),
                                  timeout=5, message="the poll to write the mode")
        xwin.wait_until(lambda: get("PlaybackStatus") == "Playing", message="Playing")
        xwin.Screen.grab(save_as=xwin.artifact("session-mpris-playing.png"))

        player.Pause()
        xwin.wait_until(lambda: self.status(p) not in (ready, playing), timeout=5,
                        message="the status row to say Paused")
        xwin.wait_until(lambda: get("PlaybackStatus") == "Paused", message="Paused")
        paused = self.status(p)
        player.Pause()  # already paused: stays so, over more than one tick
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            self.assertEqual(self.status(p), paused)
            self.assertEqual(get("PlaybackStatus"), "Paused")

        player.PlayPause()
        xwin.wait_until(lambda: self.status(p) == playing, timeout=5,
                        message="the status row to say Playing again")
        xwin.wait_until(lambda: get("PlaybackStatus") == "Playing", message="Playing")
        player.Stop()
        xwin.wait_until(lambda: get("PlaybackStatus") == "Stopped", message="Stopped")


if __name__ == "__main__":
    xwin.main()
