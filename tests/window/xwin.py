"""Driving the real program on an X display: a session of its own for each
test file, synthetic input through xdotool, geometry as the window manager reports
it, and screenshots read as pixels. Standard library only."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
XSESSION = os.path.join(ROOT, "scripts", "xsession")

sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from processes import end_process, process_table  # noqa: E402, F401 (the tests' one way to end a process)

# Set by main() from the command line.
PROGRAM = None
ARTIFACTS = None

_session_pids = []


def start_session():
    """Starts Xvfb and openbox for this test file alone. A display that is
    already set is the user's (or another test's): synthetic input there
    would type into the user's windows, so it is never used."""
    # Nor the user's Wayland desktop: the program goes where the session is.
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        os.environ.pop(name, None)
    out = subprocess.run([XSESSION], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r'export (\w+)="?([^"]*)"?$', line.strip())
        if m:
            os.environ[m.group(1)] = m.group(2)
    _session_pids.extend(os.environ.get("VIDORA_XSESSION_PIDS", "").split())


def stop_session():
    if _session_pids:
        subprocess.run([XSESSION, "--stop"], check=False)
        _session_pids.clear()


def run(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, text=True).stdout


def wait_until(what, timeout=5.0, interval=0.05, message="condition"):
    """Polls `what` until it returns a true value; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = what()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {message}")
        time.sleep(interval)


def windows(name=None, pid=None):
    """Visible windows, optionally by exact name and by owning process."""
    args = ["xdotool", "search", "--onlyvisible"]
    if pid is not None:
        args += ["--pid", str(pid)]
    args += ["--name", f"^{re.escape(name)}$" if name else "."]
    found = [int(w) for w in run(*args, check=False).split()]
    # Only the windows the window manager manages: the program's native child
    # windows (the panel's picture window and its neighbours) carry the
    # application's name as well.
    managed = set(managed_windows())
    # xdotool matches names without regard to case.
    return [w for w in found if w in managed and (name is None or window_name(w) == name)]


def managed_windows():
    out = run("xprop", "-root", "_NET_CLIENT_LIST", check=False)
    return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", out)]


def window_name(wid):
    return run("xdotool", "getwindowname", str(wid), check=False).rstrip("\n")


class Geometry:
    """A client window and its frame, from the X server and the window manager."""

    def __init__(self, wid):
        info = run("xwininfo", "-id", str(wid))

        def field(label):
            return int(re.search(rf"{label}:\s+(-?\d+)", info).group(1))

        self.client_x = field("Absolute upper-left X")
        self.client_y = field("Absolute upper-left Y")
        self.client_w = field("Width")
        self.client_h = field("Height")
        ext = run("xprop", "-id", str(wid), "_NET_FRAME_EXTENTS")
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", ext)
        # left, right, top, bottom
        self.extents = tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)
        l, r, t, b = self.extents
        self.outer = (self.client_x - l, self.client_y - t,
                      self.client_w + l + r, self.client_h + t + b)
        state = run("xprop", "-id", str(wid), "_NET_WM_STATE")
        self.maximized = ("_NET_WM_STATE_MAXIMIZED_VERT" in state and
                          "_NET_WM_STATE_MAXIMIZED_HORZ" in state)
        # The frame window the manager put the client into, as a cross-check.
        tree = run("xwininfo", "-id", str(wid), "-tree")
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1)
        pinfo = run("xwininfo", "-id", parent)
        self.frame_size = (int(re.search(r"Width:\s+(\d+)", pinfo).group(1)),
                           int(re.search(r"Height:\s+(\d+)", pinfo).group(1)))

    @property
    def outer_size(self):
        return self.outer[2], self.outer[3]

    def __repr__(self):
        return f"Geometry(outer={self.outer}, extents={self.extents}, max={self.maximized})"


class Screen:
    """A screenshot of the whole root window as RGB pixels."""

    def __init__(self, data, width, height):
        self.data = data
        self.width = width
        self.height = height

    @classmethod
    def grab(cls, save_as=None):
        ppm = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"],
                             check=True, capture_output=True).stdout
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
        width, height = int(m.group(1)), int(m.group(2))
        if int(m.group(3)) != 255:
            raise AssertionError("screenshot is not 8 bits per channel")
        shot = cls(ppm[m.end():], width, height)
        if save_as:
            os.makedirs(os.path.dirname(save_as), exist_ok=True)
            subprocess.run(["convert", "ppm:-", save_as], input=ppm, check=True)
        return shot

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def region(self, x, y, w, h):
        return [self.pixel(px, py) for py in range(y, y + h) for px in range(x, x + w)]

    def share(self, x, y, w, h, test):
        """The share of the region's pixels for which `test(rgb)` holds."""
        pixels = self.region(x, y, w, h)
        return sum(1 for p in pixels if test(p)) / len(pixels) if pixels else 0.0

    def same_as(self, other, x, y, w, h):
        return self.region(x, y, w, h) == other.region(x, y, w, h)


