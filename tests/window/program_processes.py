"""The program's processes seen from outside: the window's process and the
decoding process it starts for each open file (its child named
"vidora-decoder"), the one it keeps ready for the next file (named
"vidora-spare" until it is given one), their memory, their CPU time and the
libraries mapped in them. The window tests and the benchmark read them the
same way."""

import os
import re
import time

import xwin

DECODER_COMM = "vidora-decoder"
SPARE_COMM = "vidora-spare"

# What demuxes and decodes. First what is mapped while a single process plays
# the benchmark's clips (H.264 with AAC or MP3 in MP4, MJPEG with PCM in AVI,
# MPEG-2 with MP2 in program and transport streams, H.264 with AAC in a
# transport stream, WAV): GStreamer's demuxer, parser and decoder plugins, the
# libraries under them, libav's own and the codec libraries libav brings.
# Then the plugins and codec libraries that other common files bring in their
# place. The window's side still needs what plays raw pictures and sound:
# playbin and its source bin, the converters, the deinterlacer, the volume,
# the video and sound sinks and the libraries under them, so none of that is
# here. Nor are libsndfile's codecs (FLAC, Vorbis, Opus, Ogg, mpg123, LAME):
# the PulseAudio client library links it, so the sound sink maps them in the
# window's process whatever it plays; nor libjpeg, which Qt's JPEG image
# plugin maps there.
DECODER_LIBRARIES = (
    # Mapped while the benchmark's clips play.
    "libgstlibav", "libgstisomp4", "libgstavi", "libgstjpeg", "libgstmpegpsdemux",
    "libgstmpegtsdemux", "libgstvideoparsersbad", "libgstaudioparsers", "libgstwavparse",
    "libgstcodecparsers", "libgstmpegts", "libgstriff", "libgstrtp",
    "libavcodec", "libavformat", "libavfilter", "libavutil", "libswresample", "libswscale",
    "libpostproc", "libdav1d", "libvpx", "libx264", "libx265", "libaom", "libSvtAv1Enc",
    "librav1e", "libxvidcore", "libzvbi", "libopenjp2", "libcodec2", "libgsm",
    # What other files bring in their place.
    "libgstmatroska", "libgstid3demux", "libgstmpg123", "libgstmpeg2dec", "libgstde265",
    "libgstdav1d", "libgstvpx", "libgstogg", "libgstvorbis", "libgstopus", "libgsttheora",
    "libgstflv", "libgstasf", "libmpeg2", "libde265", "libtheora",
)
_LIBRARY = re.compile(r"^(" + "|".join(re.escape(n) for n in DECODER_LIBRARIES) +
                      r")(?:-[0-9.]+)?\.so")


def children(pid):
    """The pids of `pid`'s child processes."""
    found = set()
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found.update(int(c) for c in f.read().split())
    except OSError:
        pass
    return sorted(found)


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def decoder_of(pid):
    """The decoding process of the window's process `pid`, or None: none
    while no file is open, and none in a program that decodes in its own
    process."""
    found = [c for c in children(pid) if comm(c) == DECODER_COMM]
    return found[0] if found else None


def spares_of(pid):
    """The decoding processes the window's process `pid` keeps ready for a
    next file."""
    return [c for c in children(pid) if comm(c) == SPARE_COMM]


def memory_kib(pid):
    """(PSS, RSS) of `pid` in KiB from its smaps_rollup, or None once it has
    gone. PSS shares each page among the processes that map it, so the PSS
    of two processes adds up to what they take together; their RSS counts
    the libraries and memory they share twice."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            text = f.read()
    except OSError:
        return None
    pss = re.search(r"^Pss:\s+(\d+) kB", text, re.M)
    rss = re.search(r"^Rss:\s+(\d+) kB", text, re.M)
    if not (pss and rss):
        return None
    return int(pss.group(1)), int(rss.group(1))


def rss_kib(pid):
    """The resident memory of `pid` now (VmRSS), in KiB, or None."""
    try:
        with open(f"/proc/{pid}/status") as f:
            m = re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M)
    except OSError:
        return None
    return int(m.group(1)) if m else None


def cpu_seconds(pid):
    """User and system CPU of `pid` so far, all its threads, or None. In
    clock ticks: coarser than what wait4 reports at the reap."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def decoder_libraries(pid):
    """The demuxer and decoder libraries mapped in `pid`, by file name."""
    found = set()
    try:
        with open(f"/proc/{pid}/maps") as f:
            for line in f:
                parts = line.split(maxsplit=5)
                if len(parts) == 6:
                    name = os.path.basename(parts[5].strip())
                    if _LIBRARY.match(name):
                        found.add(name)
    except OSError:
        pass
    return sorted(found)


