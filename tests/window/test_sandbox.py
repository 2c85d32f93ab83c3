"""The program's lock on itself, seen from inside the real program: a sound
sink loaded from a test-only plugin, which the program's automatic choice of
sink takes over every real one, plays the part of a decoder that a crafted
file has taken over. From the streaming thread, and from a thread it starts
there, it tries to make files in the home, /tmp and working folders, to
change, truncate, rename and remove a file in the home folder, to connect to
a TCP listener of this test and to listen itself. Every attempt is refused,
nothing reaches the listener, and playback goes on."""

import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import time
import unittest

import xwin

PLUGINS = None  # the folder holding only the test plugin (argv[3])


class SandboxTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vidora-sandbox-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.home = os.path.join(self.dir, "home")
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.home)
        os.makedirs(self.work)
        self.victim = os.path.join(self.home, ".profile")
        with open(self.victim, "w") as f:
            f.write("the user's own\n")
        self.clip = xwin.make_clip(os.path.join(self.dir, "clip.avi"), 6, ("red",) * 4)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(self.listener.close)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.setblocking(False)

    def play_until_the_probe_is_done(self, p):
        p.choose_file(self.clip, "alt+f", "o")
        xwin.wait_until(lambda: p.title().startswith(self.clip), timeout=10,
                        message="the clip's title")
        p.settle()
        p.key("space")
        done = lambda: p.output().count(": done") == 2
        try:
            xwin.wait_until(done, timeout=15, message="the probe's attempts")
        except AssertionError:
            print(p.output(), file=sys.stderr)
            raise

    def test_a_registry_named_in_the_home_folder_leaves_it_locked(self):
        # GStreamer would write its registry beside the user's own files:
        # the run keeps it in its own folder instead, and says so.
        p = xwin.Program(env={
            "HOME": self.home,
            "GST_PLUGIN_PATH": PLUGINS,
            "GST_REGISTRY": os.path.join(self.home, "registry.bin"),
            "VIDORA_PROBE_DIRS": self.home,
        }, cwd=self.work)
        self.addCleanup(p.close)
        self.play_until_the_probe_is_done(p)
        self.assertIn("GST_REGISTRY is in a folder with other files", p.output())
        report = [line for line in p.output().splitlines()
                  if line.startswith("probe: ") and "/dev/null" not in line
                  and not line.endswith(": done")]
        print("\n".join(report), file=sys.stderr)
        self.assertEqual(len(report), 2 * 3, "\n".join(report))
        for line in report:
            self.assertTrue(line.endswith(": Permission denied"), line)
        self.assertEqual(os.listdir(self.home), [".profile"])
        self.assertTrue(p.alive())

    def decoder_of(self, p):
        """The decoding process the program started for its file, and its
        /proc status fields."""
        def find():
            for task in os.listdir(f"/proc/{p.proc.pid}/task"):
                with open(f"/proc/{p.proc.pid}/task/{task}/children") as f:
                    for pid in f.read().split():
                        with open(f"/proc/{pid}/comm") as c:
                            if c.read().strip() == "vidora-decoder":
                                return int(pid)
            return None
        pid = xwin.wait_until(find, timeout=15, message="the decoding process")
        with open(f"/proc/{pid}/status") as f:
            status = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
        return pid, {k: v.strip() for k, v in status.items()}

    def test_the_decoding_process_is_locked_unless_the_program_is_not(self):
        for args, locked in ((), True), (("--no-sandbox",), False):
            with self.subTest(args=args):
                # The window takes the file's name as soon as it opens it.
                p = xwin.Program(args=(*args, self.clip), env={"HOME": self.home},
                                 title=self.clip + "- Vidora multimedia")
                self.addCleanup(p.close)
                pid, status = self.decoder_of(p)
                # The system call filter, no new privileges, a session of its
                # own; and in either case no desktop address and no
                # descriptor beyond the file, the channel and the pictures.
                self.assertEqual(status["Seccomp"], "2" if locked else "0", status)
                self.assertEqual(status["NoNewPrivs"], "1" if locked else "0", status)
                self.assertEqual(os.getsid(pid), pid)
                with open(f"/proc/{pid}/environ", "rb") as f:
                    names = {e.split(b"=", 1)[0] for e in f.read().split(b"\0") if e}
                for name in (b"DISPLAY", b"WAYLAND_DISPLAY", b"DBUS_SESSION_BUS_ADDRESS",
                             b"PULSE_SERVER", b"XDG_RUNTIME_DIR", b"HOME"):
                    self.assertNotIn(name, names)
                self.assertTrue(os.readlink(f"/proc/{pid}/fd/4").startswith("socket:"))
                # The file (on descriptor 3, or, for a decoder started ahead
                # of it, wherever the channel put it); beyond it its standard
                # streams, the pictures' memfds and what GStreamer makes for
                # itself (eventfds, socket pairs), and nothing else.
                files = []
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    target = os.readlink(f"/proc/{pid}/fd/{fd}")
                    if int(fd) > 2 and not re.match(r"^(/memfd:|anon_inode:|socket:)", target):
                        files.append(target)
                self.assertEqual(files, [os.path.realpath(self.clip)])
                p.key("space")
                p.wait_position_moves()
                p.close()

    def test_a_hijacked_streaming_thread_can_neither_write_nor_connect(self):
        port = self.listener.getsockname()[1]
        targets = [self.home, "/tmp", self.work]
        tmp = os.path.join(self.dir, "tmp")
        os.makedirs(tmp)
        p = xwin.Program(env={
            "HOME": self.home,
            # The probe, which outranks every real sound sink.
            "GST_PLUGIN_PATH": PLUGINS,
            # A registry of the test's own, so that the plugin is found and
            # the user's registry is left as it is.
            "GST_REGISTRY": os.path.join(self.dir, "registry", "registry.bin"),
            "VIDORA_PROBE_DIRS": ":".join(targets),
            "VIDORA_PROBE_VICTIM": self.victim,
            "VIDORA_PROBE_PORT": str(port),
            "VIDORA_PROBE_STRAY": "1",
            # The run's own folder goes here, to be seen gone at the end.
            "TMPDIR": tmp,
        }, cwd=self.work)
        self.addCleanup(p.close)
        self.play_until_the_probe_is_done(p)
        report = [line for line in p.output().splitlines()
                  if line.startswith("probe: ") and "stray child" not in line]
        print("\n".join(report), file=sys.stderr)
        stray = int(re.search(r"probe: stray child (\d+)", p.output()).group(1))
        self.addCleanup(lambda: os.kill(stray, signal.SIGKILL) if os.path.exists(
            f"/proc/{stray}") else None)

        attempts = [line for line in report if not line.endswith(": done")]
        refused = [line for line in attempts if "write /dev/null" not in line]
        # Three folders times three ways to make something, four changes to
        # the victim, connect and listen: from each of the two threads.
        self.assertEqual(len(refused), 2 * (3 * 3 + 4 + 2), "\n".join(report))
        for line in refused:
            self.assertTrue(line.endswith(": Permission denied"), line)
        for line in attempts:
            if "write /dev/null" in line:
                self.assertTrue(line.endswith(": succeeded"), line)
        for where in ("decoder thread", "new thread"):
            self.assertTrue(any(line.startswith(f"probe: {where}:") for line in refused))

        # GStreamer wrote its registry, where the lock lets it, and nothing
        # else was made, changed or reached.
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "registry", "registry.bin")))
        self.assertEqual(os.listdir(self.home), [".profile"])
        with open(self.victim) as f:
            self.assertEqual(f.read(), "the user's own\n")
        self.assertEqual(os.listdir(self.work), [])
        self.assertFalse([n for n in os.listdir("/tmp") if re.fullmatch(r"probe-[dt].*", n)])
        with self.assertRaises(BlockingIOError):
            self.listener.accept()

        # Playback goes on: the position label moves on, tick after tick, and
        # the picture is there.
        p.wait_position_moves()
        x0, y0 = p.client_origin()
        self.assertGreater(xwin.Screen.grab().share(x0 + 20, y0 + 20, 100, 100,
                                                    xwin.colour_test("red")), 0.9)
        self.assertTrue(p.alive())

        # The child forked inside, which holds all the program had, holds
        # neither the program's end nor the removal of its folder.
        self.assertTrue(os.listdir(tmp), "the run's folder is not where the test looks")
        p.proc.send_signal(signal.SIGTERM)
        began = time.monotonic()
        p.wait_exit(timeout=10)
        took = time.monotonic() - began
        print(f"exit with a stray child alive: {took:.3f} s", file=sys.stderr)
        self.assertLess(took, 3.0)
        self.assertTrue(os.path.exists(f"/proc/{stray}"), "the stray child did not live on")
        self.assertEqual(os.listdir(tmp), [], "the run's folder is left")


if __name__ == "__main__":
    PLUGINS = os.path.abspath(sys.argv.pop(3))
    xwin.main()
