"""Files dragged from another program and dropped on the window: while
nothing is open they are opened and the first plays, as on the command line;
while a file is open they go to the end of the playlist and the open file
plays on."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import xwin

TITLE = "- Vidora multimedia"


class DropTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-drop-")
        cls.first = xwin.make_clip(os.path.join(cls.dir, "first.avi"), 2, ("red",) * 4)
        cls.second = xwin.make_clip(os.path.join(cls.dir, "second.avi"), 2, ("blue",) * 4)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def drag(self, target, *files):
        """Drags `files` from the test's source window to the point `target`
        with the mouse, as a user drags from a file manager; returns what the
        source heard of the drop."""
        log = tempfile.TemporaryFile()
        self.addCleanup(log.close)
        source = subprocess.Popen([os.environ["VIDORA_DRAG_SOURCE"], *files], stdout=log,
                                  stderr=subprocess.STDOUT)
        self.addCleanup(lambda: (source.kill(), source.wait()))
        wid = xwin.wait_until(lambda: xwin.windows("vidora-drag-source", source.pid),
                              timeout=15, message="the drag source")[0]
        g = xwin.Geometry(wid)
        sx, sy = g.client_x + 60, g.client_y + 60
        xwin.run("xdotool", "mousemove", str(sx), str(sy))
        xwin.run("xdotool", "mousedown", "1")
        def heard():
            log.seek(0)
            return log.read().decode()

        # The drag moves in steps, each one an XDND position message; it is
        # let go once the target has answered that it takes the files.
        steps = 12
        for i in range(1, steps + 1):
            x = sx + (target[0] - sx) * i // steps
            y = sy + (target[1] - sy) * i // steps
            xwin.run("xdotool", "mousemove", str(x), str(y))
            time.sleep(0.05)
        xwin.wait_until(lambda: heard().rstrip().endswith("over=accepted"), timeout=10,
                        message="the window to take the drag")
        xwin.run("xdotool", "mouseup", "1")
        return xwin.wait_until(lambda: "drop=" in heard() and heard(), timeout=15,
                               message="the end of the drag")

    def test_a_drop_on_an_empty_window_opens_and_plays_a_drop_on_an_open_one_adds(self):
        p = xwin.Program()
        self.addCleanup(p.close)
        x0, y0 = p.client_origin()
        out = self.drag((x0 + 60, y0 + 60), self.first)
        self.assertIn("drop=accepted", out)
        xwin.wait_until(lambda: p.title() == self.first + TITLE, timeout=10,
                        message="the dropped file to open")
        g = p.settle()
        x0, y0 = p.client_origin()
        xwin.wait_until(lambda: xwin.Screen.grab().share(x0, y0, 100, 100,
                                                         xwin.colour_test("red")) > 0.9,
                        timeout=5, message="the dropped clip's picture")

        # Dropped while the first plays: added at the end; the advance then
        # plays it, so the first one was played with the poll on.
        out = self.drag((g.client_x + 150, g.client_y + 150), self.second)
        self.assertIn("drop=accepted", out)
        self.assertEqual(p.title(), self.first + TITLE, "the open file changed at the drop")
        xwin.wait_until(lambda: p.title() == self.second + TITLE, timeout=10,
                        message="the advance to the dropped second file")


if __name__ == "__main__":
    xwin.main()
