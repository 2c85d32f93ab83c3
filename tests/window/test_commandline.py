"""The command line: --help, --version and an unknown option answer without a
display; files given on it are opened, added and played as the menus and a
click on Play would do it, relative names and names after "--" included; a
first file that cannot be opened is reported and nothing plays."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import xwin

TITLE = "- Vidora multimedia"


def project_version():
    with open(os.path.join(xwin.ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(vidora VERSION ([0-9.]+)", f.read()).group(1)


class WithoutDisplayTest(unittest.TestCase):
    """No X server and no Wayland compositor: the answers need neither."""

    def run_program(self, *args):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        return subprocess.run([xwin.PROGRAM, *args], capture_output=True, text=True, env=env,
                              timeout=30)

    def test_help_and_version_print_and_exit_0(self):
        for args in (["--help"], ["-h"], ["--help", "some.avi"]):
            with self.subTest(args=args):
                r = self.run_program(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith("Usage: vidora [options] [FILE...]\n"),
                                r.stdout)
                for option in ("--help", "--version", "--no-sandbox"):
                    self.assertIn(option, r.stdout)
                self.assertEqual(r.stderr, "")
        for args in (["--version"], ["-v"]):
            with self.subTest(args=args):
                r = self.run_program(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, f"Vidora {project_version()}\n")

    def test_an_unknown_option_is_one_line_and_the_usage_on_stderr_with_exit_2(self):
        for args, option in ((["--bogus"], "bogus"), (["-x", "a.avi"], "x"),
                             (["a.avi", "--no-such"], "no-such")):
            with self.subTest(args=args):
                r = self.run_program(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                lines = r.stderr.splitlines()
                self.assertEqual(lines[0], f"vidora: Unknown option '{option}'.")
                self.assertEqual(lines[1], "Usage: vidora [options] [FILE...]")


class FilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-cmdline-")
        cls.first = xwin.make_clip(os.path.join(cls.dir, "first.avi"), 2, ("red",) * 4)
        # A name that reads as an option: only "--" makes it a file.
        cls.dashed = xwin.make_clip(os.path.join(cls.dir, "-second.avi"), 2, ("blue",) * 4)
        cls.broken = os.path.join(cls.dir, "broken.avi")
        with open(cls.broken, "w") as f:
            f.write("this is text, not a clip\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def start(self, *args, title):
        p = xwin.Program(args, cwd=self.dir, title=title)
        self.addCleanup(p.close)
        return p

    def test_relative_names_open_play_and_go_on_to_a_name_after_the_double_dash(self):
        p = self.start("first.avi", "--", "-second.avi", title=self.first + TITLE)
        # Played as a click on Play plays it: the poll is on, so at the end of
        # the first clip the playlist moves on to the second.
        def shows(colour):
            x0, y0 = p.client_origin()
            return xwin.Screen.grab().share(x0, y0, 100, 100, xwin.colour_test(colour)) > 0.9

        xwin.wait_until(lambda: shows("red"), timeout=5, message="the first clip's picture")
        xwin.Screen.grab(save_as=xwin.artifact("cmdline-playing.png"))
        xwin.wait_until(lambda: p.title() == self.dashed + TITLE, timeout=10,
                        message="the advance to the second file")
        xwin.wait_until(lambda: shows("blue"), timeout=5, message="the second clip's picture")

    def test_a_first_file_that_cannot_be_opened_gives_the_box_and_nothing_plays(self):
        p = self.start(self.broken, self.first, title="Vidora")
        box = xwin.wait_until(lambda: xwin.windows("vidora", p.proc.pid), timeout=10,
                              message="the error box")[0]
        xwin.Screen.grab(save_as=xwin.artifact("cmdline-broken.png"))
        p.close_window(box, "vidora")
        before = p.settle()
        x0, y0 = p.client_origin()
        ready = xwin.Screen.grab().region(x0, y0 + 50, 190, 20)
        # Nothing to wait for when nothing happens: two poll periods, in which
        # a poll switched on would have written a mode.
        time.sleep(2.5)
        self.assertEqual(xwin.Screen.grab().region(x0, y0 + 50, 190, 20), ready,
                         "the status row changed: something plays")
        self.assertEqual(p.title(), "Vidora")
        self.assertEqual(p.geometry().outer, before.outer)


if __name__ == "__main__":
    xwin.main()
