"""Seeking from the desktop's media controls, with playerctl and gdbus on a
session bus of the test's own (run under dbus-run-session): CanSeek while a
file is open, Seek and SetPosition moving the playback as the seek bar does,
Seeked after every jump, the user's own moves of the bar included, and the
desktop entry's types offered."""

import os
import re
import shutil
import time
import unittest

import mpris_client
import xwin

TITLE = "- Vidora multimedia"
TRACK = "/org/vidora/Vidora/Track"
SECOND = 1_000_000


class SeekTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = mpris_client.session_folder("vidora-seek-")
        cls.clip = xwin.make_clip(os.path.join(cls.dir, "long.avi"), 60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def start(self, *args, title="Vidora"):
        p = xwin.Program(args, title=title)
        self.addCleanup(p.close)
        mpris_client.wait_for_player()
        monitor = mpris_client.Monitor()
        self.addCleanup(monitor.close)
        return p, monitor

    def position(self):
        return int(mpris_client.get("Position").removeprefix("int64 "))

    def wait_position(self, low, high, message):
        return xwin.wait_until(lambda: (lambda v: v if low <= v <= high else None)(
            self.position()), timeout=10, message=f"{message} ({self.position()})")

    def test_can_seek_while_a_file_is_open(self):
        p, monitor = self.start()
        self.assertFalse(mpris_client.get_bool("CanSeek"))
        # Nothing open: a seek goes nowhere and says nothing.
        mark = monitor.mark()
        mpris_client.playerctl("position", "10", check=False)
        mpris_client.gdbus_call(f"{mpris_client.PLAYER}.Seek", "int64 5000000")
        p.choose_file(self.clip, "alt+f", "o")
        xwin.wait_until(lambda: p.title() == self.clip + TITLE, message="the clip's title")
        self.assertEqual(monitor.wait_changed(mark, "CanSeek", "CanSeek on open"), ["true"])
        self.assertTrue(mpris_client.get_bool("CanSeek"))
        self.assertEqual(monitor.seeked(mark), [])
        mark = monitor.mark()
        p.key("alt+f", "c")  # Close file
        self.assertEqual(monitor.wait_changed(mark, "CanSeek", "CanSeek on close"), ["false"])
        self.assertFalse(mpris_client.get_bool("CanSeek"))

    def test_seek_and_set_position_move_as_the_seek_bar_does(self):
        p, monitor = self.start(self.clip, title=self.clip + TITLE)
        # The poll has set the bar's range to the file's length.
        self.wait_position(int(1.5 * SECOND), 10 * SECOND, "the first ticks")

        mark = monitor.mark()
        mpris_client.playerctl("position", "30")  # SetPosition
        at = monitor.wait_seeked(mark, "Seeked after SetPosition")[0]
        self.assertTrue(30 * SECOND <= at < 30.5 * SECOND, at)
        self.wait_position(30 * SECOND, 33 * SECOND, "the position after SetPosition")

        mark = monitor.mark()
        mpris_client.playerctl("position", "10-")  # Seek back by 10 s
        at = monitor.wait_seeked(mark, "Seeked after Seek back")[0]
        self.assertTrue(20 * SECOND <= at < 24 * SECOND, at)

        mark = monitor.mark()
        mpris_client.playerctl("position", "15+")
        at = monitor.wait_seeked(mark, "Seeked after Seek forward")[0]
        self.assertTrue(35 * SECOND <= at < 40 * SECOND, at)

        # Before the start goes to the start, as the bar's thumb can go no
        # further.
        mark = monitor.mark()
        mpris_client.gdbus_call(f"{mpris_client.PLAYER}.Seek", f"int64 {-1000 * SECOND}")
        self.assertLess(monitor.wait_seeked(mark, "Seeked to the start")[0], 0.5 * SECOND)

        # Past the end, a stale track and a negative position are ignored.
        mark = monitor.mark()
        for track, to in ((TRACK, 61 * SECOND), ("/org/vidora/Vidora/Other", 40 * SECOND),
                          (TRACK, -1)):
            mpris_client.gdbus_call(f"{mpris_client.PLAYER}.SetPosition", f"objectpath '{track}'",
                                    f"int64 {to}")
        time.sleep(1.5)
        self.assertEqual(monitor.seeked(mark), [])
        self.assertLess(self.position(), 5 * SECOND)

        # Paused, a move plays on from the new point, as the bar's handler
        # plays after every seek.
        mpris_client.playerctl("pause")
        xwin.wait_until(lambda: mpris_client.playerctl("status") == "Paused", message="Paused")
        mark = monitor.mark()
        mpris_client.playerctl("position", "45")
        monitor.wait_seeked(mark, "Seeked while paused")
        xwin.wait_until(lambda: mpris_client.playerctl("status") == "Playing",
                        message="playing after the seek")
        self.wait_position(45 * SECOND, 50 * SECOND, "the position after the seek")
        xwin.Screen.grab(save_as=xwin.artifact("mpris-seek-45s.png"))

    def test_the_users_own_move_of_the_bar_is_told(self):
        p, monitor = self.start(self.clip, title=self.clip + TITLE)
        self.wait_position(int(2.5 * SECOND), 20 * SECOND, "the clip to play")
        mark = monitor.mark()
        p.key("Tab", "Home")  # the seek bar, to its start
        self.assertLess(monitor.wait_seeked(mark, "Seeked after Home")[0], 0.5 * SECOND)
        # The poll's own moves of the bar are no jumps.
        mark = monitor.mark()
        time.sleep(2.5)
        self.assertEqual(monitor.seeked(mark), [])

    def test_the_desktop_entrys_types_are_offered(self):
        self.start()
        entry = os.path.join(os.path.dirname(xwin.PROGRAM), "app", "org.vidora.Vidora.desktop")
        with open(entry) as f:
            listed = re.search(r"^MimeType=(.*)$", f.read(), re.M).group(1)
        types = [t for t in listed.split(";") if t]
        self.assertIn("video/x-msvideo", types)
        self.assertEqual(mpris_client.get_strings("SupportedMimeTypes", mpris_client.ROOT), types)


if __name__ == "__main__":
    xwin.main()
