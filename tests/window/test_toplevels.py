"""Every picture goes into the panel: a still (JPEG, PNG), a video of one
frame and a video of many, each given on the command line and so played, show
at their natural size in the main window, and the program maps no top-level
window but its own main window, dialogs, boxes and menus meanwhile."""

import os
import shutil
import tempfile
import time
import unittest

import xwin
from xwin import colour_test

TITLE = "- Vidora multimedia"
QUADRANTS = ("red", "green", "blue", "white")
# A picture of 320 x 240 in the normal window (see test_picture).
OUTER = (320, 370)
# How long each file is watched after its picture showed: the stills and the
# one-frame video end at once and start over, the clip plays on.
WATCH_SECONDS = 4


class TopLevelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-toplevels-")
        d = cls.dir
        cls.media = {
            "jpeg": xwin.make_still(os.path.join(d, "still.jpg"), ["jpegenc"]),
            "png": xwin.make_still(os.path.join(d, "still.png"), ["videoconvert", "!", "pngenc"]),
            "one-frame video": xwin.make_still(os.path.join(d, "one-frame.avi"),
                                               ["jpegenc", "!", "avimux"]),
            "video": xwin.make_clip(os.path.join(d, "clip.avi"), 2, QUADRANTS),
        }

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def in_panel(self, program):
        """Whether the four quadrants fill the panel at the picture's natural
        size; 4 pixels are left out at each edge for the JPEG blur."""
        if program.geometry().outer_size != OUTER:
            return False
        x0, y0 = program.client_origin()
        shot = xwin.Screen.grab()
        for index, colour in enumerate(QUADRANTS):
            x = x0 + (index % 2) * 160 + 4
            y = y0 + (index // 2) * 120 + 4
            if shot.share(x, y, 152, 112, colour_test(colour)) < 0.99:
                return False
        return True

    def test_pictures_and_videos_show_in_the_panel_and_in_no_window_of_their_own(self):
        for kind, path in self.media.items():
            with self.subTest(kind=kind):
                watch = xwin.TopLevelWatch()
                try:
                    program = xwin.Program([path], title=path + TITLE)
                    try:
                        # A window of its own, if one comes, comes instead.
                        xwin.wait_until(lambda: watch.foreign() or self.in_panel(program),
                                        timeout=10, message=f"the {kind} in the panel")
                        time.sleep(WATCH_SECONDS)
                        xwin.Screen.grab(save_as=xwin.artifact(
                            f"toplevels-{kind.replace(' ', '-')}.png"))
                        self.assertTrue(program.alive())
                        # The watch saw the windows mapped, and told this one.
                        self.assertEqual(watch.kind_of(program.wid), "main")
                        self.assertEqual(watch.foreign(), [], f"mapped while the {kind} played")
                        self.assertTrue(self.in_panel(program), f"the {kind} left the panel")
                    finally:
                        program.close()
                finally:
                    watch.close()


if __name__ == "__main__":
    xwin.main()
