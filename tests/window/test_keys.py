"""Keys reach the focused control after the window's preview: at start the
transport bar holds the focus, moves its focus mark with the arrows and
clicks with Space."""

import os
import shutil
import tempfile
import time
import unittest

import xwin

# The transport bar: 20 high at top 30, seven buttons across 197 pixels.
BAR_TOP = 30
BUTTON = 28


# The seek bar in the window laid out for a 320 x 240 picture: top 245,
# 310 wide; its groove's dark upper edge runs 11 below its top, broken only
# where the thumb stands.
SEEK_TOP = 245
GROOVE = 11
SEEK_WIDTH = 310


class KeyTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="vidora-keys-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.program = xwin.Program()
        self.addCleanup(self.program.close)

    def button(self, shot, index):
        x0, y0 = self.program.client_origin()
        return shot.region(x0 + index * BUTTON, y0 + BAR_TOP, BUTTON, 20)

    def grab_after(self, *keys):
        self.program.key(*keys)
        time.sleep(0.3)
        return xwin.Screen.grab()

    def test_arrows_move_the_transport_bars_focus_mark(self):
        self.program.activate()
        time.sleep(0.3)
        start = xwin.Screen.grab()
        moved = self.grab_after("Right")
        self.assertNotEqual(self.button(start, 0), self.button(moved, 0),
                            "the mark did not leave the first button")
        self.assertNotEqual(self.button(start, 1), self.button(moved, 1),
                            "the mark did not reach the second button")
        back = self.grab_after("Left")
        for index in range(7):
            self.assertEqual(self.button(start, index), self.button(back, index),
                             f"button {index} differs after Right, Left")
        # Space clicks Play; with no file open the failure goes to the error
        # display, titled with the application title, and the loop goes on.
        self.program.key("space")
        box = xwin.wait_until(lambda: xwin.windows("vidora", self.program.proc.pid),
                              message="the error display")[0]
        xwin.Screen.grab(save_as=xwin.artifact("error-display.png"))
        self.program.close_window(box, "vidora")
        self.assertTrue(self.program.alive())

    def thumb(self):
        """Where the seek bar's thumb breaks the groove, as (first, last) x
        (the focus frame's dotted left edge left out)."""
        x0, y0 = self.program.client_origin()
        shot = xwin.Screen.grab()
        gap = [x for x in range(3, SEEK_WIDTH - 2)
               if not xwin.is_dark(shot.pixel(x0 + x, y0 + SEEK_TOP + GROOVE))]
        self.assertTrue(gap, "no thumb on the groove")
        self.assertLess(gap[-1] - gap[0], 30, f"the groove is broken in places: {gap}")
        return gap[0], gap[-1]

    def thumb_centre(self):
        first, last = self.thumb()
        return (first + last) / 2

    def thumb_at_an_end(self, key, at_end):
        self.program.key(key)
        xwin.wait_until(lambda: at_end(self.thumb()), message=f"the thumb after {key}")
        return self.thumb_centre()

    def test_the_seek_bars_keys_go_by_its_line_and_page_size(self):
        # The bar's range is 0 to 100 until the poll sets the length, and the
        # poll stays off without a transport click: the keys alone move it.
        # Up and Page Up go toward the minimum, Down and Page Down away.
        p = self.program
        clip = xwin.make_clip(os.path.join(self.scratch, "seek.avi"), 2)
        p.choose_file(clip, "alt+f", "o")
        xwin.wait_until(lambda: p.geometry().outer_size == (320, 370), message="the layout")
        p.settle()
        p.key("Tab")  # from the transport bar to the seek bar
        low = self.thumb_at_an_end("End", lambda t: t[1] >= SEEK_WIDTH - 12)
        high, low = low, self.thumb_at_an_end("Home", lambda t: t[0] <= 8)
        self.assertGreater(high - low, 200)
        for keys, position in ((["End"] + ["Prior"] * 10 + ["Up"] * 20, 60),
                               (["Home"] + ["Next"] * 10 + ["Down"] * 20, 40)):
            p.key(*keys)
            want = low + (high - low) * position / 100
            try:
                xwin.wait_until(lambda: abs(self.thumb_centre() - want) <= 4,
                                message=f"the thumb at {position}")
            except AssertionError:
                xwin.Screen.grab(save_as=xwin.artifact("seek-keys.png"))
                raise AssertionError(f"after {keys[0]} and the steps the thumb stands at "
                                     f"{(self.thumb_centre() - low) / (high - low):.2f} "
                                     f"of the bar, not {position / 100}") from None


if __name__ == "__main__":
    xwin.main()
