"""The decoder kept ready for the next file, seen from outside the real
program: once a file shows with another after it in the playlist, a child
named "vidora-spare" waits beside its decoder; the playlist moving on hands
it the next entry (the same process, named "vidora-decoder" from then on)
and another is started; one that has died is never handed out, and the
entry plays all the same. The last entry has none beside it, until the open
dialog shows; and the program ends it and reaps it, leaving nothing
behind."""

import ctypes
import os
import shutil
import signal
import tempfile
import time
import unittest

import program_processes as processes
import xwin

# Generous, for a machine whose every core is busy.
SOON = 15
TITLE = "- Vidora multimedia"


def become_subreaper():
    """A child the program leaves behind comes to this process instead of
    init, where it can be seen."""
    PR_SET_CHILD_SUBREAPER = 36
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "PR_SET_CHILD_SUBREAPER")


class SpareDecoderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-spare-decoder-")
        # Long enough for the one kept ready to be there before each ends.
        cls.clips = [xwin.make_clip(os.path.join(cls.dir, f"{name}.avi"), seconds, (name,) * 4)
                     for name, seconds in (("red", 5), ("blue", 5), ("green", 30))]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def wait_spare(self, pid, other_than=()):
        def found():
            spares = [s for s in processes.spares_of(pid) if s not in other_than]
            return spares[0] if len(spares) == 1 else None
        return xwin.wait_until(found, timeout=SOON, interval=0.1,
                               message=f"a decoder kept ready: children "
                                       f"{[(c, processes.comm(c)) for c in processes.children(pid)]}")

    def wait_title(self, program, path):
        xwin.wait_until(lambda: program.title() == path + TITLE, timeout=SOON,
                        message=f"the title of {path}")

    def test_each_next_entry_takes_the_decoder_kept_ready(self):
        become_subreaper()
        first, second, third = self.clips
        p = xwin.Program(self.clips, title=first + TITLE)
        self.addCleanup(p.close)
        pid = p.proc.pid
        p.wait_position_moves(timeout=SOON)
        playing = processes.decoder_of(pid)
        self.assertIsNotNone(playing)
        spare = self.wait_spare(pid)
        self.assertNotEqual(spare, playing)

        # The end of the first moves on to the second, in the one kept ready.
        self.wait_title(p, second)
        p.wait_position_moves(timeout=SOON)
        self.assertEqual(processes.decoder_of(pid), spare)
        self.assertNotIn(playing, processes.children(pid))
        spare = self.wait_spare(pid, other_than=(spare,))

        # One that has died is not used: the third plays in a fresh one, and
        # the dead one is reaped.
        os.kill(spare, signal.SIGKILL)
        self.wait_title(p, third)
        p.wait_position_moves(timeout=SOON)
        now = processes.decoder_of(pid)
        self.assertIsNotNone(now)
        self.assertNotEqual(now, spare)
        self.assertNotIn(spare, processes.children(pid))

        # The last entry has no next one: nothing is kept ready beside it,
        # over ticks of the poll, until the open dialog shows, from which a
        # file may be opened at once.
        end = time.monotonic() + 3
        while time.monotonic() < end:
            self.assertEqual(processes.spares_of(pid), [],
                             "a decoder kept ready beside the last entry")
            time.sleep(0.1)
        p.key("alt+f", "o")
        dialog = xwin.wait_until(lambda: xwin.windows("Open", pid), timeout=SOON,
                                 message="the open dialog")[0]
        last = self.wait_spare(pid, other_than=(spare,))
        p.close_window(dialog, "Open", "Escape")

        # The program's end ends both and reaps them: nothing is left for
        # this process, their subreaper, to find.
        p.close()
        for gone in (now, last):
            self.assertFalse(os.path.exists(f"/proc/{gone}"),
                             f"{gone} ({processes.comm(gone)}) outlived the program")
        left = [c for c in processes.children(os.getpid())
                if processes.comm(c) in (processes.DECODER_COMM, processes.SPARE_COMM)]
        self.assertEqual(left, [])


if __name__ == "__main__":
    xwin.main()