def is_black(p):
    return max(p) <= 16


def is_white(p):
    return min(p) >= 224


def is_face(p):
    # The window's button-face grey, 0xd4d0c8.
    return abs(p[0] - 0xd4) <= 8 and abs(p[1] - 0xd0) <= 8 and abs(p[2] - 0xc8) <= 8


def is_highlight(p):
    # The selection's navy, 0x0a246a.
    return p[0] <= 40 and p[1] <= 60 and 0x50 <= p[2] <= 0x80


def is_dark(p):
    return max(p) <= 96


class MapWatch:
    """Records, from outside, every top-level window that is mapped on the
    display and the size it had at that moment (xev on the root window)."""

    def __init__(self):
        self.log = tempfile.NamedTemporaryFile(prefix="vidora-xev-", suffix=".log")
        self.proc = subprocess.Popen(["xev", "-root", "-event", "substructure"],
                                     stdout=self.log, stderr=subprocess.DEVNULL)
        # xev says nothing until an event comes: the window manager's own
        # unmapped check window is moved about until xev reports it, and
        # from then on nothing can slip past it.
        check = re.search(r"0x[0-9a-fA-F]+",
                          run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")).group(0)
        moves = iter(range(1 << 30))

        def heard():
            run("xdotool", "windowmove", check, str(-100 - next(moves) % 2), "-100", check=False)
            with open(self.log.name, errors="replace") as f:
                return f"window {int(check, 16):#x}," in f.read()

        wait_until(heard, timeout=10, interval=0.1, message="xev to listen")

    def mapped(self):
        """[(window, (width, height))] for each MapNotify, in order."""
        with open(self.log.name, errors="replace") as f:
            text = f.read()
        sizes = {}
        found = []
        for event in re.split(r"\n(?=\w+ event,)", text):
            m = re.search(r"window (0x[0-9a-f]+), \(-?\d+,-?\d+\), width (\d+), height (\d+)",
                          event)
            if event.startswith(("CreateNotify", "ConfigureNotify")) and m:
                sizes[int(m.group(1), 16)] = (int(m.group(2)), int(m.group(3)))
            elif event.startswith("MapNotify"):
                w = re.search(r"event 0x[0-9a-f]+, window (0x[0-9a-f]+)", event)
                if w:
                    wid = int(w.group(1), 16)
                    found.append((wid, sizes.get(wid)))
        return found

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.log.close()


class TopLevelWatch(MapWatch):
    """Names, as each is mapped, every top-level window on the display that is
    none of a program's own kinds: its main window (titled "Vidora" or after
    its file), its dialogs and boxes (transient for a window) and its menus
    and tooltips. A window the window manager frames is looked at through
    its client."""

    # _NET_WM_WINDOW_TYPE_... of the popups a program shows.
    POPUPS = {"MENU", "POPUP_MENU", "DROPDOWN_MENU", "TOOLTIP", "COMBO"}

    def __init__(self):
        super().__init__()
        self._frames = {}
        self._kinds = {}
        self._found = []
        self._offset = 0
        self._running = True
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._follow, daemon=True)
        self._thread.start()

    def _follow(self):
        pending = ""
        while self._running:
            with open(self.log.name, errors="replace") as f:
                f.seek(self._offset)
                pending += f.read()
                self._offset = f.tell()
            # Only whole events: each ends with a blank line.
            *events, pending = pending.split("\n\n")
            for event in events:
                self._look_at(event.strip())
            time.sleep(0.02)

    def _look_at(self, event):
        m = re.search(r"window (0x[0-9a-f]+), parent (0x[0-9a-f]+)", event)
        if event.startswith("ReparentNotify") and m:
            self._frames[int(m.group(2), 16)] = int(m.group(1), 16)
            return
        m = re.search(r"event 0x[0-9a-f]+, window (0x[0-9a-f]+), override (\w+)", event)
        if not event.startswith("MapNotify") or not m:
            return
        mapped = int(m.group(1), 16)
        client = self._frames.get(mapped, mapped)
        kind, about = self.classify(client)
        with self._lock:
            self._kinds[client] = kind
            if kind is None:
                self._found.append(f"{client:#x} {about}")

    @classmethod
    def classify(cls, wid):
        """(kind, description) of the client window `wid`; kind None for a
        window that is none of the program's own kinds."""
        out = subprocess.run(["xprop", "-id", str(wid), "WM_NAME", "WM_CLASS",
                              "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE"],
                             capture_output=True, text=True)
        if out.returncode != 0:
            return None, "gone before it could be looked at"
        about = " ".join(out.stdout.split())
        name = re.search(r'WM_NAME\([A-Z0-9_]+\) = "(.*?)"', out.stdout)
        types = set(re.findall(r"_NET_WM_WINDOW_TYPE_(\w+)", out.stdout))
        if re.search(r"WM_TRANSIENT_FOR\(WINDOW\): window id # 0x[1-9a-f]", out.stdout):
            return "dialog", about
        if types & cls.POPUPS:
            return "menu", about
        if name and (name.group(1) == "Vidora" or name.group(1).endswith("- Vidora multimedia")):
            return "main", about
        return None, about

    def foreign(self):
        """What was mapped that is none of the program's own kinds, so far."""
        with self._lock:
            return list(self._found)

    def kind_of(self, wid):
        """What the client window `wid` was taken for when it was mapped:
        "main", "dialog", "menu", None for none of these, or "unseen"."""
        with self._lock:
            return self._kinds.get(wid, "unseen")

    def close(self):
        self._running = False
        self._thread.join()
        super().close()


