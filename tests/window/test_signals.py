"""SIGTERM and SIGINT end the program as closing its window does: the event
loop quits, and the run's temporary folder (Qt's dialog history) goes with
it."""

import os
import shutil
import signal
import tempfile
import unittest

import xwin


def runs_folders(tmp):
    # Qt also leaves its stand-in for a missing XDG_RUNTIME_DIR there.
    return [n for n in os.listdir(tmp) if n.startswith("vidora-")]


class SignalTest(unittest.TestCase):
    def test_the_runs_folder_goes_with_the_run_on_sigterm_and_sigint(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                tmp = tempfile.mkdtemp(prefix="vidora-tmp-")
                self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
                p = xwin.Program(env=dict(TMPDIR=tmp))
                self.addCleanup(p.close)
                made = runs_folders(tmp)
                self.assertEqual(len(made), 1, made)
                p.proc.send_signal(sig)
                self.assertEqual(p.wait_exit(), 128 + sig)
                self.assertEqual(runs_folders(tmp), [], "the run's folder stayed")

    def test_a_signal_under_an_open_box_quits_too(self):
        tmp = tempfile.mkdtemp(prefix="vidora-tmp-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        p = xwin.Program(env=dict(TMPDIR=tmp))
        self.addCleanup(p.close)
        self.assertEqual(len(runs_folders(tmp)), 1)
        p.key("alt+h", "a")  # About
        xwin.wait_until(lambda: xwin.windows("vidora", p.proc.pid), timeout=10,
                        message="the About box")
        p.proc.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait_exit(), 128 + signal.SIGTERM)
        self.assertEqual(runs_folders(tmp), [])


if __name__ == "__main__":
    xwin.main()
