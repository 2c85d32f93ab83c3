"""The window's size follows the layout: maximized by the title bar, restored
by the display panel, and snapped back after the user resizes its frame."""

import time
import unittest

import xwin
from xwin import is_black, is_face, is_white

# Outer size for no picture: the transport bar's width, and the rows plus the
# bottom margin.
NORMAL_SIZE = (197, 130)
# Longer than a double click, so two clicks stay two clicks.
CLICK_GAP = 0.8


class LayoutTest(unittest.TestCase):
    def setUp(self):
        self.program = xwin.Program()
        self.addCleanup(self.program.close)
        self.start = self.program.settle()
        self.assertEqual(self.start.outer_size, NORMAL_SIZE)

    def maximize_by_title_bar(self):
        x, y, w, _ = self.start.outer
        # The maximize button, second from the right of the title bar.
        self.program.click(x + w - 27, y + 9)
        xwin.wait_until(lambda: self.program.geometry().maximized,
                        message="the window manager to maximize")
        return self.program.settle()

    def test_title_bar_maximize_lays_out_maximized_and_two_panel_clicks_restore(self):
        g = self.maximize_by_title_bar()
        shot = xwin.Screen.grab(save_as=xwin.artifact("maximized.png"))
        self.assertEqual(g.outer, (0, 0, shot.width, shot.height), g)  # the work area
        x0, y0 = self.program.client_origin()
        client_w = g.client_w
        client_h = g.client_h - self.program.menu_bar_height
        # The panel spans the width, down to the rows: outer height minus the
        # rows (25 + 20 + 25) and the bottom margin 60.
        panel_h = g.outer[3] - 70 - 60
        self.assertGreater(shot.share(x0 + 2, y0 + panel_h // 4, client_w - 4, 1, is_black),
                           0.99)
        self.assertGreater(shot.share(x0 + 2, y0 + panel_h - 4, client_w - 4, 1, is_black),
                           0.99)
        # Its caption, centred in white.
        self.assertGreater(shot.share(x0 + client_w // 2 - 40, y0 + panel_h // 2 - 16, 80, 32,
                                      is_white), 0.05)
        # Seek bar 5 below the panel, then the transport bar, then the status
        # row 5 lower, black across the whole width.
        self.assertGreater(shot.share(x0, y0 + panel_h + 5, client_w - 20, 25, is_face), 0.5)
        status_top = panel_h + 5 + 25 + 20 + 5
        self.assertLess(status_top + 25, client_h)
        self.assertGreater(shot.share(x0, y0 + status_top + 2, client_w, 21, is_black), 0.9)

        # The first click asks for the state the window is in: nothing changes.
        self.program.click(x0 + 100, y0 + 100)
        time.sleep(CLICK_GAP)
        after = xwin.Screen.grab()
        self.assertTrue(after.same_as(shot, 0, 0, shot.width, shot.height),
                        "the first click changed the picture")
        self.assertTrue(self.program.geometry().maximized)

        self.program.click(x0 + 100, y0 + 100)
        xwin.wait_until(lambda: not self.program.geometry().maximized,
                        message="the second click to restore")
        g = self.program.settle()
        self.assertEqual(g.outer, self.start.outer, g)
        x0, y0 = self.program.client_origin()
        self.assertGreater(xwin.Screen.grab().share(x0, y0 + 50, 195, 25, is_black), 0.9)

    def test_frame_resize_snaps_back_to_the_computed_size(self):
        cases = {
            # The window manager resizes the window as asked by a client.
            "windowsize": self.resize_by_request,
            # The user drags the bottom right corner of the frame.
            "corner drag": self.resize_by_dragging,
        }
        for name, resize in cases.items():
            with self.subTest(name):
                resize()
                g = self.program.settle(quiet=0.5)
                self.assertEqual(g.outer, self.start.outer, g)
                self.assertFalse(g.maximized)
                x0, y0 = self.program.client_origin()
                shot = xwin.Screen.grab()
                self.assertGreater(shot.share(x0, y0 + 50, 195, 25, is_black), 0.9)

    def resize_by_request(self):
        xwin.run("xdotool", "windowsize", str(self.program.wid), "400", "300")

    def resize_by_dragging(self):
        x, y, w, h = self.start.outer
        run = xwin.run
        run("xdotool", "mousemove", str(x + w - 2), str(y + h - 2))
        time.sleep(0.05)
        run("xdotool", "mousedown", "1")
        for step in range(1, 11):
            run("xdotool", "mousemove", "--sync", str(x + w - 2 + 15 * step),
                str(y + h - 2 + 10 * step))
            time.sleep(0.03)
        run("xdotool", "mouseup", "1")


if __name__ == "__main__":
    xwin.main()