def frame_of(wid):
    """The window manager's frame around the client window `wid`."""
    tree = run("xwininfo", "-id", str(wid), "-tree")
    return int(re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1), 16)


class Program:
    """One run of the program under test, with its main window."""

    def __init__(self, args=(), cwd=None, env=None, title="Vidora", menu_bar_height=None):
        """Starts the program with `args` in `cwd`, its environment with
        `env` on top (a value of None unsets that variable), and waits for its
        main window titled `title`. A `menu_bar_height` already measured in
        another run spares the measuring run."""
        # Output to a file: a pipe nobody reads could fill and stall it.
        self.log = tempfile.TemporaryFile()
        # Sound goes to the session's own sound server (scripts/xsession).
        # A settings folder of the run's own shows whether anything is stored.
        self.config_home = tempfile.mkdtemp(prefix="vidora-config-")
        base = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        for name, value in (env or {}).items():
            base.pop(name, None)
            if value is not None:
                base[name] = value
        self.proc = subprocess.Popen([PROGRAM, *args], stdout=self.log, stderr=subprocess.STDOUT,
                                     env=base, cwd=cwd)
        self.wid = wait_until(lambda: (windows(title, self.proc.pid) or [None])[0],
                              timeout=15, message="the main window")
        # Shown and laid out once the frame is there and the size is final.
        wait_until(lambda: Geometry(self.wid).extents != (0, 0, 0, 0),
                   message="the window frame")
        self.settle()
        self.menu_bar_height = menu_bar_height or self.known_menu_bar_height(args)

    def known_menu_bar_height(self, args):
        """Measured in the first layout, which only a start without files is
        sure to show: a start with files takes it from a bare run (the face
        and the style are the window's own, the same in every run)."""
        if not args:
            return wait_until(self.measure_menu_bar, message="the first layout")
        bare = Program()
        bare.close()
        return bare.menu_bar_height

    def geometry(self):
        return Geometry(self.wid)

    def settle(self, quiet=0.3, timeout=5.0):
        """Waits until the outer geometry has stopped changing for `quiet` s."""
        last = None
        stable_since = time.monotonic()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            g = self.geometry()
            now = (g.outer, g.maximized)
            if now != last:
                last = now
                stable_since = time.monotonic()
            elif time.monotonic() - stable_since >= quiet:
                return g
            time.sleep(0.03)
        raise AssertionError(f"window geometry never settled: {last}")

    def measure_menu_bar(self):
        """The menu bar's height, as the window draws it: in the first layout
        the status row, black across the window, starts 50 below the menu
        bar (seek bar 5 + 25, transport bar 20). Its right part is measured,
        where "Ready" is not; the transport bar's glyphs are far narrower."""
        g = self.geometry()
        shot = Screen.grab()
        # A window manager with thicker side frames leaves a narrower client.
        width = min(100, g.client_w - 90)
        for y in range(g.client_y, g.client_y + g.client_h):
            if shot.share(g.client_x + 90, y, width, 1, is_black) > 0.98:
                height = y - g.client_y - 50
                return height if height > 0 else None
        return None

    # The list box under the status row of the window laid out for a
    # 320 x 240 picture with the playlist shown: rows 13 high inside a
    # 1-pixel frame.
    LIST_TOP = 316
    LIST_ROW = 13

    def playlist_rows(self, count):
        """For each of the shown playlist's first `count` rows: "selected",
        "entry" or "empty"."""
        shot = Screen.grab()
        x0, y0 = self.client_origin()
        found = []
        for index in range(count):
            # The row's own pixels only: the descenders of the row above (a
            # "y" in a temporary folder's name) reach into its first line.
            pixels = shot.region(x0 + 2, y0 + self.LIST_TOP + index * self.LIST_ROW + 2, 200,
                                 self.LIST_ROW - 3)
            if sum(1 for p in pixels if is_highlight(p)) > len(pixels) / 2:
                found.append("selected")
            elif any(is_dark(p) for p in pixels):
                found.append("entry")
            else:
                found.append("empty")
        return found

    def client_origin(self):
        """Screen position of the client area's (0, 0): below the menu bar."""
        g = self.geometry()
        return g.client_x, g.client_y + self.menu_bar_height

    def activate(self):
        run("xdotool", "windowactivate", "--sync", str(self.wid), check=False)
        run("xdotool", "windowfocus", "--sync", str(self.wid), check=False)

    def key(self, *keys):
        self.activate()
        run("xdotool", "key", "--delay", "60", *keys)

    def click(self, x, y, button=1):
        # No --sync: it waits for a motion that never comes when the pointer
        # already stands there.
        run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.05)
        run("xdotool", "click", str(button))

    def choose_file(self, path, *menu_keys):
        """Opens the file dialog with `menu_keys`, types `path` into its name
        field and confirms with Enter, as a user would."""
        self.key(*menu_keys)
        self.fill_open_dialog(path)

    def open_file(self, path, timeout=15):
        """File > Open file with `path`, until the title names it."""
        self.choose_file(path, "alt+f", "o")
        wait_until(lambda: self.title() == path + "- Vidora multimedia", timeout=timeout,
                   message=f"the title of {path}")

    def close_window(self, wid, name, key="Return"):
        """Closes the box or dialog `wid` titled `name` with `key` and waits
        until no window of that name is left."""
        run("xdotool", "windowactivate", "--sync", str(wid), check=False)
        run("xdotool", "key", key)
        wait_until(lambda: not windows(name, self.proc.pid),
                   message=f"'{name}' to close on {key}")

    def fill_open_dialog(self, path):
        """Types `path` into the open dialog, once it is there, and confirms."""
        dialog = wait_until(lambda: windows("Open", self.proc.pid), timeout=10,
                            message="the open dialog")[0]
        run("xdotool", "windowactivate", "--sync", str(dialog), check=False)
        # The name field takes the focus a moment after the dialog is active;
        # keys sent before that go to the folder view and pick another file.
        time.sleep(0.3)
        # The name field has the focus, holding the last name chosen.
        run("xdotool", "key", "ctrl+a")
        run("xdotool", "type", "--delay", "15", path)
        run("xdotool", "key", "Return")
        wait_until(lambda: not windows("Open", self.proc.pid), timeout=10,
                   message="the open dialog to close")

    def title(self):
        return window_name(self.wid)

    def wait_position_moves(self, timeout=3):
        """Waits for the status row's position label to change twice, tick
        after tick, as it does while a file plays."""
        def position():
            # The label's place in the status row of the window's layout.
            x0, y0 = self.client_origin()
            return Screen.grab().region(x0 + 206, y0 + 295, 49, 20)
        first = position()
        second = wait_until(lambda: (lambda s: s if s != first else None)(position()),
                            timeout=timeout, message="the position to move on")
        wait_until(lambda: (lambda s: s if s != second else None)(position()),
                   timeout=timeout, message="the position to move on again")

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end")

    def output(self):
        """What the program has written to stdout and stderr so far."""
        with open(f"/proc/self/fd/{self.log.fileno()}", "rb") as f:
            return f.read().decode(errors="replace")

    def stored_files(self):
        """What the program has written to the user's settings folder."""
        return [os.path.join(d, f) for d, _, files in os.walk(self.config_home) for f in files]

    def close(self):
        if self.log.closed:
            return
        # Ended already by a fault of its own: a step that then found no
        # window would otherwise be all a failed test tells.
        crashed = self.proc.poll() in _CRASHES
        end_process(self.proc)
        shutil.rmtree(self.config_home, ignore_errors=True)
        self.log.seek(0)
        output = self.log.read().decode(errors="replace")
        self.log.close()
        if crashed:
            raise AssertionError(f"the program crashed ({signal.Signals(-self.proc.returncode).name})"
                                 f"\n\nits whole output:\n{output}")
        if found := faults(output):
            raise AssertionError("the program reported a fault:\n" + "\n".join(found) +
                                 f"\n\nits whole output:\n{output}")


