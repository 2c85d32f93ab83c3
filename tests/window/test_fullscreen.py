"""Full screen, seen from outside: F and F11 make the window cover the screen
with the picture alone, as large as its proportions allow, on black; Escape
gives back the window as it was, normal or maximized, with its layout; the
pointer hides while the mouse rests. Run under each window manager that
scripts/xsession can start (VIDORA_XSESSION_WM)."""

import ctypes
import ctypes.util
import os
import shutil
import tempfile
import time
import unittest

import xwin
from xwin import colour_test, is_black

SCREEN_W, SCREEN_H = 1920, 1080
# The clip is 320 x 240: on 1920 x 1080 it fills the height, 1440 wide,
# with 240 black columns on either side.
PICTURE_W = 1440
LEFT = (SCREEN_W - PICTURE_W) // 2


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong),
                ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class Pointer:
    """The pointer's image as the X server shows it (XFixes)."""

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
        self.xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.display:
            raise AssertionError("no connection to the X server")

    def visible(self):
        image = self.xfixes.XFixesGetCursorImage(self.display)
        if not image:
            raise AssertionError("the X server gave no cursor image")
        c = image.contents
        # ARGB, one pixel in each long: any pixel not fully transparent shows.
        shown = any((c.pixels[i] >> 24) & 0xff for i in range(c.width * c.height))
        self.x11.XFree(image)
        return shown

    def close(self):
        self.x11.XCloseDisplay(self.display)


def full_screen(wid):
    return "_NET_WM_STATE_FULLSCREEN" in xwin.run("xprop", "-id", str(wid), "_NET_WM_STATE")


class FullScreenTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-fullscreen-")
        cls.clip = xwin.make_clip(os.path.join(cls.dir, "quadrants.avi"), 60)
        cls.title = cls.clip + "- Vidora multimedia"
        bare = xwin.Program()
        cls.menu_bar_height = bare.menu_bar_height
        bare.close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.program = xwin.Program([self.clip], title=self.title,
                                    menu_bar_height=self.menu_bar_height)
        self.addCleanup(self.program.close)
        self.pointer = Pointer()
        self.addCleanup(self.pointer.close)
        # Playing: the picture is there.
        self.wait_quadrants_in_window()

    def wait_quadrants_in_window(self):
        p = self.program

        def shows():
            x0, y0 = p.client_origin()
            shot = xwin.Screen.grab()
            return (shot.share(x0 + 20, y0 + 20, 100, 80, colour_test("red")) > 0.95 and
                    shot.share(x0 + 200, y0 + 140, 100, 80, colour_test("white")) > 0.95)

        xwin.wait_until(shows, timeout=10, message="the picture in the window")

    def window_state(self):
        """What leaving full screen must give back: the outer geometry, the
        maximized state and what the client area shows (the menu bar, the
        picture and the rows under it)."""
        p = self.program
        # The focus mark the transport bar shows belongs to an active window.
        p.activate()
        g = p.settle()
        shot = xwin.Screen.grab()
        return (g.outer, g.extents, g.maximized), (
            shot.region(g.client_x, g.client_y, g.client_w, self.menu_bar_height),
            shot.region(g.client_x, g.client_y, g.client_w, g.client_h))

    @staticmethod
    def alike(before, after):
        """The same menu bar, and a client area the same but for what the
        playing file moves: the seek bar's thumb and the position's text,
        well under 2 % of it."""
        if before[0] != after[0] or len(before[1]) != len(after[1]):
            return False
        differ = sum(1 for a, b in zip(before[1], after[1])
                     if any(abs(x - y) > 40 for x, y in zip(a, b)))
        return differ <= len(before[1]) * 0.02

    def enter(self, key):
        p = self.program
        p.key(key)
        xwin.wait_until(lambda: full_screen(p.wid), timeout=10, message="full screen")

        def covers():
            g = p.geometry()
            return (g.client_x, g.client_y, g.client_w, g.client_h) == (0, 0, SCREEN_W, SCREEN_H)

        xwin.wait_until(covers, timeout=10, message="the window to cover the screen")
        self.wait_picture_fills_height()

    def wait_picture_fills_height(self):
        """The picture alone, its full height, its proportions kept, black on
        both sides; no menu bar above it and no rows below."""
        seen = {}

        def right():
            shot = xwin.Screen.grab()
            seen.update(
                black_left=shot.share(0, 0, LEFT - 10, SCREEN_H, is_black),
                black_right=shot.share(LEFT + PICTURE_W + 10, 0, LEFT - 10, SCREEN_H, is_black),
                red_top=shot.share(LEFT + 10, 0, PICTURE_W // 2 - 20, 10, colour_test("red")),
                red=shot.share(LEFT + 10, 10, PICTURE_W // 2 - 20, 520, colour_test("red")),
                green=shot.share(LEFT + PICTURE_W // 2 + 10, 10, PICTURE_W // 2 - 20, 520,
                                 colour_test("green")),
                blue=shot.share(LEFT + 10, 550, PICTURE_W // 2 - 20, 520, colour_test("blue")),
                white_bottom=shot.share(LEFT + PICTURE_W // 2 + 10, SCREEN_H - 10,
                                        PICTURE_W // 2 - 20, 10, colour_test("white")))
            return all(v > 0.97 for v in seen.values())

        try:
            xwin.wait_until(right, timeout=10, message="the picture over the whole height")
        except AssertionError as e:
            xwin.Screen.grab(save_as=xwin.artifact(f"fullscreen-failure-{self.wm()}.png"))
            raise AssertionError(f"{e}: {seen}") from None

    def leave(self, before):
        p = self.program
        p.key("Escape")
        xwin.wait_until(lambda: not full_screen(p.wid), timeout=10,
                        message="full screen to end")
        want_geometry, want_rows = before
        seen = []

        def back():
            seen[:] = [self.window_state()]
            geometry, rows = seen[0]
            return geometry == want_geometry and self.alike(want_rows, rows)

        try:
            xwin.wait_until(back, timeout=10, message="the window as it was")
        except AssertionError:
            xwin.Screen.grab(save_as=xwin.artifact(f"fullscreen-left-{self.wm()}.png"))
            raise AssertionError(f"the window came back as {seen[0][0]}, not {want_geometry}; "
                                 f"its pixels alike: {self.alike(want_rows, seen[0][1])}")

    @staticmethod
    def wm():
        return os.environ.get("VIDORA_XSESSION_WM", "openbox")

    def test_f_fills_the_screen_with_the_picture_and_escape_gives_the_window_back(self):
        before = self.window_state()
        xwin.Screen.grab(save_as=xwin.artifact(f"fullscreen-before-{self.wm()}.png"))
        self.assertFalse(before[0][2])
        self.enter("f")
        xwin.Screen.grab(save_as=xwin.artifact(f"fullscreen-{self.wm()}.png"))
        self.leave(before)

    def test_f11_from_the_maximized_window_and_back_to_it(self):
        p = self.program
        x0, y0 = p.client_origin()
        p.click(x0 + 160, y0 + 120)  # the panel's click maximizes
        xwin.wait_until(lambda: p.geometry().maximized, timeout=10, message="the maximize")
        before = self.window_state()
        self.assertTrue(before[0][2])
        self.enter("F11")
        # A click on the full-screen picture is not the maximize toggle's:
        # the window underneath stays maximized.
        p.click(SCREEN_W // 2, SCREEN_H // 2)
        time.sleep(0.5)
        self.assertTrue(full_screen(p.wid))
        self.leave(before)
        # F11 toggles as well.
        self.enter("F11")
        p.key("F11")
        xwin.wait_until(lambda: not full_screen(p.wid), timeout=10, message="F11 to leave")
        xwin.wait_until(lambda: p.geometry().maximized, timeout=10, message="maximized again")

    def test_the_pointer_hides_when_the_mouse_rests_and_shows_when_it_moves(self):
        p = self.program
        self.enter("f")
        # Two moves: the pointer may already stand at the second point, where
        # a move alone would make no motion.
        xwin.run("xdotool", "mousemove", str(SCREEN_W // 4), str(SCREEN_H // 4))
        # Taken before the move: the program sees it after this, so what is
        # measured from here is never shorter than the rest it waited.
        moved = time.monotonic()
        xwin.run("xdotool", "mousemove", str(SCREEN_W // 2), str(SCREEN_H // 2))
        visible = self.pointer.visible()
        if time.monotonic() - moved < 1.5:
            self.assertTrue(visible, "hidden before the mouse had rested")
        xwin.wait_until(lambda: not self.pointer.visible(), timeout=10,
                        message="the pointer to hide")
        rested = time.monotonic() - moved
        print(f"\npointer hidden {rested:.2f} s after the move ({self.wm()})")
        self.assertGreaterEqual(rested, 2.0)
        xwin.run("xdotool", "mousemove", str(SCREEN_W // 3), str(SCREEN_H // 3))
        xwin.wait_until(self.pointer.visible, timeout=5, message="the pointer to show again")
        xwin.wait_until(lambda: not self.pointer.visible(), timeout=10,
                        message="the pointer to hide again")
        # Leaving shows it for good.
        p.key("Escape")
        xwin.wait_until(lambda: not full_screen(p.wid), timeout=10, message="full screen to end")
        xwin.wait_until(self.pointer.visible, timeout=5, message="the pointer after leaving")
        time.sleep(2.5)
        self.assertTrue(self.pointer.visible())


if __name__ == "__main__":
    xwin.main()
