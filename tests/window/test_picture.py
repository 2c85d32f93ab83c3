"""The picture of a clip opened through the dialog: its natural size at the
panel's top left in the normal window, scaled to the panel's height and
centred between black bars in the maximized one; closing the file there
restores the window."""

import os
import shutil
import tempfile
import time
import unittest

import xwin
from xwin import colour_test, is_black

# The clip's quadrants, top left, top right, bottom left, bottom right.
QUADRANTS = ("red", "green", "blue", "white")
WIDTH, HEIGHT = 320, 240
# Longer than a double click, so two clicks stay two clicks.
CLICK_GAP = 0.8


class PictureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-picture-")
        cls.clip = xwin.make_clip(os.path.join(cls.dir, "quadrants.avi"), 3, QUADRANTS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.program = xwin.Program()
        self.addCleanup(self.program.close)

    def assert_quadrants(self, shot, left, top, width, height):
        """The four colours fill the picture rectangle given in screen
        coordinates; 4 pixels are left out at each edge for the JPEG blur."""
        half_w, half_h = width // 2, height // 2
        for index, colour in enumerate(QUADRANTS):
            x = left + (index % 2) * half_w + 4
            y = top + (index // 2) * half_h + 4
            share = shot.share(x, y, half_w - 8, half_h - 8, colour_test(colour))
            self.assertGreater(share, 0.99, f"{colour} quadrant at {x},{y}")

    def test_picture_fills_the_display_rectangle_then_scales_when_maximized(self):
        self.program.choose_file(self.clip, "alt+f", "o")
        g = self.program.settle()
        self.assertEqual(g.outer_size, (WIDTH, 370), g)
        self.assertEqual(self.program.title(), self.clip + "- Vidora multimedia")
        x0, y0 = self.program.client_origin()
        shot = xwin.Screen.grab(save_as=xwin.artifact("picture-normal.png"))
        # The first frame is shown on open, before any play. The frame takes
        # two pixels of the 320, so the picture is cut at the client's right.
        self.assertEqual(g.client_w, WIDTH - 2)
        self.assert_quadrants(shot, x0, y0, WIDTH, HEIGHT)
        # Directly below the picture: the seek bar's face, no picture colour.
        self.assertEqual(shot.share(x0, y0 + HEIGHT + 1, g.client_w, 3, colour_test("blue")), 0)

        # A click on the panel maximizes; the picture takes the panel's
        # height with its own aspect, centred, black on either side.
        self.program.click(x0 + 100, y0 + 100)
        xwin.wait_until(lambda: self.program.geometry().maximized,
                        message="the click on the panel to maximize")
        g = self.program.settle()
        x0, y0 = self.program.client_origin()
        shot = xwin.wait_until(lambda: self.scaled(x0, y0), message="the scaled picture")
        shot = xwin.Screen.grab(save_as=xwin.artifact("picture-maximized.png"))
        panel_w = g.client_w
        panel_h = g.outer[3] - 70 - 60
        picture_w = round(panel_h * WIDTH / HEIGHT)
        left = (panel_w - picture_w) // 2
        self.assert_quadrants(shot, x0 + left, y0, picture_w, panel_h)
        # Black outside the picture, leaving out the panel's one-pixel bevel.
        for x, w in ((x0 + 1, left - 1), (x0 + left + picture_w, panel_w - left - picture_w - 1)):
            self.assertGreater(shot.share(x, y0 + 1, w, panel_h - 2, is_black), 0.99,
                               f"not black beside the picture at x {x}")
        # The picture's edges are where they should be, to the pixel.
        middle = y0 + panel_h // 4
        self.assertTrue(is_black(shot.pixel(x0 + left - 1, middle)))
        self.assertTrue(colour_test("red")(shot.pixel(x0 + left + 1, middle)))
        self.assertTrue(colour_test("green")(shot.pixel(x0 + left + picture_w - 2, middle)))
        self.assertTrue(is_black(shot.pixel(x0 + left + picture_w, middle)))

        # The second click restores the window and the picture's natural size.
        self.program.click(x0 + 100, y0 + 100)
        xwin.wait_until(lambda: not self.program.geometry().maximized,
                        message="the second click to restore")
        g = self.program.settle()
        self.assertEqual(g.outer_size, (WIDTH, 370), g)
        x0, y0 = self.program.client_origin()
        self.assert_quadrants(xwin.Screen.grab(), x0, y0, WIDTH, HEIGHT)

        # "Close file" in the maximized window restores it, around the panel
        # of the picture's size, which the closed device leaves black.
        time.sleep(CLICK_GAP)
        self.program.click(x0 + 100, y0 + 100)
        xwin.wait_until(lambda: self.program.geometry().maximized,
                        message="the third click to maximize")
        self.program.settle()
        self.program.key("alt+f", "c")
        xwin.wait_until(lambda: not self.program.geometry().maximized,
                        message="closing to restore the window")
        g = self.program.settle()
        self.assertEqual(g.outer_size, (WIDTH, 370), g)
        x0, y0 = self.program.client_origin()
        shot = xwin.Screen.grab(save_as=xwin.artifact("picture-closed.png"))
        self.assertGreater(shot.share(x0 + 2, y0 + 2, 100, 60, is_black), 0.99)

    def scaled(self, x0, y0):
        """A screenshot once the panel's left part shows black, not the old
        picture."""
        shot = xwin.Screen.grab()
        return shot if shot.share(x0 + 10, y0 + 10, 100, 100, is_black) > 0.99 else None


if __name__ == "__main__":
    xwin.main()
