"""Watching and listening to a player from outside its process, as a user
does: the sound from a null sink's monitor of a sound server of our own, with
the arrival time of every chunk, and a small region of the screen read back
from the X server a few hundred times a second. The clips carry marks that
both can be found by: a white flash and a beep on every whole second, a low
tone under the beeps so that silence means silence, and a grey level that
changes with every frame, so that a picture that stands still is seen as such.

Shared by the perception tests and the benchmark. Standard library only:
Xlib is reached through ctypes."""

import ctypes
import ctypes.util
import os
import re
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
import soundserver  # noqa: E402

FPS = 25
FRAME = 1.0 / FPS
FLASH_FRAMES = 3
BEEP_SECONDS = 0.05
RATE = 16000  # the rate the monitor is read at
SINK = "perception"

# Levels of the picture's grey (video range): frame n shows
# GREY_BASE + (n * GREY_STEP) % GREY_SPAN, so that two frames in a row always
# differ by a clear step; the flash is white; the last frame is red, so that the
# end of a file can be told apart from a picture that stands still.
GREY_BASE = 50
GREY_STEP = 29
GREY_SPAN = 140


def make_clip(path, seconds, tint=128):
    """A 320 x 240 MJPEG AVI with PCM sound and the marks above. `tint` (the
    blue difference of the grey) tells clips apart."""
    frames = int(seconds * FPS)
    last = frames - 1
    flash = f"lt(mod(N,{FPS}),{FLASH_FRAMES})"
    lum = f"if(gte(N,{last}),82,if({flash},225,{GREY_BASE}+mod(N*{GREY_STEP},{GREY_SPAN})))"
    # The flash's frames differ in their blue a little, so that they do not
    # stand still either.
    cb = f"if(gte(N,{last}),90,if({flash},120+8*mod(N,{FPS}),{tint}))"
    cr = f"if(gte(N,{last}),240,128)"
    video = (f"color=c=black:s=320x240:r={FPS}:d={seconds},format=yuv420p,"
             f"geq=lum='{lum}':cb='{cb}':cr='{cr}'")
    sound = (f"aevalsrc='0.1*sin(2*PI*220*t)+0.5*lt(mod(t,1),{BEEP_SECONDS})*sin(2*PI*1000*t)'"
             f":s=44100:d={seconds}")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", video, "-f", "lavfi", "-i", sound,
                    "-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p",
                    "-c:a", "pcm_s16le", "-shortest", path], check=True)
    return path


# ---- the sound ---------------------------------------------------------------


class SoundServer(soundserver.SoundServer):
    """The tests' sound server with the null sink the listener reads."""

    def __init__(self, kind="pulseaudio"):
        super().__init__(kind, sink=SINK)


