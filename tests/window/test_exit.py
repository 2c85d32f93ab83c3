"""The program ends at once when it is closed while a file plays: from the
window manager's close, or SIGTERM, to the end of the process, and nothing
it started is left behind; a child that a library forks inside the program
and that outlives it does not hold the end either. The figures are printed; the bound is far above
them, so that a busy machine passes and an end that takes seconds fails."""

import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
import unittest

import xwin

RUNS = 3
# What the program takes is tens of milliseconds; seconds are the fault.
BOUND = 1.0


def descendants(pid):
    """The processes below `pid` now, by their parent links."""
    parents = {child: parent for child, (parent, _, _) in xwin.process_table().items()}
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        children = [p for p, pp in parents.items() if pp == parent]
        found += children
        todo += children
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class ExitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-exit-")
        cls.clip = xwin.make_clip(os.path.join(cls.dir, "long.avi"), 20)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def playing(self, env=None):
        """The program with the clip playing: its sound stream is there."""
        before = xwin.sound_streams()
        p = xwin.Program([self.clip], title=self.clip + "- Vidora multimedia", env=env)
        self.addCleanup(p.close)
        xwin.wait_until(lambda: xwin.sound_streams() > before, timeout=10,
                        message="the clip's sound to play")
        # A moment of playing, as a user closes a film that runs.
        time.sleep(0.5)
        return p

    def end(self, p, close, aim):
        """Closes `p` with `close`, after `aim` made ready for it, and returns
        the seconds until it ended."""
        aim(p)
        below = descendants(p.proc.pid)
        start = time.monotonic()
        close(p)
        try:
            p.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end") from None
        took = time.monotonic() - start
        left = [pid for pid in below if alive(pid)]
        self.assertEqual(left, [], "processes the program started outlived it")
        return took, p.proc.returncode

    def measure(self, name, close, status, aim=lambda p: None):
        times = []
        for _ in range(RUNS):
            p = self.playing()
            took, code = self.end(p, close, aim)
            self.assertEqual(code, status)
            times.append(took)
        print(f"\n{name} to the end of the process, a file playing: "
              f"median {statistics.median(times) * 1000:.0f} ms, "
              f"longest {max(times) * 1000:.0f} ms", flush=True)
        self.assertLess(max(times), BOUND, f"{name}: {[round(t, 3) for t in times]} s")

    def test_the_window_managers_close(self):
        def aim(p):
            # The title bar's close button: the pointer is put there first,
            # so that the time is the click's alone.
            x, y, w, _ = p.geometry().outer
            xwin.run("xdotool", "mousemove", str(x + w - 9), str(y + 9))
            time.sleep(0.1)

        self.measure("the close button", lambda p: xwin.run("xdotool", "click", "1"), 0, aim)

    def test_a_child_forked_inside_the_program_does_not_hold_its_end(self):
        # The child outlives the program by design; what matters is that the
        # program ends all the same.
        library = os.environ.get("VIDORA_STRAY_CHILD")
        if not library:
            self.skipTest("VIDORA_STRAY_CHILD names no library")
        p = self.playing(dict(LD_PRELOAD=library))
        # The library forks 2 s after the start.
        xwin.wait_until(lambda: len(descendants(p.proc.pid)) >= 2, timeout=10,
                        message="the forked child")
        below = descendants(p.proc.pid)
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in below if alive(pid)])
        start = time.monotonic()
        p.proc.send_signal(signal.SIGTERM)
        try:
            p.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end") from None
        took = time.monotonic() - start
        print(f"\nSIGTERM to the end with a forked child still running: {took * 1000:.0f} ms",
              flush=True)
        self.assertLess(took, BOUND)

    def test_sigterm(self):
        self.measure("SIGTERM", lambda p: p.proc.send_signal(signal.SIGTERM),
                     128 + signal.SIGTERM)


if __name__ == "__main__":
    xwin.main()
