"""The program starts, sizes itself for no picture and shows its controls."""

import unittest

import xwin
from xwin import is_black, is_dark, is_face, is_white


class StartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        watch = xwin.MapWatch()
        try:
            cls.program = xwin.Program()
            cls.program.settle()
            cls.mapped = watch.mapped()
        finally:
            watch.close()
        cls.geometry = cls.program.settle()
        cls.shot = xwin.Screen.grab(save_as=xwin.artifact("startup.png"))

    @classmethod
    def tearDownClass(cls):
        cls.program.close()

    def test_outer_size_is_the_layout_for_no_picture(self):
        g = self.geometry
        self.assertEqual(g.outer_size, (197, 130), g)
        self.assertEqual(g.frame_size, (197, 130), "the frame window disagrees")
        self.assertFalse(g.maximized)

    def test_the_window_is_first_seen_in_the_layout_for_no_picture(self):
        # Nothing of the program is mapped before its window, and that is
        # mapped at its laid-out size, not at the design's 356 x 421 first.
        frame = xwin.frame_of(self.program.wid)
        self.assertEqual(self.mapped[:1], [(frame, (197, 130))],
                         [(hex(w), size) for w, size in self.mapped])

    def test_top_left_is_where_centring_the_design_size_put_it(self):
        screen_w, screen_h = self.shot.width, self.shot.height
        self.assertEqual(self.geometry.outer[:2],
                         ((screen_w - 356) // 2, (screen_h - 421) // 2))

    def test_window_shows_menu_seek_bar_transport_bar_and_status_row(self):
        x0, y0 = self.program.client_origin()
        s = self.shot
        # Menu bar: the grey face with the dark captions "File Play Help".
        menu = self.program.menu_bar_height
        self.assertGreater(s.share(x0, y0 - menu, 120, menu, is_face), 0.6)
        self.assertGreater(s.share(x0, y0 - menu + 2, 120, menu - 4, is_dark), 0.03)
        # Seek bar (top 5, 25 high): face, with its groove and thumb.
        self.assertGreater(s.share(x0, y0 + 5, 187, 25, is_face), 0.5)
        # Transport bar (top 30, 20 high): buttons with dark glyphs.
        self.assertGreater(s.share(x0, y0 + 30, 195, 20, is_dark), 0.03)
        self.assertLess(s.share(x0, y0 + 30, 195, 20, is_black), 0.5)
        # Status row (top 50, 25 high): black across the whole client width,
        # "Ready" in white at the left of it.
        self.assertGreater(s.share(x0, y0 + 50, 195, 25, is_black), 0.9)
        self.assertGreater(s.share(x0, y0 + 50, 40, 14, is_white), 0.02)
        self.assertEqual(s.share(x0 + 60, y0 + 50, 135, 25, is_white), 0.0)
        # Below the status row the empty client area (the list box is 0 wide),
        # down to the frame: how much is left depends on the window manager's
        # title bar, whose font is the desktop's.
        g = self.geometry
        rest = g.client_y + g.client_h - (y0 + 76)
        self.assertGreater(rest, 0, g)
        self.assertGreater(s.share(x0, y0 + 76, 195, rest, is_face), 0.9)


if __name__ == "__main__":
    xwin.main()
