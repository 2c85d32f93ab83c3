"""How the desktop knows the program: its window's class is the one the
desktop entry names, its icon comes from the icon theme with the program's
own as the fallback, and with an X server at hand it runs there even under a
Wayland desktop."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import xwin

ICON = "org.vidora.Vidora.svg"


def desktop_entry():
    """The desktop entry as the build made it, key by key."""
    path = os.path.join(os.path.dirname(xwin.PROGRAM), "app", "org.vidora.Vidora.desktop")
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def icon_colours(wid):
    """The colours that stand out in each size of the window's icon: "blue"
    for the program's own icon, "red" for the one the tests install."""
    out = xwin.run("xprop", "-notype", "-id", str(wid), "32c", "_NET_WM_ICON", check=False)
    if "=" not in out:
        return set()
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    colours = set()
    i = 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        for argb in values[i + 2:i + 2 + w * h]:
            r, g, b = (argb >> 16) & 255, (argb >> 8) & 255, argb & 255
            if r > 200 and g < 60 and b < 60:
                colours.add("red")
            if b > 200 and r < 120:
                colours.add("blue")
        i += 2 + w * h
    return colours


class IdentityTest(unittest.TestCase):
    def start(self, **env):
        p = xwin.Program(env=env)
        self.addCleanup(p.close)
        return p

    def test_the_window_class_is_the_entrys_startup_class(self):
        entry = desktop_entry()
        self.assertEqual(entry.get("StartupNotify"), "true")
        p = self.start()
        wm_class = xwin.run("xprop", "-id", str(p.wid), "WM_CLASS")
        names = re.findall(r'"([^"]*)"', wm_class)
        self.assertEqual(names[-1], entry.get("StartupWMClass"), wm_class)

    def test_the_icon_comes_from_the_theme_and_else_from_the_program(self):
        p = self.start(XDG_DATA_DIRS="/nonexistent")
        self.assertEqual(icon_colours(p.wid), {"blue"}, "not the program's own icon")
        # Its own icon is pictures: an SVG one would keep Qt's SVG icon
        # engine mapped in the process from then on.
        with open(f"/proc/{p.proc.pid}/maps") as f:
            self.assertNotIn("libqsvgicon", f.read(), "the own icon was drawn from an SVG")
        p.close()

        themed = tempfile.mkdtemp(prefix="vidora-icons-")
        self.addCleanup(shutil.rmtree, themed, ignore_errors=True)
        apps = os.path.join(themed, "icons", "hicolor", "scalable", "apps")
        os.makedirs(apps)
        with open(os.path.join(xwin.ROOT, "app", "data", ICON)) as f:
            svg = f.read()
        self.assertIn("#4aa3ff", svg)
        with open(os.path.join(apps, ICON), "w") as f:
            f.write(svg.replace("#4aa3ff", "#ff0000"))
        p = self.start(XDG_DATA_DIRS=themed + ":/usr/share")
        self.assertEqual(icon_colours(p.wid), {"red"}, "not the theme's icon")


@unittest.skipUnless(shutil.which("weston"), "weston is not installed")
class WaylandDesktopTest(unittest.TestCase):
    """A Wayland desktop beside the X server: a headless compositor of the
    test's own, announced as the session's."""

    def setUp(self):
        self.runtime = tempfile.mkdtemp(prefix="vidora-wayland-")
        self.addCleanup(shutil.rmtree, self.runtime, ignore_errors=True)
        os.chmod(self.runtime, 0o700)
        self.log = open(os.path.join(self.runtime, "weston.log"), "w")
        self.addCleanup(self.log.close)
        self.weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=wayland-vidora", "--idle-time=0"],
            env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime), stdout=self.log,
            stderr=subprocess.STDOUT)
        self.addCleanup(self.stop_weston)
        xwin.wait_until(lambda: os.path.exists(os.path.join(self.runtime, "wayland-vidora")),
                        timeout=15, message="the compositor's socket")

    def stop_weston(self):
        self.weston.terminate()
        try:
            self.weston.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.weston.kill()
            self.weston.wait()

    def test_with_an_x_server_at_hand_the_window_is_on_x(self):
        # Qt alone would take the Wayland session; the window would then
        # never appear on the X display.
        p = xwin.Program(env=dict(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY="wayland-vidora",
                                  XDG_SESSION_TYPE="wayland", QT_QPA_PLATFORM=""))
        self.addCleanup(p.close)
        self.assertEqual(p.geometry().outer_size, (197, 130))


if __name__ == "__main__":
    xwin.main()
