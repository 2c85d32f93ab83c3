"""The menus by keyboard, the About box and the ways out of the program."""

import os
import shutil
import subprocess
import tempfile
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

    def open_refused(self, dialog_keys):
        """Opens the dialog, does `dialog_keys` in it, and expects the load's
        refusal: the program's box, titled with the application title, while
        the window keeps its title and its layout for no picture."""
        p = self.program
        p.key("alt+f", "o")
        dialog = xwin.wait_until(lambda: xwin.windows("Open", p.proc.pid),
                                 message="the open dialog")[0]
        dialog_keys(dialog)
        try:
            box = xwin.wait_until(lambda: xwin.windows("vidora", p.proc.pid), timeout=10,
                                  message="the box of the failed load")[0]
        except AssertionError:
            xwin.Screen.grab(save_as=xwin.artifact("open-refused.png"))
            raise
        self.assertEqual(xwin.windows("Open", p.proc.pid), [], "the dialog stayed open")
        xwin.Screen.grab(save_as=xwin.artifact("open-refused.png"))
        p.close_window(box, "vidora")
        self.assertEqual(p.title(), "Vidora")
        self.assertEqual(p.settle().outer_size, (197, 130))

    def test_ok_on_the_preset_name_gives_the_loads_message(self):
        # The dialog takes a name that does not exist: the preset one here.
        def press_ok(dialog):
            xwin.run("xdotool", "windowactivate", "--sync", str(dialog), check=False)
            time.sleep(0.3)  # the name field takes the focus a moment later
            xwin.run("xdotool", "key", "Return")

        self.open_refused(press_ok)

    def test_a_file_in_which_nothing_decodes_gives_the_loads_message(self):
        # The first 4096 bytes of an MJPEG AVI: the header names a 320 x 240
        # picture stream, but no whole picture follows.
        scratch = tempfile.mkdtemp(prefix="vidora-menus-")
        self.addCleanup(shutil.rmtree, scratch, True)
        whole = os.path.join(scratch, "whole.avi")
        subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=25", "!",
                        "video/x-raw,width=320,height=240,framerate=25/1", "!", "jpegenc", "!",
                        "avimux", "!", "filesink", f"location={whole}"],
                       check=True, capture_output=True)
        cut = os.path.join(scratch, "cut.avi")
        with open(whole, "rb") as f, open(cut, "wb") as out:
            out.write(f.read(4096))
        self.open_refused(lambda dialog: self.program.fill_open_dialog(cut))

    def test_the_title_shows_the_file_name_as_it_stands(self):
        scratch = tempfile.mkdtemp(prefix="vidora-menus-")
        self.addCleanup(shutil.rmtree, scratch, True)
        clip = xwin.make_clip(os.path.join(scratch, "a[*]b.avi"), 1)
        self.program.choose_file(clip, "alt+f", "o")
        want = clip + "- Vidora multimedia"
        try:
            xwin.wait_until(lambda: self.program.title() == want, message=want)
        except AssertionError:
            raise AssertionError(f"the title reads {self.program.title()!r}") from None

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