def window_pixels_kib(pid):
    """What `pid` holds resident of the shared memory the X server made for
    it, in KiB: where the toolkit keeps its windows' pixels (their backing
    stores) to hand them to the server without a copy."""
    total = 0
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    parts = line.split(maxsplit=5)
                    name = parts[5].strip() if len(parts) == 6 else ""
                elif line.startswith("Rss:") and name and name.startswith("/memfd:xorg"):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


class Sampler:
    """Follows a window's process and the decoding processes it starts, one
    reading at a time: the peak PSS and RSS of each and of all together
    (taken at the same reading; "both" counts the decoder kept ready for the
    next file too), and each decoder's last CPU reading."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = {"both": (0, 0), "window": (0, 0), "decoder": (0, 0)}
        self.decoders = {}  # pid -> last CPU seconds read

    def sample(self):
        window = memory_kib(self.pid)
        if window is None:
            return
        decoder = decoder_of(self.pid)
        dec = memory_kib(decoder) if decoder else None
        if decoder:
            cpu = cpu_seconds(decoder)
            if cpu is not None:
                self.decoders[decoder] = cpu
        both = (window[0] + (dec or (0, 0))[0], window[1] + (dec or (0, 0))[1])
        for spare in spares_of(self.pid):
            kept = memory_kib(spare)
            cpu = cpu_seconds(spare)
            if kept:
                both = (both[0] + kept[0], both[1] + kept[1])
            if cpu is not None:
                self.decoders[spare] = cpu
        for key, value in (("both", both), ("window", window), ("decoder", dec)):
            if value:
                self.peak[key] = tuple(max(a, b) for a, b in zip(self.peak[key], value))

    def peak_mb(self, key):
        """(PSS, RSS) in MB at their peaks: both together, the window's or
        the decoder's; the decoder's is (0, 0) where none was seen."""
        return tuple(v / 1024.0 for v in self.peak[key])

    def decoder_cpu(self):
        """CPU seconds of the decoders seen, as last read while they lived."""
        return sum(self.decoders.values())


def settled_memory_kib(pid, timeout=15.0):
    """(PSS, RSS) of `pid` once its resident memory has stopped moving: four
    readings a quarter of a second apart within 512 KiB of each other, or
    the last reading after `timeout`. Threads that end and memory given
    back after a close take a moment; a reading right after would count
    them."""
    readings = []
    deadline = time.monotonic() + timeout
    while True:
        now = memory_kib(pid)
        if now is None:
            raise AssertionError(f"process {pid} has gone")
        readings = (readings + [now])[-4:]
        rss = [r[1] for r in readings]
        if len(readings) == 4 and max(rss) - min(rss) <= 512 or time.monotonic() > deadline:
            return now
        time.sleep(0.25)


def played_and_closed(program, path, seconds):
    """Opens `path` in `program` (an xwin.Program) through its dialog, plays
    it for `seconds` with its sound heard at the session's sound server,
    closes it with File > Close file and waits until its sound stream and
    its decoding process are gone. Returns what the window's process holds
    then: PSS and RSS in KiB, once settled, the decoder libraries mapped in
    it, and whether a decoding process was seen while the file played."""
    pid = program.proc.pid
    before = xwin.sound_streams()
    program.open_file(path)
    program.key("space")
    xwin.wait_until(lambda: xwin.sound_streams() > before, timeout=15,
                    message=f"the sound of {os.path.basename(path)}")
    seen = False
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen = seen or decoder_of(pid) is not None
        time.sleep(0.1)
    program.key("alt+f", "c")
    xwin.wait_until(lambda: xwin.sound_streams() <= before and decoder_of(pid) is None,
                    timeout=15, message="the sound stream and the decoding process to end "
                    "after Close file")
    pss, rss = settled_memory_kib(pid)
    return {"pss_kib": pss, "rss_kib": rss, "libraries": decoder_libraries(pid),
            "decoder_seen": seen}
