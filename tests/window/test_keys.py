"""Keys reach the focused control after the window's preview: at start the
transport bar holds the focus, moves its focus mark with the arrows and
clicks with Space."""

import time
import unittest

import xwin

# The transport bar: 20 high at top 30, seven buttons across 197 pixels.
BAR_TOP = 30
BUTTON = 28


class KeyTest(unittest.TestCase):
    def setUp(self):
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

if __name__ == "__main__":
    xwin.main()