# How a process ends that went wrong by itself, as Popen tells it.
_CRASHES = {-s for s in (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGILL,
                         signal.SIGFPE)}


# What the program's output must never hold: a sanitizer's report, and a
# GLib or GStreamer critical or error, each a misuse of an API that the program
# went on from as if nothing happened. Either fails the test even when the run
# went on.
_FAULT = re.compile(r"runtime error:|ERROR: AddressSanitizer|\b(?:[\w-]+-)?(?:CRITICAL|ERROR) \*\*")


def faults(output):
    """The lines of `output` that report a fault."""
    return [line for line in output.splitlines() if _FAULT.search(line)]


def sound_streams():
    """How many streams play into the session's sound server now."""
    out = subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True,
                         text=True, check=False).stdout
    return len(out.splitlines())


def make_wav(path, seconds):
    """A WAV of a steady tone: sound and no picture."""
    buffers = int(seconds * 44100 / 1024)
    subprocess.run(["gst-launch-1.0", "-q", "audiotestsrc", f"num-buffers={buffers}", "!",
                    "audioconvert", "!", "wavenc", "!", "filesink", f"location={path}"],
                   check=True, capture_output=True)
    return path


def _quadrants(frames, fps, colours, encode):
    """gst-launch-1.0's arguments for `frames` pictures of 320 x 240 in four
    solid quadrants: top left, top right, bottom left, bottom right
    (videotestsrc names), through the elements `encode`."""
    quarter = f"video/x-raw,width=160,height=120,framerate={fps}/1"
    argv = ["gst-launch-1.0", "-q",
            "compositor", "name=c", "sink_1::xpos=160", "sink_2::ypos=120",
            "sink_3::xpos=160", "sink_3::ypos=120",
            "!", f"video/x-raw,width=320,height=240,framerate={fps}/1", "!", *encode]
    for colour in colours:
        argv += ["videotestsrc", f"num-buffers={frames}", f"pattern={colour}",
                 "!", quarter, "!", "c."]
    return argv


