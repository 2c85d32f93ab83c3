"""Displays where a maximize asked for is never made: the X server alone,
with no window manager, and a window manager that says it knows the
maximized state but ignores the requests for it. A click on the picture asks
for the maximized window; the window stays at its size, and its controls must
stay laid out for that size, not for a maximized window."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import xwin
from xwin import Screen, colour_test, is_face, is_highlight, wait_until

WIDTH, HEIGHT = 320, 240
# The state a layout must keep to count as the final one: the window draws a
# new layout within a frame or two, even on a loaded machine.
HELD = 1.5


def top_level(pid):
    """The program's main window: without a window manager it is the child
    of the root window that carries the program's title."""
    found = xwin.run("xdotool", "search", "--onlyvisible", "--pid", str(pid),
                     "--name", "Vidora multimedia$", check=False).split()
    for wid in found:
        if "(the root window)" in xwin.run("xwininfo", "-id", wid, "-tree").split(
                "Parent window id:")[1].splitlines()[0]:
            return int(wid)
    return None


def client(wid):
    """(x, y, width, height) of the window on the screen."""
    info = xwin.run("xwininfo", "-id", str(wid))
    return tuple(int(info.split(label + ":")[1].split()[0]) for label in
                 ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


class RootWatch:
    """What is sent to the root window: a window's requests to the window
    manager arrive there as client messages, which nobody here answers."""

    def __init__(self):
        self.log = tempfile.NamedTemporaryFile(prefix="vidora-xev-", suffix=".log")
        # Such requests go to the root window's structure listeners.
        self.proc = subprocess.Popen(["xev", "-root", "-event", "structure", "-event", "property"],
                                     stdout=self.log, stderr=subprocess.DEVNULL)
        # xev says nothing until an event comes: a property of the root
        # window is set until xev reports it.
        def heard():
            xwin.run("xprop", "-root", "-f", "_VIDORA_TEST", "8s", "-set", "_VIDORA_TEST", "x")
            return "_VIDORA_TEST" in self.text()

        wait_until(heard, timeout=10, interval=0.1, message="xev to listen")

    def text(self):
        with open(self.log.name, errors="replace") as f:
            return f.read()

    def requests(self, wid):
        """The number of _NET_WM_STATE requests `wid` has sent so far (its
        first showing sends some as well)."""
        return sum(1 for event in self.text().split("\n\n")
                   if event.startswith("ClientMessage event") and f"window {wid:#x}," in event
                   and "(_NET_WM_STATE)" in event)

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.log.close()


class UnconfirmedMaximizeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-unconfirmed-")
        # Long enough to play through the whole test.
        cls.clip = xwin.make_clip(os.path.join(cls.dir, "quadrants.avi"), 60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def start(self):
        self.watch = RootWatch()
        self.addCleanup(self.watch.close)
        self.log = tempfile.TemporaryFile()
        self.addCleanup(self.log.close)
        config = tempfile.mkdtemp(prefix="vidora-config-")
        self.addCleanup(shutil.rmtree, config, True)
        self.proc = subprocess.Popen(
            [xwin.PROGRAM, self.clip], stdout=self.log, stderr=subprocess.STDOUT,
            env=dict(os.environ, XDG_CONFIG_HOME=config))
        self.addCleanup(self.stop)
        self.wid = wait_until(lambda: top_level(self.proc.pid), timeout=15,
                              message="the main window")

    def stop(self):
        xwin.end_process(self.proc)
        self.log.seek(0)
        output = self.log.read().decode(errors="replace")
        self.assertEqual(xwin.faults(output), [])

    def layout(self):
        """The window's place and size, and where its rows are drawn in it:
        the picture's last row (its bottom left quadrant is blue), whether
        the seek bar's face follows directly, and the first row of the
        playlist's selected entry, which lies directly under the status row."""
        x, y, w, h = client(self.wid)
        shot = Screen.grab()
        blue = colour_test("blue")
        picture_end = entry = None
        for row in range(y, y + h):
            if shot.share(x + 10, row, 100, 1, blue) > 0.98:
                picture_end = row - y
            elif entry is None and picture_end is not None and \
                    shot.share(x + 10, row, 100, 1, is_highlight) > 0.98:
                entry = row - y
        seek_bar = picture_end is not None and \
            shot.share(x, y + picture_end + 2, w, 3, is_face) > 0.98
        return (x, y, w, h), picture_end, seek_bar, entry

    def held(self, want):
        """Waits until the layout is `want` and has stayed so for HELD s."""
        since = None

        def steady():
            nonlocal since
            if self.layout() != want:
                since = None
                return False
            since = since or time.monotonic()
            return time.monotonic() - since >= HELD

        # Each look grabs the whole screen: on a loaded machine a few of them
        # take seconds.
        wait_until(steady, timeout=45, interval=0.1,
                   message=f"the layout {want}")

    def test_without_a_window_manager(self):
        self.start()
        self.check_the_click_leaves_the_normal_layout()

    def test_under_a_window_manager_that_ignores_the_request(self):
        manager = os.environ.get("VIDORA_IGNORING_WM")
        if not manager:
            self.skipTest("VIDORA_IGNORING_WM names no window manager (the build sets it)")
        proc = subprocess.Popen([manager])
        self.addCleanup(self.stop_manager, proc)
        wait_until(lambda: "window id" in xwin.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                                   check=False),
                   timeout=10, message="the window manager")
        self.start()
        self.check_the_click_leaves_the_normal_layout()

    @staticmethod
    def stop_manager(proc):
        proc.terminate()
        proc.wait()
        # The display is left as it was: without a window manager.
        for name in ("_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED"):
            xwin.run("xprop", "-root", "-remove", name, check=False)

    def check_the_click_leaves_the_normal_layout(self):
        # The picture's natural size, the rows below it, all in the window.
        normal = wait_until(lambda: (lambda l: l if l[1] and l[3] else None)(self.layout()),
                            timeout=30, message="the first layout")
        self.held(normal)
        (x, y, w, h), picture_end, seek_bar, entry = normal
        self.assertEqual((w, h), (WIDTH, 370))
        self.assertTrue(seek_bar)
        # The seek bar, the transport bar and the status row lie between the
        # picture and the playlist, which starts inside the window.
        # The gap, seek bar, transport bar and status row; the picture's
        # last row, and the list's two-pixel frame.
        self.assertEqual(entry - picture_end, 5 + 25 + 20 + 25 + 1 + 2)
        self.assertLess(entry, h)

        # The click asks for the maximized window; nothing makes it so.
        asked = self.watch.requests(self.wid)
        self.program_click(x + 100, y + 100)
        wait_until(lambda: self.watch.requests(self.wid) > asked,
                   message="the window to ask for the maximized state")
        self.held(normal)
        self.assertNotIn("_NET_WM_STATE_MAXIMIZED",
                         xwin.run("xprop", "-id", str(self.wid), "_NET_WM_STATE"))

        # The form is normal again, so the next click asks for the maximized
        # window anew, with the same outcome.
        self.program_click(x + 100, y + 100)
        asked = self.watch.requests(self.wid)
        self.held(normal)
        self.program_click(x + 100, y + 100)
        wait_until(lambda: self.watch.requests(self.wid) > asked,
                   message="the window to ask again")
        self.held(normal)

    def program_click(self, x, y):
        # Longer than a double click, so that clicks stay single ones.
        time.sleep(0.8)
        xwin.run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.05)
        xwin.run("xdotool", "click", "1")


# The X server alone: set before the session is started.
os.environ["VIDORA_XSESSION_WM"] = "none"

if __name__ == "__main__":
    xwin.main()
