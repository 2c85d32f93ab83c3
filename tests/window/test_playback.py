"""Playback as a user drives it: a clip opened through the dialog plays with
the poll following it, the seek bar's thumb dragged by the mouse moves
playback, the playlist moves on to an added clip at the end and starts over
after the last, "Close file" ends it; a file that cannot be opened is
reported and the program goes on."""

import os
import shutil
import tempfile
import time
import unittest

import xwin
from xwin import colour_test, is_black, is_white

# Rows of the window laid out for a 320 x 240 picture: the seek bar 5 below
# the panel, the transport bar under it. The status row is 25 high at 295
# after a load and at 290 after a resize; the list box lies from 315 on.
BAR_TOP = 245
BAR_HEIGHT = 25
STATUS_TOP = 295
STATUS_HEIGHT = 20
# The status row: the mode text at the left, the time labels at the right.
COMMENTS = (0, 190)
TIMES = (206, 112)
PERIOD = 1.0  # the poll's
FIRST_SECONDS = 4


class PlaybackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-playback-")
        cls.first = xwin.make_clip(os.path.join(cls.dir, "first.avi"), FIRST_SECONDS, ("red",) * 4)
        cls.second = xwin.make_clip(os.path.join(cls.dir, "second-2.avi"), 2, ("blue",) * 4)
        cls.broken = os.path.join(cls.dir, "not a clip.avi")
        with open(cls.broken, "w") as f:
            f.write("this is text, not a clip\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def start(self):
        self.program = xwin.Program()
        self.addCleanup(self.program.close)
        return self.program

    # What the window shows.

    def status(self, shot, area):
        x0, y0 = self.program.client_origin()
        left, width = area
        return shot.region(x0 + left, y0 + STATUS_TOP, width, STATUS_HEIGHT)

    def thumb(self, shot=None):
        """The seek bar's thumb as a share of its travel, from the groove's
        dark line, which the thumb breaks."""
        shot = shot or xwin.Screen.grab()
        x0, y0 = self.program.client_origin()
        width = self.program.geometry().client_w - 10
        rows = [(sum(1 for p in shot.region(x0, y, width, 1) if xwin.is_dark(p)), y)
                for y in range(y0 + BAR_TOP, y0 + BAR_TOP + BAR_HEIGHT)]
        _, groove = max(rows)
        gap = [x for x in range(width) if not xwin.is_dark(shot.pixel(x0 + x, groove))]
        # The thumb is the one run of light pixels within the groove's ends.
        inner = [x for x in gap if 4 <= x <= width - 5]
        if not inner:
            raise AssertionError("no thumb on the seek bar")
        left, right = inner[0], inner[-1]
        self.assertLess(right - left, 20, "the groove is broken in more than one place")
        return left, right, (left + right) / 2 / width

    def title_is(self, path):
        return lambda: self.program.title() == path + "- Vidora multimedia"

    def play_started(self, before):
        """A screenshot once the poll has written a mode other than the one in
        `before` and the times beside it."""
        shot = xwin.Screen.grab()
        times = self.status(shot, TIMES)
        if self.status(shot, COMMENTS) != self.status(before, COMMENTS) and any(
                is_white(p) for p in times):
            return shot
        return None

    # The cases.

    def test_open_play_seek_by_dragging_advance_and_close(self):
        p = self.start()
        p.choose_file(self.first, "alt+f", "o")
        xwin.wait_until(self.title_is(self.first), message="the first clip's title")
        size = p.settle().outer
        opened = xwin.Screen.grab(save_as=xwin.artifact("playback-opened.png"))
        self.assertLess(self.thumb(opened)[2], 0.05, "the thumb is not at the start")

        # Space on the transport bar, which holds the focus: Play.
        p.key("space")
        playing = xwin.wait_until(lambda: self.play_started(opened), timeout=3,
                                  message="the poll to show the mode and the times")
        # Each second the position label moves on while the length stays.
        later = xwin.wait_until(
            lambda: (lambda s: s if self.status(s, (206, 49)) != self.status(playing, (206, 49))
                     else None)(xwin.Screen.grab()),
            timeout=2 * PERIOD, message="the position label to change")
        xwin.Screen.grab(save_as=xwin.artifact("playback-playing.png"))
        self.assertEqual(self.status(later, COMMENTS), self.status(playing, COMMENTS),
                         "the mode text changed while playing")
        self.assertEqual(self.status(later, (255, 65)), self.status(playing, (255, 65)),
                         "the length label changed")
        self.assertGreater(self.thumb(later)[2], self.thumb(playing)[2], "the thumb stood still")
        # The position and its slash fit the label's 49 pixels: a face as
        # wide as DejaVu Sans runs into the last columns and is cut off there.
        # Text pixels are white or, on the glyphs' edges, the grey between.
        x0, y0 = p.client_origin()
        lit = [x for x in range(49)
               if any(min(later.pixel(x0 + 206 + x, y0 + STATUS_TOP + y)) >= 96
                      for y in range(STATUS_HEIGHT))]
        self.assertTrue(lit, "no position shown")
        self.assertLessEqual(lit[-1], 46, "the position runs to the edge of its label")
        self.assertTrue(any(colour_test("red")(px)
                            for px in later.region(p.client_origin()[0] + 100,
                                                   p.client_origin()[1] + 100, 10, 10)))

        # Drag the thumb back, just after a tick has moved it, so that the
        # next one does not move it away from under the pointer.
        start = self.thumb()
        xwin.wait_until(lambda: self.thumb() != start, timeout=2 * PERIOD,
                        message="a tick to move the thumb")
        left, right, before = self.thumb()
        self.assertGreater(before, 0.4, "the first clip did not play on to its middle")
        target = 0.15
        self.drag((left + right) // 2, round(target * self.travel()))
        dropped = self.thumb()[2]
        self.assertLess(abs(dropped - target), 0.05, "the thumb did not stay where dropped")
        # The next ticks find the device at the dropped position, playing on:
        # without the seek they would put the thumb back past the middle.
        xwin.wait_until(lambda: self.thumb()[2] > dropped + 0.1, timeout=2.5 * PERIOD,
                        message="the thumb to move on from where it was dropped")
        xwin.Screen.grab(save_as=xwin.artifact("playback-dragged.png"))
        self.assertLess(self.thumb()[2], before, "playback did not go back")

        # While the first clip plays on: Play > Playlist > AddFile.
        p.choose_file(self.second, "alt+p", "p", "a")
        self.assertTrue(self.title_is(self.first)(), "adding a file changed the title")
        # At the first clip's end the poll plays the second.
        xwin.wait_until(self.title_is(self.second), timeout=4 + 2 * PERIOD,
                        message="the advance to the second clip")
        p.settle()
        x0, y0 = p.client_origin()
        xwin.wait_until(lambda: xwin.Screen.grab().share(x0 + 20, y0 + 20, 100, 100,
                                                         colour_test("blue")) > 0.99,
                        message="the second clip's picture")
        xwin.Screen.grab(save_as=xwin.artifact("playback-second.png"))
        # After the last entry the playlist starts over.
        xwin.wait_until(self.title_is(self.first), timeout=2 + 3 * PERIOD,
                        message="the playlist to start over")
        xwin.wait_until(lambda: xwin.Screen.grab().share(x0 + 20, y0 + 20, 100, 100,
                                                         colour_test("red")) > 0.99,
                        message="the first clip's picture again")

        # File > Close file.
        before = xwin.Screen.grab()
        p.key("alt+f", "c")
        closed = xwin.wait_until(
            lambda: (lambda s: s if self.status(s, COMMENTS) != self.status(before, COMMENTS)
                     else None)(xwin.Screen.grab()),
            message="the status row to change")
        xwin.Screen.grab(save_as=xwin.artifact("playback-closed.png"))
        self.assertTrue(self.title_is(self.first)(), "the title no longer names the file")
        self.assertEqual(p.settle().outer, size, "closing changed the window")
        self.assertTrue(all(is_black(px) for px in self.status(closed, TIMES)),
                        "the time labels are not empty")
        self.assertTrue(any(is_white(px) for px in self.status(closed, COMMENTS)),
                        "no text in the status label")
        # The poll is off: a period later the row is as it was.
        time.sleep(1.5 * PERIOD)
        later = xwin.Screen.grab()
        self.assertEqual(self.status(later, COMMENTS), self.status(closed, COMMENTS))
        self.assertLess(self.thumb(later)[2], 0.05, "the thumb is not back at the start")

    def test_releasing_the_held_thumb_seeks_to_where_it_stands(self):
        p = self.start()
        p.choose_file(self.first, "alt+f", "o")
        xwin.wait_until(self.title_is(self.first), message="the first clip's title")
        p.settle()
        p.key("space")
        start = self.thumb()
        xwin.wait_until(lambda: self.thumb() != start, timeout=2 * PERIOD,
                        message="a tick to move the thumb")
        left, right, _ = self.thumb()
        x0, y0 = p.client_origin()
        xwin.run("xdotool", "mousemove", str(x0 + (left + right) // 2),
                 str(y0 + BAR_TOP + BAR_HEIGHT // 2))
        xwin.run("xdotool", "mousedown", "1")
        # Held still over a tick, which moves the thumb to the device, and
        # half a period beyond it: the release is the drop that seeks there.
        held = self.thumb()
        released_at = xwin.wait_until(lambda: (lambda t: t if t != held else None)(self.thumb()),
                                      timeout=2 * PERIOD,
                                      message="a tick while the thumb is held")[0]
        time.sleep(0.5 * PERIOD)
        xwin.run("xdotool", "mouseup", "1")
        xwin.wait_until(lambda: self.thumb()[0] != released_at, timeout=2 * PERIOD,
                        message="the tick after the release")
        # From the drop the next tick is less than half a period away; with
        # no seek the device would have played on a whole one.
        per_period = self.travel() * PERIOD / FIRST_SECONDS
        moved = self.thumb()[0] - released_at
        self.assertLess(moved, 0.75 * per_period, "the release did not seek to the thumb")
        self.assertGreater(moved, 0, "playback did not go on from the thumb")

    def test_a_file_that_cannot_be_opened_is_reported_and_the_program_goes_on(self):
        cases = {
            # Chosen in the dialog, with nothing open before.
            "open file": self.fail_through_the_dialog,
            # Reached by the playlist's advance at the end of a good clip,
            # inside a tick of the poll, which goes on under the box.
            "advance": self.fail_through_the_advance,
        }
        for name, fail in cases.items():
            with self.subTest(name):
                p = self.start()
                title, size = fail()
                boxes = self.close_boxes(f"open-error-{name.replace(' ', '-')}.png")
                # The error once. In the advance the poll, left on without a
                # device, reports that once more at its next tick, then keeps
                # quiet: not a box a second.
                self.assertEqual(boxes, 2 if name == "advance" else 1)
                self.assertTrue(p.alive())
                self.assertEqual(p.title(), title)
                self.assertEqual(p.settle().outer_size, size)
                # The window still answers: a good clip opens and plays.
                p.choose_file(self.second, "alt+f", "o")
                xwin.wait_until(self.title_is(self.second), message="the good clip's title")
                opened = xwin.Screen.grab()
                p.key("space")
                xwin.wait_until(lambda: self.play_started(opened), timeout=3,
                                message="the good clip to play")
                p.close()

    def fail_through_the_dialog(self):
        before = self.program.settle().outer_size
        self.program.choose_file(self.broken, "alt+f", "o")
        return "Vidora", before

    def fail_through_the_advance(self):
        p = self.program
        p.choose_file(self.second, "alt+f", "o")
        xwin.wait_until(self.title_is(self.second), message="the good clip's title")
        size = p.settle().outer_size
        p.choose_file(self.broken, "alt+p", "p", "a")
        p.key("space")
        return self.second + "- Vidora multimedia", size

    def close_boxes(self, artifact):
        """Closes the boxes titled "vidora" with Enter as they come, until
        none has come for two periods of the poll; returns how many."""
        pid = self.program.proc.pid
        xwin.wait_until(lambda: xwin.windows("vidora", pid), timeout=6,
                        message="the error box")
        xwin.Screen.grab(save_as=xwin.artifact(artifact))
        closed = 0
        quiet_since = time.monotonic()
        while time.monotonic() - quiet_since < 2 * PERIOD:
            boxes = xwin.windows("vidora", pid)
            if not boxes:
                time.sleep(0.1)
                continue
            xwin.run("xdotool", "windowactivate", "--sync", str(boxes[-1]), check=False)
            xwin.run("xdotool", "key", "Return")
            xwin.wait_until(lambda: len(xwin.windows("vidora", pid)) < len(boxes),
                            message="a box to close on Enter")
            closed += 1
            quiet_since = time.monotonic()
        return closed

    def travel(self):
        return self.program.geometry().client_w - 10

    def drag(self, from_x, to_x):
        """Drags the seek bar's thumb with the left button between two
        x positions in the bar, in small steps as a hand would."""
        x0, y0 = self.program.client_origin()
        y = y0 + BAR_TOP + BAR_HEIGHT // 2
        run = xwin.run
        run("xdotool", "mousemove", str(x0 + from_x), str(y))
        time.sleep(0.05)
        run("xdotool", "mousedown", "1")
        steps = 8
        for i in range(1, steps + 1):
            x = from_x + (to_x - from_x) * i // steps
            run("xdotool", "mousemove", str(x0 + x), str(y))
            time.sleep(0.02)
        time.sleep(0.05)
        run("xdotool", "mouseup", "1")
        time.sleep(0.1)


if __name__ == "__main__":
    xwin.main()
