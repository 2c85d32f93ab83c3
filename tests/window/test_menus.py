"""The menus by keyboard, the About box and the ways out of the program."""

import time
import unittest

import xwin
from xwin import is_highlight


class MenuTest(unittest.TestCase):
    def setUp(self):
        self.program = xwin.Program()
        self.addCleanup(self.program.close)

    def file_menu_open(self):
        """Whether the File menu hangs below "File" with its first item
        highlighted, over the seek bar, where nothing else is highlighted."""
        x0, y0 = self.program.client_origin()
        shot = xwin.Screen.grab()
        return shot.share(x0 + 5, y0 + 3, 60, 12, is_highlight) > 0.3

    def test_alt_f_opens_the_file_menu_and_e_exits_with_status_0(self):
        self.assertFalse(self.file_menu_open())
        self.program.key("alt+f")
        xwin.wait_until(self.file_menu_open, message="the File menu")
        xwin.Screen.grab(save_as=xwin.artifact("file-menu.png"))
        self.program.key("Escape")
        xwin.wait_until(lambda: not self.file_menu_open(), message="the menu to close")
        self.assertTrue(self.program.alive())
        self.program.key("alt+f", "e")
        self.assertEqual(self.program.wait_exit(), 0)

    def test_about_box_carries_the_application_title(self):
        self.program.key("alt+h", "a")
        box = xwin.wait_until(lambda: xwin.windows("vidora", self.program.proc.pid),
                              message="a box titled 'vidora'")[0]
        xwin.Screen.grab(save_as=xwin.artifact("about.png"))
        self.assertEqual(xwin.window_name(self.program.wid), "Vidora")
        # Centred on the screen.
        g = xwin.Geometry(box)
        x, y, w, h = g.outer
        self.assertLessEqual(abs((x + w / 2) - 960), 2, g)
        self.assertLessEqual(abs((y + h / 2) - 540), 2, g)
        # Modal: a click on the main window's "File" opens nothing meanwhile.
        x0, y0 = self.program.client_origin()
        before = xwin.Screen.grab()
        self.program.click(x0 + 15, y0 - 10)
        time.sleep(0.4)
        self.assertTrue(xwin.Screen.grab().same_as(before, x0, y0, 100, 48),
                        "something opened over the main window")
        self.program.close_window(box, "vidora")
        self.assertTrue(self.program.alive())

    def test_open_file_shows_the_dialog_and_escape_cancels_it(self):
        self.program.key("alt+f", "o")
        dialog = xwin.wait_until(lambda: xwin.windows("Open", self.program.proc.pid),
                                 message="the open dialog")[0]
        xwin.Screen.grab(save_as=xwin.artifact("open-dialog.png"))
        self.program.close_window(dialog, "Open", key="Escape")
        self.assertTrue(self.program.alive())
        self.assertEqual(self.program.settle().outer_size, (197, 130))
        # The dialog keeps no history or last folder: the program stores nothing.
        time.sleep(0.3)
        self.assertEqual(self.program.stored_files(), [])

    def test_close_button_ends_with_status_0(self):
        self.program.activate()
        # The window manager's close (the title bar's button and Alt+F4 take
        # the same path to the window).
        g = self.program.geometry()
        x, y, w, _ = g.outer
        self.program.click(x + w - 9, y + 9)
        self.assertEqual(self.program.wait_exit(), 0)


if __name__ == "__main__":
    xwin.main()
