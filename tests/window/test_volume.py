"""The volume as a listener hears it: the sound level at the X session's own
null sink (its monitor read with parec) while the real program plays a
steady tone, for each step set by the keys, the wheel over the picture, the
mute and the desktop's media controls (playerctl). Run under
dbus-run-session, so that the media controls are on a bus of the test's
own. The levels measured are written to the artifacts folder."""

import math
import os
import shutil
import sys
import time
import unittest

import mpris_client
import xwin

sys.path.insert(0, os.path.join(xwin.ROOT, "tests", "perception"))
import perceive  # noqa: E402

TITLE = "- Vidora multimedia"
# The session's sound server (scripts/xsession) has this one null sink.
SINK = "null"
# A 440 Hz sine of amplitude 0.8: its RMS in full scale.
FULL_DB = 20 * math.log10(0.8 / math.sqrt(2))
# What a level is allowed to be off; the server resamples and mixes.
TOLERANCE_DB = 1.5
# Below this the sink plays nothing but zeros.
SILENCE_DB = -80


def expected_db(percent):
    """The level's slider position on a cubic curve, as the desktop's mixer."""
    return FULL_DB + 60 * math.log10(percent / 100)


class SessionEnv:
    """The test's own environment points at the session's sound server."""

    @staticmethod
    def client_env():
        return dict(os.environ)


class VolumeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = mpris_client.session_folder("vidora-volume-")
        cls.clip = xwin.make_clip(os.path.join(cls.dir, "tone.avi"), 90)
        cls.levels = []

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        if cls.levels:
            os.makedirs(xwin.ARTIFACTS, exist_ok=True)
            with open(xwin.artifact("volume-levels.txt"), "w") as f:
                for what, percent, db in cls.levels:
                    f.write(f"{what:28} {percent:>5} {db:8.1f} dBFS\n")

    def setUp(self):
        self.listener = perceive.Listener(SessionEnv, sink=SINK)
        self.addCleanup(self.listener.stop)

    def level_db(self, seconds=0.4):
        """The RMS of what the sink played in the last `seconds`, in dBFS."""
        now = time.monotonic()
        data = b"".join(d for t, d in list(self.listener.chunks) if now - seconds <= t <= now)
        values = memoryview(data[:len(data) // 2 * 2]).cast("h")
        if len(values) == 0:
            return None
        rms = math.sqrt(sum(v * v for v in values) / len(values)) / 32768
        return 20 * math.log10(rms) if rms > 0 else -200.0

    def wait_level(self, what, percent, muted=False, timeout=10):
        """Waits until the sink plays at the level `percent` stands for and
        stays there over a second window; records and returns it."""
        def near(db):
            if db is None:
                return False
            if muted or percent == 0:
                return db < SILENCE_DB
            return abs(db - expected_db(percent)) <= TOLERANCE_DB

        def steady():
            if not near(self.level_db()):
                return None
            time.sleep(0.4)
            db = self.level_db()
            return db if near(db) else None

        try:
            db = xwin.wait_until(steady, timeout=timeout, interval=0.1,
                                 message=f"the level of {what}")
        except AssertionError:
            raise AssertionError(f"{what}: the sink plays at {self.level_db():.1f} dBFS, "
                                 f"not {expected_db(percent) if percent else -math.inf:.1f}")
        self.levels.append((what, f"{percent}%" + (" m" if muted else ""), db))
        return db

    def start(self):
        p = xwin.Program([self.clip], title=self.clip + TITLE)
        self.addCleanup(p.close)
        mpris_client.wait_for_player()
        return p

    def wheel(self, p, button, notches):
        """Turns the wheel over the middle of the picture."""
        x0, y0 = p.client_origin()
        xwin.run("xdotool", "mousemove", str(x0 + 160), str(y0 + 120))
        time.sleep(0.05)
        xwin.run("xdotool", "click", "--repeat", str(notches), "--delay", "60", str(button))

    def test_keys_wheel_and_mute_step_the_level_heard(self):
        p = self.start()
        monitor = mpris_client.Monitor()
        self.addCleanup(monitor.close)
        self.wait_level("start", 100)
        self.assertEqual(mpris_client.get_double("Volume"), 1.0)

        steps = [
            ("key 9 x10", lambda: p.key(*["9"] * 10), 50, False),
            ("keypad + x5", lambda: p.key(*["KP_Add"] * 5), 75, False),
            ("keypad - x1", lambda: p.key("KP_Subtract"), 70, False),
            ("wheel down x4", lambda: self.wheel(p, 5, 4), 50, False),
            ("wheel up x2", lambda: self.wheel(p, 4, 2), 60, False),
            ("key m", lambda: p.key("m"), 60, True),
            ("key m again", lambda: p.key("m"), 60, False),
            ("key 0 x3", lambda: p.key(*["0"] * 3), 75, False),
            ("key 9 x20", lambda: p.key(*["9"] * 20), 0, False),
            ("key 0 x30", lambda: p.key(*["0"] * 30), 100, False),
        ]
        for what, action, percent, muted in steps:
            mark = monitor.mark()
            action()
            self.wait_level(what, percent, muted)
            # The desktop hears of it: the level as a fraction, 0 while muted.
            want = 0.0 if muted else percent / 100
            values = monitor.wait_changed(mark, "Volume", f"Volume changed by {what}")
            self.assertAlmostEqual(float(values[-1]), want, msg=what)
            self.assertAlmostEqual(mpris_client.get_double("Volume"), want, msg=what)

    def test_the_media_controls_read_and_set_the_volume(self):
        p = self.start()
        self.wait_level("start", 100)
        monitor = mpris_client.Monitor()
        self.addCleanup(monitor.close)
        for fraction, percent in ((0.2, 20), (0.5, 50), (0.0, 0), (0.33, 35), (1.0, 100)):
            mark = monitor.mark()
            mpris_client.playerctl("volume", str(fraction))
            self.wait_level(f"playerctl volume {fraction}", percent)
            values = monitor.wait_changed(mark, "Volume", f"Volume changed to {fraction}")
            self.assertAlmostEqual(float(values[-1]), percent / 100)
            self.assertAlmostEqual(float(mpris_client.playerctl("volume")), percent / 100)
        # The volume holds for the file opened next.
        mpris_client.playerctl("volume", "0.5")
        self.wait_level("playerctl volume 0.5", 50)
        p.key("alt+f", "o")
        p.fill_open_dialog(self.clip)
        xwin.wait_until(lambda: mpris_client.get_bool("CanPlay"), message="Play to be enabled")
        mpris_client.playerctl("play")
        self.wait_level("after a new open", 50)
        self.assertFalse(p.stored_files())


if __name__ == "__main__":
    xwin.main()
