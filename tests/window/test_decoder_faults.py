"""A decoding process that dies, writes garbage or stops answering, seen from
the window: the file fails as any file that fails does (Stopped with the
playlist kept during play, the error box for an open), the window lives on,
the faulty process is gone, reaped, and takes nothing of the window's with
it, and the next file plays with a decoder of its own.

The stand-ins named by VIDORA_GARBAGE_DECODER and VIDORA_HANGING_DECODER
(tests/decoder) take the decoder's place through VIDORA_DECODER; each hands a
file whose name begins with "real-" on to the real decoder."""

import os
import shutil
import signal
import tempfile
import time
import unittest

import xwin
from xwin import colour_test

# The window laid out for a 320 x 240 picture with the playlist shown: the
# transport bar's buttons 28 apart, the status row under it with the mode
# text at its left, the playlist under that (xwin.Program.playlist_rows).
BUTTON_Y = 280
PLAY, STOP, NEXT = 0, 2, 3
STATUS_TOP = 295
MODE = (0, 190)
DECODER = "vidora-decoder"
# Generous, for a machine whose every core is busy: what the program does
# within a tick or two, and what its decoder's answer bound (10 s) and the
# open's preroll wait (up to 30 s) allow.
SOON = 15
ANSWER_BOUND = 30
# Next in a list whose entry has failed moves on as any Next does: within a
# tick, and the next file's open. Waiting out seeks that a dead decoder can
# never finish (5 s each) is what the bound is there to catch.
NEXT_BOUND = 10


def children(pid):
    """{child pid: (name, state)} of the processes whose parent is `pid`."""
    return {child: (name, state) for child, (parent, name, state) in xwin.process_table().items()
            if parent == pid}


def decoders(pid):
    """The live decoding processes of the window's process `pid`."""
    return [c for c, (name, state) in children(pid).items() if name == DECODER and state != "Z"]


def zombies(pid):
    return {c: name for c, (name, state) in children(pid).items() if state == "Z"}


def descriptors(pid):
    """What the process `pid` holds open, one entry per descriptor."""
    held = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            held.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return held


def threads(pid):
    """The names of the threads of the process `pid`."""
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


class DecoderFaultTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-decoder-faults-")
        # Long enough to be playing still when its decoder is killed.
        cls.first = xwin.make_clip(os.path.join(cls.dir, "first.avi"), 30, ("red",) * 4)
        cls.second = xwin.make_clip(os.path.join(cls.dir, "second.avi"), 30, ("blue",) * 4)
        cls.real = os.path.join(cls.dir, "real-second.avi")
        shutil.copy(cls.second, cls.real)
        bare = xwin.Program()
        cls.menu_bar_height = bare.menu_bar_height
        bare.close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def start(self, args=(), env=None):
        title = args[0] + "- Vidora multimedia" if args else "Vidora"
        self.program = xwin.Program(list(args), env=env, title=title,
                                    menu_bar_height=self.menu_bar_height)
        self.addCleanup(self.program.close)
        return self.program

    # What the window shows.

    def shot(self, name):
        return xwin.Screen.grab(save_as=xwin.artifact(f"decoder-faults-{name}.png"))

    def mode(self, shot=None):
        """The status row's mode text, as pixels."""
        x0, y0 = self.program.client_origin()
        return (shot or xwin.Screen.grab()).region(x0 + MODE[0], y0 + STATUS_TOP, MODE[1], 20)

    def wait_mode(self, pixels, message, timeout=SOON):
        xwin.wait_until(lambda: self.mode() == pixels, timeout=timeout, interval=0.2,
                        message=message)

    def rows(self):
        return self.program.playlist_rows(3)

    def press(self, button):
        x0, y0 = self.program.client_origin()
        self.program.click(x0 + 14 + 28 * button, y0 + BUTTON_Y)

    def shows(self, colour):
        x0, y0 = self.program.client_origin()
        return xwin.Screen.grab().share(x0 + 20, y0 + 20, 100, 100, colour_test(colour)) > 0.99

    def boxes(self):
        return xwin.windows("vidora", self.program.proc.pid)

    def plays(self, path, colour):
        """The title names `path`, its picture shows and the position moves."""
        p = self.program
        xwin.wait_until(lambda: p.title() == path + "- Vidora multimedia", timeout=SOON,
                        message=f"the title of {path}")
        xwin.wait_until(lambda: self.shows(colour), timeout=SOON, message=f"{colour} picture")
        p.wait_position_moves(timeout=SOON)

    def wait_gone(self, pid, gone):
        """Waits until none of the processes `gone` is a child of the window's
        process `pid`, dead or alive, and no child of it is a zombie."""
        xwin.wait_until(lambda: not (set(gone) & set(children(pid))) and not zombies(pid),
                        timeout=SOON, interval=0.2,
                        message=f"{sorted(gone)} reaped, no zombie: children {children(pid)}")

    def wait_back_to(self, pid, fds, names):
        """Waits until the window's process `pid` holds no more descriptors
        and threads than `fds` and `names` it held before."""
        def back():
            return len(descriptors(pid)) <= len(fds) and len(threads(pid)) <= len(names)
        try:
            xwin.wait_until(back, timeout=SOON, interval=0.2, message="the window's own again")
        except AssertionError:
            now_fds, now_names = descriptors(pid), threads(pid)
            extra = sorted(set(now_fds) - set(fds)) or sorted(now_fds)
            raise AssertionError(
                f"descriptors {len(fds)} -> {len(now_fds)} ({extra}); "
                f"threads {len(names)} -> {len(now_names)} "
                f"({sorted(now_names)} against {sorted(names)})") from None

    # The cases.

    def test_a_decoder_killed_mid_play_stops_the_entry_and_the_next_one_plays(self):
        for sig in (signal.SIGKILL, signal.SIGSEGV):
            with self.subTest(signal=sig.name):
                try:
                    self.killed_mid_play(sig)
                except AssertionError as e:
                    self.shot(f"{sig.name}-failed")
                    raise AssertionError(f"{e}\n\nthe program said:\n{self.program.output()}"
                                         ) from None
                finally:
                    self.program.close()

    def killed_mid_play(self, sig):
        # Started with both: the first opened and played, the second added.
        p = self.start([self.first, self.second])
        pid = p.proc.pid
        p.key("alt+p", "p", "v")  # Play > Playlist > View
        xwin.wait_until(lambda: p.geometry().outer_size == (320, 470),
                        message="the window to grow by the playlist area")
        p.settle()
        self.plays(self.first, "red")
        self.assertEqual(self.rows(), ["selected", "entry", "empty"])
        playing = self.mode()
        # What the row reads once the entry is stopped, from the Stop button.
        self.press(STOP)
        xwin.wait_until(lambda: self.mode() != playing, timeout=SOON, interval=0.2,
                        message="the row to read Stopped")
        stopped = self.mode()
        self.press(PLAY)
        self.wait_mode(playing, "the row to read Playing again")
        p.wait_position_moves(timeout=SOON)
        self.shot(f"{sig.name}-before")
        [decoder] = xwin.wait_until(lambda: decoders(pid), message="the decoding process")
        fds, names = descriptors(pid), threads(pid)

        killed = time.monotonic()
        os.kill(decoder, sig)
        self.wait_mode(stopped, f"the row to read Stopped after {sig.name}")
        print(f"{sig.name}: Stopped {time.monotonic() - killed:.1f} s after the kill; "
              f"{len(fds)} descriptors and {len(names)} threads while playing", flush=True)
        self.shot(f"{sig.name}-stopped")
        self.wait_gone(pid, [decoder])
        # It failed, it did not end: the list stays on it, the row says so
        # tick after tick, and nothing is boxed, as for any failure in play.
        time.sleep(2.5)
        self.assertTrue(p.alive())
        self.assertEqual(self.boxes(), [], "a box for a failure in play")
        self.assertEqual(self.mode(), stopped)
        self.assertEqual(p.title(), self.first + "- Vidora multimedia")
        self.assertEqual(self.rows(), ["selected", "entry", "empty"])
        self.assertEqual(decoders(pid), [])

        # Play on the failed entry starts a new decoder, and the entry plays
        # on as from any stop.
        pressed = time.monotonic()
        self.press(PLAY)
        self.wait_mode(playing, f"the row to read Playing after Play following {sig.name}")
        p.wait_position_moves(timeout=SOON)
        replayed = time.monotonic() - pressed
        print(f"{sig.name}: Play on the failed entry played {replayed:.1f} s after the press",
              flush=True)
        again = decoders(pid)
        self.assertEqual(len(again), 1, again)
        self.assertNotEqual(again[0], decoder)
        self.assertEqual(self.boxes(), [])
        self.assertLess(replayed, NEXT_BOUND, "Play kept the window waiting")
        decoder = again[0]

        pressed = time.monotonic()
        self.press(NEXT)
        # Waited for longer than it may take, so that the rest is seen too.
        xwin.wait_until(lambda: p.title() == self.second + "- Vidora multimedia",
                        timeout=3 * NEXT_BOUND, message="Next to open the second entry")
        moved = time.monotonic() - pressed
        print(f"{sig.name}: Next opened the second entry {moved:.1f} s after the press",
              flush=True)
        self.plays(self.second, "blue")
        self.assertEqual(self.rows(), ["entry", "selected", "empty"])
        self.assertEqual(self.boxes(), [])
        now = decoders(pid)
        self.assertEqual(len(now), 1, now)
        self.assertNotEqual(now[0], decoder)
        self.wait_back_to(pid, fds, names)
        self.assertEqual(zombies(pid), {})
        self.shot(f"{sig.name}-next")
        self.assertLess(moved, NEXT_BOUND, "Next kept the window waiting")

    def test_a_decoder_that_writes_garbage_fails_the_open_and_the_window_goes_on(self):
        self.stand_in_fails_the_open(os.environ["VIDORA_GARBAGE_DECODER"], "garbage")

    def test_a_decoder_that_stops_answering_fails_the_open_within_its_bound(self):
        self.stand_in_fails_the_open(os.environ["VIDORA_HANGING_DECODER"], "hanging")

    def stand_in_fails_the_open(self, stand_in, name):
        self.assertTrue(os.access(stand_in, os.X_OK), stand_in)
        p = self.start(env={"VIDORA_DECODER": stand_in})
        pid = p.proc.pid
        size = p.settle().outer_size
        # Twice: what the first failure leaves is what the window holds from
        # then on; the second must leave nothing more.
        for attempt in range(2):
            self.fail_the_open(name, attempt)
            self.assertTrue(p.alive())
            self.assertEqual(p.title(), "Vidora")
            self.assertEqual(p.settle().outer_size, size)
            if attempt == 0:
                fds, names = descriptors(pid), threads(pid)
            else:
                self.wait_back_to(pid, fds, names)

        # The window answers, and the next open gets a decoder that works.
        p.choose_file(self.real, "alt+f", "o")
        xwin.wait_until(lambda: p.title() == self.real + "- Vidora multimedia", timeout=SOON,
                        message="the good clip's title")
        self.press(PLAY)
        self.plays(self.real, "blue")
        self.assertEqual(self.boxes(), [])
        self.assertEqual(len(decoders(pid)), 1)
        self.shot(f"{name}-next")
        p.close()

    def fail_the_open(self, name, attempt):
        """Opens the first clip through the stand-in: the box comes within
        the bound, the failure is told once, the stand-in is reaped."""
        p = self.program
        pid = p.proc.pid
        # Every decoder seen while the window waits for the open: the one
        # started for it, or the one started ahead of the first file.
        helpers = {c for c, (child, _) in children(pid).items() if child == "vidora-cleanup"}
        started = set()

        def boxed():
            started.update(set(children(pid)) - helpers)
            return self.boxes()

        p.choose_file(self.first, "alt+f", "o")
        opened = time.monotonic()
        box = xwin.wait_until(boxed, timeout=ANSWER_BOUND, interval=0.1,
                              message="the error box")[0]
        print(f"{name}: the box {time.monotonic() - opened:.1f} s after the open", flush=True)
        self.shot(f"{name}-box-{attempt}")
        # The failure's one line, as for a file that cannot be opened; a
        # stand-in that never ran would fail the start instead.
        said = [line for line in p.output().splitlines()
                if line.startswith(f"vidora: {self.first}: cannot open: ")]
        self.assertEqual(len(said), attempt + 1, p.output())
        self.assertNotIn("could not be started", said[-1])
        if name == "hanging":
            self.assertTrue(started, "the hung decoder was never seen")
        p.close_window(box, "vidora")
        self.wait_gone(pid, started)

if __name__ == "__main__":
    xwin.main()