def make_clip(path, seconds, colours=("red", "green", "blue", "white"), fps=25):
    """An AVI with sound and a 320 x 240 picture in four solid quadrants."""
    frames = round(seconds * fps)
    # 1024 samples a buffer at 44.1 kHz; the sound ends with the picture.
    sound = int(seconds * 44100 / 1024)
    argv = _quadrants(frames, fps, colours, ["jpegenc", "!", "avimux", "name=m", "!",
                                             "filesink", f"location={path}"])
    argv += ["audiotestsrc", f"num-buffers={sound}", "!", "audioconvert", "!", "m."]
    subprocess.run(argv, check=True, capture_output=True)
    return path


def make_still(path, encode, colours=("red", "green", "blue", "white")):
    """One 320 x 240 picture of four solid quadrants, through the elements
    `encode` (say ["pngenc"]) into the file `path`."""
    subprocess.run(_quadrants(1, 25, colours, [*encode, "!", "filesink", f"location={path}"]),
                   check=True, capture_output=True)
    return path


def colour_test(name):
    """Whether a pixel shows the videotestsrc colour `name`, after JPEG."""
    want = {"red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255),
            "white": (255, 255, 255)}[name]
    return lambda p: all(abs(a - b) <= 48 for a, b in zip(p, want))


def artifact(name):
    return os.path.join(ARTIFACTS, name)


def main():
    """Runs the unittest cases of the calling module:
    test.py PROGRAM ARTIFACT_DIR [unittest args]"""
    global PROGRAM, ARTIFACTS
    if len(sys.argv) < 3:
        sys.exit("usage: test.py PROGRAM ARTIFACT_DIR [unittest args]")
    PROGRAM = os.path.abspath(sys.argv[1])
    ARTIFACTS = os.path.abspath(sys.argv[2])
    argv = [sys.argv[0]] + sys.argv[3:]
    start_session()
    try:
        program = unittest.main(module="__main__", argv=argv, exit=False, verbosity=2)
    finally:
        stop_session()
    sys.exit(0 if program.result.wasSuccessful() else 1)