class Listener:
    """Reads the null sink's monitor as 16-bit mono with a 5 ms latency and
    notes when each chunk arrives. `server` gives the client environment;
    `sink` names its null sink."""

    def __init__(self, server, sink=SINK):
        self.chunks = []  # (arrival, bytes)
        self.proc = subprocess.Popen(
            ["parec", f"--device={sink}.monitor", "--latency-msec=5", "--format=s16le",
             f"--rate={RATE}", "--channels=1", "--raw"],
            env=server.client_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        # The monitor runs all the time: the first chunk shows that it is
        # read. What comes at first is what the server held before, all at
        # once; the steady flow begins a little later.
        deadline = time.monotonic() + 10
        while not self.chunks:
            if time.monotonic() > deadline:
                raise RuntimeError("no data from the sound monitor")
            time.sleep(0.01)
        self.steady = time.monotonic() + 0.3
        time.sleep(0.4)

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            data = os.read(fd, 4096)
            if not data:
                return
            self.chunks.append((time.monotonic(), data))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.thread.join(timeout=5)

    def samples(self):
        """(times, values): every sample with the time it was played. The
        monitor delivers at the sink's steady rate, so a sample's time is its
        index over the rate plus an offset; the offset is the least delay seen
        in the chunks around it, since a chunk can only arrive late."""
        raw = bytearray()
        ends = []
        for arrival, data in self.chunks:
            raw += data
            ends.append((arrival, len(raw) // 2))
        values = memoryview(bytes(raw[:len(raw) // 2 * 2])).cast("h")
        late = float("inf")
        offsets = [arrival - end / RATE if arrival >= self.steady else late
                   for arrival, end in ends]
        times = [0.0] * len(values)
        start = 0
        lo = 0
        for k, (arrival, end) in enumerate(ends):
            while ends[lo][0] < arrival - 1.0:
                lo += 1
            hi = k
            while hi + 1 < len(ends) and ends[hi + 1][0] <= arrival + 1.0:
                hi += 1
            offset = min(offsets[lo:hi + 1])
            if offset == late:
                offset = min(offsets)
            for i in range(start, end):
                times[i] = offset + i / RATE
            start = end
        return times, [v / 32768.0 for v in values]


class Sound:
    """What was heard: when there was sound, silence and the beeps."""

    WINDOW = 0.010

    def __init__(self, times, values):
        self.times = times
        self.values = values
        n = int(self.WINDOW * RATE)
        # Windows of 10 ms: the tone alone has an RMS of 0.07, silence 0.
        self.windows = []  # (start time, rms)
        for i in range(0, len(values) - n + 1, n):
            block = values[i:i + n]
            self.windows.append((times[i], (sum(v * v for v in block) / n) ** 0.5))

    def first_sound(self, after):
        for t, rms in self.windows:
            if t >= after and rms > 0.03:
                return t
        return None

    def silences(self, start, end, shortest=0.02):
        """Runs of silence between `start` and `end`: (from, to)."""
        found = []
        begin = None
        for t, rms in self.windows:
            if t < start or t > end:
                continue
            if rms < 0.015:
                begin = t if begin is None else begin
            elif begin is not None:
                if t - begin >= shortest:
                    found.append((begin, t))
                begin = None
        if begin is not None and end - begin >= shortest:
            found.append((begin, end))
        return found

    def beeps(self, after=0.0):
        """Onsets of the beeps: the first sample louder than the tone can be
        after half a second without one."""
        onsets = []
        last = None
        for t, v in zip(self.times, self.values):
            if t >= after and abs(v) > 0.25:
                if last is None or t - last > 0.5:
                    onsets.append(t)
                last = t
        return onsets


# ---- the picture -------------------------------------------------------------


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


_xlib = None
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)


def _x11():
    global _xlib
    if _xlib is None:
        lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # Xlib's own handler ends the process on any error; a region the
        # server cannot read (a window moving off the screen) only loses
        # that sample instead.
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
        lib.XSetErrorHandler(_ignore_errors)
        _xlib = lib
    return _xlib


Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class Watcher:
    """Reads a few pixels in the middle of the picture from the X server at
    `rate` Hz or faster, and now and then a second region (the status text),
    each with the time it was read."""

    def __init__(self, spot, status=None, rate=250, status_every=8):
        self.spot = spot  # x, y, w, h on the screen
        self.status = status
        self.period = 1.0 / rate
        self.status_every = status_every
        self.samples = []  # (time, (r, g, b))
        self.statuses = []  # (time, bytes)
        self.running = True
        self.error = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def move(self, spot):
        self.spot = spot

    @staticmethod
    def _grab(lib, display, root, region):
        x, y, w, h = region
        img = lib.XGetImage(display, root, x, y, w, h, ALL_PLANES, Z_PIXMAP)
        if not img:
            return None
        im = img.contents
        data = ctypes.string_at(im.data, im.bytes_per_line * h)
        bpl = im.bytes_per_line
        lib.XFree(im.data)
        lib.XFree(img)
        return data, bpl, w, h

    def _run(self):
        try:
            lib = _x11()
            display = lib.XOpenDisplay(os.environ["DISPLAY"].encode())
            if not display:
                raise RuntimeError("cannot open the display")
            root = lib.XDefaultRootWindow(display)
            n = 0
            next_at = time.monotonic()
            while self.running:
                got = self._grab(lib, display, root, self.spot)
                t = time.monotonic()
                if got:
                    data, bpl, w, h = got
                    b = g = r = 0
                    for row in range(h):
                        line = data[row * bpl:row * bpl + 4 * w]
                        b += sum(line[0::4])
                        g += sum(line[1::4])
                        r += sum(line[2::4])
                    count = w * h
                    self.samples.append((t, (r / count, g / count, b / count)))
                if self.status and n % self.status_every == 0:
                    got = self._grab(lib, display, root, self.status)
                    if got:
                        self.statuses.append((time.monotonic(), got[0]))
                n += 1
                next_at += self.period
                delay = next_at - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                else:
                    next_at = time.monotonic()
            lib.XCloseDisplay(display)
        except Exception as e:  # reported by stop()
            self.error = e

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        if self.error:
            raise self.error
        return Picture(self.samples)


def kind(rgb):
    """What a sampled colour shows: 'black' (no picture), 'flash', 'end' (the
    last frame) or 'grey' (an ordinary frame)."""
    r, g, b = rgb
    if max(rgb) < 24:
        return "black"
    if min(rgb) > 215:
        return "flash"
    if r - g > 60:
        return "end"
    return "grey"


class Picture:
    """What was seen at the sampled spot."""

    def __init__(self, samples):
        self.samples = samples

    def sample_interval(self):
        gaps = [b[0] - a[0] for a, b in zip(self.samples, self.samples[1:])]
        return statistics.median(gaps) if gaps else float("nan")

    def changes(self):
        """The times at which the picture changed: (time, colour)."""
        out = []
        last = None
        for t, rgb in self.samples:
            if last is None or max(abs(a - b) for a, b in zip(rgb, last)) > 8:
                out.append((t, rgb))
                last = rgb
        return out

    def first_shown(self, after):
        for t, rgb in self.samples:
            if t >= after and kind(rgb) != "black":
                return t
        return None

    def first_change(self, after, shown=None):
        """The first time after `after` at which the picture differs from
        what it showed at `after` (or from the first picture shown)."""
        base = None
        for t, rgb in self.samples:
            if t < after:
                continue
            if base is None:
                if shown and kind(rgb) == "black":
                    continue
                base = rgb
                continue
            if max(abs(a - b) for a, b in zip(rgb, base)) > 8:
                return t
        return None

    def flashes(self, after=0.0):
        """Onsets of the flashes: a flash seen after half a second of none.
        A flash already on the screen at `after` has no onset there."""
        onsets = []
        last = None
        for t, rgb in self.samples:
            if t < after:
                continue
            if kind(rgb) == "flash":
                if last is not None and t - last > 0.5:
                    onsets.append(t)
                last = t
            elif last is None:
                last = t - 1.0
        return onsets

    def stills(self, start, end):
        """Each time the picture stood still between `start` and `end`:
        (from, to, what it showed)."""
        # A still lasts from the first sight of a picture to the last, and one
        # sample more: a pause in the reading itself (a busy machine) then
        # shortens what is measured instead of passing for a still picture.
        step = self.sample_interval()
        out = []
        first = last = None
        for t, rgb in self.samples:
            if t < start or t > end:
                continue
            if first is not None and max(abs(a - b) for a, b in zip(rgb, first[1])) <= 8:
                last = t
                continue
            if first is not None:
                out.append((first[0], last + step, kind(first[1])))
            first, last = (t, rgb), t
        return out

    def ends(self, after=0.0):
        """The times at which a file's last frame came up."""
        return [t for t, rgb in self.changes() if t >= after and kind(rgb) == "end"]


def offsets(flashes, beeps):
    """Flash minus beep for every beep that has a flash within a third of a
    second."""
    out = []
    for b in beeps:
        near = [f for f in flashes if abs(f - b) < 0.34]
        if near:
            out.append(min(near, key=lambda f: abs(f - b)) - b)
    return out


def median(values):
    values = [v for v in values if v is not None and v == v]
    return statistics.median(values) if values else float("nan")


# ---- windows -----------------------------------------------------------------


def find_window(width, height, exclude=()):
    """Screen position of a mapped window of exactly this size (the peer's
    picture window), or None."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                         text=True).stdout
    for m in re.finditer(r"^\s*(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)",
                         out, re.M):
        wid = int(m.group(1), 16)
        if (int(m.group(2)), int(m.group(3))) == (width, height) and wid not in exclude:
            info = subprocess.run(["xwininfo", "-id", m.group(1)], capture_output=True,
                                  text=True).stdout
            if "IsViewable" in info:
                return int(m.group(4)), int(m.group(5))
    return None


def spot_at(x, y, size=8):
    """A small square centred on (x, y)."""
    return x - size // 2, y - size // 2, size, size


PEERS = {
    "gst-play": ["gst-play-1.0", "--no-interactive", "-q", "--videosink=ximagesink"],
    "mpv": ["mpv", "--no-config", "--vo=x11", "--ao=pulse", "--really-quiet"],
}


class PeerRun:
    """A peer player (gst-play-1.0 with ximagesink unless told) on `paths`,
    watched and listened to from its launch until the first file has ended."""

    def __init__(self, server, paths, seconds, size=(320, 240), peer="gst-play"):
        self.listener = Listener(server)
        env = server.client_env()
        # Somewhere on the screen until the window appears.
        watcher = Watcher((0, 0, 8, 8))
        self.launch = time.monotonic()
        proc = subprocess.Popen(PEERS[peer] + list(paths),
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.peak_rss_mb = float("nan")
        try:
            where = None
            deadline = time.monotonic() + 20
            while where is None and time.monotonic() < deadline:
                where = find_window(*size)
                if where is None:
                    time.sleep(0.005)
            if where is None:
                raise RuntimeError(f"{peer}'s window did not appear")
            # The window manager moves a new window into place just after it
            # is mapped.
            while time.monotonic() < deadline:
                again = find_window(*size)
                if again == where:
                    break
                where = again or where
            watcher.move(spot_at(where[0] + size[0] // 2, where[1] + size[1] // 2))
            moved_at = time.monotonic()
            # Until a little after the first file's last frame.
            end = self.launch + seconds + 8
            while time.monotonic() < end and proc.poll() is None:
                time.sleep(0.05)
                ended = [t for t, rgb in watcher.samples[-40:] if kind(rgb) == "end"]
                if ended:
                    end = min(end, ended[0] + 0.3)
            self.peak_rss_mb = peak_rss_mb(proc.pid)
        finally:
            if proc.poll() is None:
                proc.terminate()
            proc.wait()
            self.picture = watcher.stop()
            self.listener.stop()
        self.sound = Sound(*self.listener.samples())
        # Only the samples taken at the picture's spot count.
        self.picture = Picture([s for s in self.picture.samples if s[0] > moved_at])
        self.first_sound = self.sound.first_sound(self.launch) - self.launch
        shown = self.picture.first_shown(self.launch)
        self.first_picture = shown - self.launch if shown else float("nan")
        moving = self.picture.first_change(self.launch, shown=True)
        self.first_moving = moving - self.launch if moving else float("nan")
        ends = self.picture.ends(self.launch)
        self.first_end = ends[0] if ends else None
        stop = self.first_end or time.monotonic()
        stills = self.picture.stills(moving or self.launch, stop)
        self.longest_still = max((b - a for a, b, _ in stills), default=float("nan"))
        self.offsets = offsets(self.picture.flashes(self.launch), self.sound.beeps(self.launch))
        self.offset = median(self.offsets)


# ---- the program -------------------------------------------------------------

# Where the status row's mode text lies in the client area of a window laid
# out for a 320 x 240 picture, and the picture's middle.
STATUS = (0, 295, 190, 20)
PICTURE_MIDDLE = (160, 120)


def tint_of(rgb):
    """Which clip a grey frame comes from: its blue over its red."""
    r, _, b = rgb
    return "blue" if b - r > 30 else "grey"


class VidoraRun:
    """The program started as a user starts it, `paths[0]` opened through the
    dialog and the rest added to the playlist, then Play (Space) pressed
    after `paused` seconds, watched and listened to for `watch` seconds
    after Play. `xwin` is the window tests' driver, with its PROGRAM set."""

    def __init__(self, xwin, server, paths, watch, paused=0.0):
        program = xwin.Program(env=server.env)
        try:
            program.choose_file(paths[0], "alt+f", "o")
            xwin.wait_until(lambda: program.title() == paths[0] + "- Vidora multimedia",
                            timeout=15, message="the opened file's title")
            for path in paths[1:]:
                program.choose_file(path, "alt+p", "p", "a")
            program.settle()
            x0, y0 = program.client_origin()
            self.pid = program.proc.pid
            self.listener = Listener(server)
            watcher = Watcher(spot_at(x0 + PICTURE_MIDDLE[0], y0 + PICTURE_MIDDLE[1]),
                              status=(x0 + STATUS[0], y0 + STATUS[1], STATUS[2], STATUS[3]))
            try:
                time.sleep(max(paused, 0.3))
                program.activate()
                self.play = time.monotonic()
                xwin.run("xdotool", "key", "space")
                while time.monotonic() < self.play + watch:
                    time.sleep(0.05)
                    if not program.alive():
                        raise AssertionError("the program ended")
                self.peak_rss_mb = peak_rss_mb(self.pid)
            finally:
                self.picture = watcher.stop()
                self.statuses = watcher.statuses
                self.listener.stop()
        finally:
            program.close()
        self.sound = Sound(*self.listener.samples())
        self._analyse()

    def _analyse(self):
        play = self.play
        pic = self.picture
        t = self.sound.first_sound(play)
        self.first_sound = t - play if t is not None else float("nan")
        self.first_sound_at = t
        t = pic.first_change(play)
        self.first_moving = t - play if t is not None else float("nan")
        self.first_moving_at = t
        # The mode text shown while playing: the one under the second mark
        # after Play, when the poll has ticked at least once.
        self.flashes = pic.flashes(play)
        self.beeps = self.sound.beeps(play)
        self.playing_text = None
        if len(self.flashes) > 1:
            mark = self.flashes[1] + 0.5
            before = [s for s in self.statuses if s[0] <= mark]
            self.playing_text = before[-1][1] if before else None
        self.playing = []  # (from, to) while the status read Playing
        begin = None
        for when, text in self.statuses:
            if text == self.playing_text:
                begin = when if begin is None else begin
            elif begin is not None:
                self.playing.append((begin, when))
                begin = None
        if begin is not None:
            self.playing.append((begin, self.statuses[-1][0]))
        # A file's end: from its last frame to the next file's first.
        changes = pic.changes()
        self.gaps = []  # (from, to)
        for (t0, rgb), (t1, _) in zip(changes, changes[1:]):
            if kind(rgb) == "end":
                self.gaps.append((t0, t1))
        # Which clip played, in order, from the tint of the ordinary frames.
        self.order = []
        for _, rgb in changes:
            if kind(rgb) == "grey":
                name = tint_of(rgb)
                if not self.order or self.order[-1] != name:
                    self.order.append(name)
        self.offsets = offsets(self.flashes, self.beeps)
        self.offset = median(self.offsets)

    def in_gap(self, a, b, slack=0.0):
        return any(a < g1 + slack and b > g0 - slack for g0, g1 in self.gaps)

    def stills_while_playing(self):
        """Stills after the first change while the status read Playing, the
        gaps at a file's end left out: (from, length)."""
        start = self.first_moving_at or self.play
        out = []
        for a, b, k in self.picture.stills(start, float("inf")):
            if k == "end" or self.in_gap(a, b):
                continue
            if any(p0 <= a and b <= p1 for p0, p1 in self.playing):
                out.append((a, b - a))
        return out

    def silences_while_playing(self):
        """Silences after the first sound while the status read Playing,
        the gaps at a file's end left out (their sound ends with the file)."""
        if self.first_sound_at is None:
            return []
        out = []
        for p0, p1 in self.playing:
            for a, b in self.sound.silences(max(p0, self.first_sound_at), p1):
                # The sound of a file ends a little before its last frame
                # comes up and begins with the next file's first picture.
                if not self.in_gap(a, b, slack=0.2):
                    out.append((a, b - a))
        return out


def peak_rss_mb(pid):
    """The process's peak resident memory so far, from the kernel."""
    try:
        with open(f"/proc/{pid}/status") as f:
            m = re.search(r"VmHWM:\s+(\d+) kB", f.read())
        return int(m.group(1)) / 1024.0 if m else float("nan")
    except OSError:
        return float("nan")
