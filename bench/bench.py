#!/usr/bin/env python3
"""Plays the same clips with Vidora and with the players a user would pick
instead, alternating them, and prints a table of medians, ratios and targets.

Started by bench/run, which installs the peers, builds vidora_bench and starts
the X display and the sound server. Settings come from the environment:
  BENCH_RUNS   runs of every player on every clip (default 3)
  BENCH_CLIPS  comma-separated clip names to limit the run to (default: all)
  BENCH_CYCLES open/close cycles for the memory growth figure (default 500)
  BENCH_PERCEPTION=0  leaves out what a user sees and hears (the real program
                      watched and listened to from outside against the peers)
"""

import ctypes
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The perception tests' helpers: the same measurement for the benchmark.
sys.path.insert(0, os.path.join(ROOT, "tests", "perception"))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
import perceive  # noqa: E402
import program_processes as processes  # noqa: E402
import xwin  # noqa: E402
import at_rest  # noqa: E402  (bench/, beside this file)

BUILD = os.environ.get("BENCH_BUILD", os.path.join(ROOT, "build-bench"))
CLIPS_DIR = os.path.join(BUILD, "bench-clips")
VIDORA = os.path.join(BUILD, "vidora_bench")
PROGRAM = os.path.join(BUILD, "vidora")  # as a user starts it
PERCEPTION = os.environ.get("BENCH_PERCEPTION", "1") != "0"
MARKED_SECONDS = 6
PROBE = os.path.join(ROOT, "bench", "mpv_probe.lua")
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
CYCLES = int(os.environ.get("BENCH_CYCLES", "500"))
# The long command line: the scale at which the files given at start are measured.
FILES = 10000
TWO_CORES = ["taskset", "-c", "0,1"]
# How often a playing player's memory is read from outside.
MEMORY_SAMPLE = 0.1

# name, file, gst-launch description or ffmpeg command (LOCATION is
# replaced), has picture
SECONDS = 20
CLIPS = [
    ("h264-720p", "h264-720p-aac.mp4",
     "videotestsrc num-buffers=600 pattern=smpte horizontal-speed=4 "
     "! video/x-raw,format=I420,width=1280,height=720,framerate=30/1 "
     "! x264enc bitrate=4000 speed-preset=faster key-int-max=30 ! h264parse ! queue "
     "! mp4mux name=m ! filesink location=LOCATION "
     "audiotestsrc num-buffers=1000 samplesperbuffer=960 "
     "! audio/x-raw,rate=48000,channels=2 ! avenc_aac bitrate=128000 ! aacparse ! queue ! m.",
     True),
    ("h264-1080p", "h264-1080p-mp3.mp4",
     "videotestsrc num-buffers=600 pattern=smpte horizontal-speed=6 "
     "! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 "
     "! x264enc bitrate=8000 speed-preset=faster key-int-max=30 ! h264parse ! queue "
     "! mp4mux name=m ! filesink location=LOCATION "
     "audiotestsrc num-buffers=1000 samplesperbuffer=960 "
     "! audio/x-raw,rate=48000,channels=2 ! lamemp3enc bitrate=192 ! mpegaudioparse ! queue ! m.",
     True),
    ("mjpeg-480p", "mjpeg-640x480.avi",
     "videotestsrc num-buffers=600 pattern=smpte horizontal-speed=3 "
     "! video/x-raw,format=I420,width=640,height=480,framerate=30/1 "
     "! jpegenc quality=85 ! queue ! avimux name=m ! filesink location=LOCATION "
     "audiotestsrc num-buffers=1000 samplesperbuffer=882 "
     "! audio/x-raw,format=S16LE,rate=44100,channels=2 ! queue ! m.",
     True),
    ("mpeg2-576p", "mpeg2-720x576.mpg",
     "videotestsrc num-buffers=500 pattern=smpte horizontal-speed=4 "
     "! video/x-raw,format=I420,width=720,height=576,framerate=25/1 "
     "! mpeg2enc format=3 bitrate=6000 ! mpegvideoparse ! queue "
     "! mpegpsmux name=m ! filesink location=LOCATION "
     "audiotestsrc num-buffers=1000 samplesperbuffer=960 "
     "! audio/x-raw,format=S16LE,rate=48000,channels=2 ! avenc_mp2 bitrate=224000 "
     "! mpegaudioparse ! queue ! m.",
     True),
    # Interlaced, as television recordings come: two fields a fiftieth of a
    # second apart in each picture, top field first, coded as interlaced.
    # gst-launch has no encoder here that codes fields, so ffmpeg makes these.
    ("mpeg2-576i", "mpeg2-720x576i.ts",
     "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=720x576:r=50 "
     "-f lavfi -i sine=f=440:r=48000 -t 20 -vf tinterlace=interleave_top,setfield=tff "
     "-c:v mpeg2video -b:v 6M -flags +ilme+ildct -top 1 -c:a mp2 -b:a 224k -ac 2 "
     "-f mpegts LOCATION",
     True),
    ("h264-1080i", "h264-1920x1080i.ts",
     "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=50 "
     "-f lavfi -i sine=f=440:r=48000 -t 20 -vf tinterlace=interleave_top,setfield=tff "
     "-c:v libx264 -preset faster -b:v 10M -flags +ilme+ildct -top 1 -c:a aac -b:a 128k "
     "-ac 2 -f mpegts LOCATION",
     True),
    ("wav", "sound.wav",
     "audiotestsrc num-buffers=1000 samplesperbuffer=882 "
     "! audio/x-raw,format=S16LE,rate=44100,channels=2 ! wavenc ! filesink location=LOCATION",
     False),
]


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def make_clips(names):
    os.makedirs(CLIPS_DIR, exist_ok=True)
    paths = {}
    for name, file, desc, _ in CLIPS:
        if name not in names:
            continue
        path = os.path.join(CLIPS_DIR, file)
        stamp = path + ".pipeline"
        if not (os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == desc):
            log(f"bench: making {file}")
            cmd = desc.replace("LOCATION", path).split()
            if cmd[0] != "ffmpeg":
                cmd = ["gst-launch-1.0", "-q", "-e"] + cmd
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
            with open(stamp, "w") as f:
                f.write(desc)
        paths[name] = path
    return paths


def xserver_cpu():
    """CPU seconds the X server has used so far: pictures put on the screen
    cost it work that no player's own figure shows."""
    pids = os.environ.get("VIDORA_XSESSION_PIDS", "").split()
    for pid in reversed(pids):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if "Xvfb" not in open(f"/proc/{pid}/cmdline").read():
                continue
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError, ValueError):
            continue
    return float("nan")


def become_subreaper():
    """Makes this process the one that orphans of the players' processes are
    handed to, instead of init, so that the CPU of a decoding process whose
    parent ended before reaping it can still be counted (reap_orphan)."""
    PR_SET_CHILD_SUBREAPER = 36
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        log("bench: no subreaper: a decoding process left behind by its parent goes uncounted")


def reap_orphan(pid, timeout=5.0):
    """CPU seconds of the process `pid` if it was left to us, from wait4 at
    its end (ended after `timeout`); None if it is not our child, that is, its
    own parent reaped it and its time is in the parent's figure already."""
    deadline = time.monotonic() + timeout
    try:
        while True:
            got, _, usage = os.wait4(pid, os.WNOHANG)
            if got == pid:
                return usage.ru_utime + usage.ru_stime
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                _, _, usage = os.wait4(pid, 0)
                return usage.ru_utime + usage.ru_stime
            time.sleep(0.02)
    except ChildProcessError:
        return None


def run(cmd, env=None, timeout=120, follow=False):
    """Runs one player; returns its output and its CPU and peak memory as
    the kernel counted them for the process and all its threads, the
    decoding processes the program starts included. With `follow`, its peak
    PSS and RSS too, read while it plays, and those of its decoding process.

    The CPU is wait4's for the player, which holds the CPU of the children
    it has reaped: the program reaps its decoding process when it closes
    the file, so the decoder's whole life is in that figure, to the
    microsecond. A decoder its parent did not reap comes to us (the
    subreaper) and is reaped and counted here. Reading both processes'
    /proc/PID/stat instead would count in clock ticks and miss what a
    decoder spends after the last reading."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    out = tempfile.TemporaryFile()
    x0 = xserver_cpu()
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                            env=full_env)
    sampler = processes.Sampler(proc.pid)
    deadline = t0 + timeout
    next_sample = t0
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid != 0:
            break
        if time.monotonic() > deadline:
            proc.kill()
            pid, status, usage = os.wait4(proc.pid, 0)
            break
        if follow and time.monotonic() >= next_sample:
            sampler.sample()
            next_sample = time.monotonic() + MEMORY_SAMPLE
        time.sleep(0.02)
    wall = time.monotonic() - t0
    cpu = usage.ru_utime + usage.ru_stime
    decoder_cpu = sampler.decoder_cpu()
    for orphan in processes.children(os.getpid()):
        if processes.comm(orphan) in (processes.DECODER_COMM, processes.SPARE_COMM):
            spent = reap_orphan(orphan)
            if spent is not None:
                log(f"bench: {os.path.basename(cmd[0])} left its decoder {orphan} unreaped; "
                    f"reaped here, {spent:.2f} s of CPU added")
                cpu += spent
                decoder_cpu += spent - sampler.decoders.get(orphan, 0)
    out.seek(0)
    text = out.read().decode(errors="replace")
    return {
        "ok": os.waitstatus_to_exitcode(status) == 0,
        "cpu": cpu,
        "decoder_cpu": decoder_cpu,
        "decoders": len(sampler.decoders),
        "rss_mb": usage.ru_maxrss / 1024.0,
        "memory": {key: sampler.peak_mb(key) for key in ("both", "window", "decoder")},
        "wall": wall,
        "xcpu": xserver_cpu() - x0,
        "text": text,
    }


def key_values(text):
    values = {}
    for line in text.splitlines():
        m = re.match(r"^([a-z_]+)=(-?[0-9.e+-]+|nan)$", line.strip())
        if m:
            values[m.group(1)] = float(m.group(2))
    return values


# ---- players ---------------------------------------------------------------

def floor_cmd(path, video):
    return ["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", "decodebin", "!",
            "fakesink", "sync=false"], {}


def gst_play_cmd(path, video):
    return ["gst-play-1.0", "--no-interactive", "-q", "--videosink=ximagesink", path], {}


def mpv_cmd(path, video, out, seek=False):
    opts = f"mpv_probe-out={out}" + (",mpv_probe-seek=yes" if seek else "")
    return ["mpv", "--no-config", "--vo=x11", "--ao=pulse",
            "--really-quiet", f"--script={PROBE}", f"--script-opts={opts}", path], {}


def ffplay_cmd(path, video):
    cmd = ["ffplay", "-autoexit", "-loglevel", "error", "-stats"]
    if not video:
        cmd.append("-nodisp")
    return cmd + [path], {}


def play(player, path, video, prefix=()):
    """One play of `path`; returns the figures of that play."""
    prefix = list(prefix)
    if player == "vidora" or player == "vidora-max":
        cmd = [VIDORA, "play", path] + (["--maximized"] if player == "vidora-max" else [])
        r = run(prefix + cmd, follow=True)
        kv = key_values(r["text"])
        # A play that stopped short of the media's end failed: its figures
        # would pass for a cheap play. A clip of a second or less must take
        # nine tenths of its length too.
        length = kv.get("length_s", float("inf"))
        r["ok"] = (r["ok"] and "play_cpu_s" in kv and
                   kv.get("play_wall_s", 0) >= max(length - 1, 0.9 * length))
        r["dropped"] = kv.get("frames_replaced", float("nan")) + kv.get("frames_late", 0)
        r["first_ms"] = kv.get("first_frame_ms", float("nan"))
        r["kv"] = kv
        return r
    if player == "mpv":
        with tempfile.NamedTemporaryFile(suffix=".txt") as f:
            cmd, env = mpv_cmd(path, video, f.name)
            r = run(prefix + cmd, env, follow=True)
            kv = key_values(open(f.name).read())
        r["dropped"] = (kv.get("frame_drop_count", float("nan")) +
                        kv.get("decoder_frame_drop_count", 0) +
                        kv.get("vo_delayed_frame_count", 0)) if video else float("nan")
        r["first_ms"] = kv.get("first_frame_ms", float("nan")) if video else float("nan")
        return r
    builders = {"floor": floor_cmd, "gst-play": gst_play_cmd, "ffplay": ffplay_cmd}
    cmd, env = builders[player](path, video)
    r = run(prefix + cmd, env, follow=True)
    r["first_ms"] = float("nan")
    r["dropped"] = float("nan")
    if player == "ffplay" and video:
        drops = re.findall(r"fd=\s*(\d+)", r["text"])
        if drops:
            r["dropped"] = float(drops[-1])
    return r


def median(values):
    values = [v for v in values if v == v]
    return statistics.median(values) if values else float("nan")


def fmt(v, digits=2):
    if v != v:
        return "—"
    return f"{v:.{digits}f}"


def main():
    become_subreaper()
    wanted = os.environ.get("BENCH_CLIPS")
    names = [c[0] for c in CLIPS if not wanted or c[0] in wanted.split(",")]
    clips = make_clips(names)
    video_of = {c[0]: c[3] for c in CLIPS}

    results = {}  # (clip, player, cores) -> list of runs
    for name in names:
        path = clips[name]
        video = video_of[name]
        players = ["floor", "gst-play", "mpv", "ffplay", "vidora"]
        if video:
            players.append("vidora-max")
        for i in range(RUNS):
            # A different order in every run, so that no player always follows
            # the same one.
            k = i % len(players)
            for player in players[k:] + players[:k]:
                r = play(player, path, video)
                if not r["ok"]:
                    log(f"bench: {player} failed on {name}:\n{r['text'][-2000:]}")
                results.setdefault((name, player, "all"), []).append(r)
                log(f"bench: {name} {player} run {i + 1}: cpu {r['cpu']:.2f} s, "
                    f"rss {r['rss_mb']:.0f} MB, PSS {r['memory']['both'][0]:.0f} MB, "
                    f"decoders {r['decoders']}, dropped {fmt(r['dropped'], 0)}")

    # Dropped frames on two cores, where the decoder has the least room.
    for name in [n for n in ("h264-720p", "h264-1080p") if n in names]:
        for i in range(RUNS):
            for player in (["vidora", "mpv"] if i % 2 == 0 else ["mpv", "vidora"]):
                r = play(player, clips[name], True, TWO_CORES)
                if not r["ok"]:
                    log(f"bench: {player} failed on {name} on 2 cores:\n{r['text'][-2000:]}")
                    r["dropped"] = float("nan")
                results.setdefault((name, player, "2"), []).append(r)
                log(f"bench: {name} {player} on 2 cores run {i + 1}: cpu {r['cpu']:.2f} s, "
                    f"rss {r['rss_mb']:.0f} MB, dropped {fmt(r['dropped'], 0)}")

    # Vidora alone: seeks (against mpv), the poll tick and open/close cycles.
    extras = {}
    seek_clip = clips.get("h264-720p") or next(iter(clips.values()))
    for i in range(RUNS):
        for player in (["vidora", "mpv"] if i % 2 == 0 else ["mpv", "vidora"]):
            if player == "vidora":
                r = run([VIDORA, "seek", seek_clip])
                kv = key_values(r["text"])
            else:
                with tempfile.NamedTemporaryFile(suffix=".txt") as f:
                    cmd, env = mpv_cmd(seek_clip, True, f.name, seek=True)
                    run(cmd, env)
                    kv = key_values(open(f.name).read())
            extras.setdefault(("seek", player), []).append(kv)
            log(f"bench: seek {player} run {i + 1}: {kv}")
    for i in range(RUNS):
        kv = key_values(run([VIDORA, "tick", seek_clip])["text"])
        extras.setdefault("tick", []).append(kv)
        log(f"bench: tick run {i + 1}: {kv}")
    # A command line of one file against one of 10,000, alternating.
    for i in range(RUNS):
        for count in ((1, FILES) if i % 2 == 0 else (FILES, 1)):
            kv = key_values(run([VIDORA, "files", seek_clip, str(count)])["text"])
            extras.setdefault(("files", count), []).append(kv)
            log(f"bench: files {count} run {i + 1}: {kv}")
    kv = key_values(run([VIDORA, "cycles", seek_clip, str(CYCLES)], timeout=60 + CYCLES)["text"])
    extras["cycles"] = kv
    log(f"bench: cycles: {kv}")
    xwin.PROGRAM = PROGRAM
    extras["exit"] = exit_times(seek_clip)
    extras["rest"] = at_rest.measure(clips, names, log)

    perceived = perception(names, clips, results) if PERCEPTION else {}
    report(names, results, extras, perceived)


def perception(names, clips, results):
    """What a user sees and hears: the real program opened through its dialog
    and played with Space, and the peers from their launch, on two marked
    clips in a playlist, watched at the picture's middle and heard through a
    sound server of its own (bench/README.md). Then the program's peak
    memory on every clip, started and played as a user does."""
    xwin.PROGRAM = PROGRAM
    marked = [perceive.make_clip(os.path.join(CLIPS_DIR, "marked-first.avi"), MARKED_SECONDS),
              perceive.make_clip(os.path.join(CLIPS_DIR, "marked-second.avi"), MARKED_SECONDS,
                                 tint=170)]
    out = {}
    server = perceive.SoundServer()
    try:
        players = ["gst-play", "mpv", "vidora"]
        for i in range(RUNS):
            k = i % len(players)
            for player in players[k:] + players[:k]:
                try:
                    if player == "vidora":
                        r = perceive.VidoraRun(xwin, server, marked, 2 * MARKED_SECONDS + 7)
                        stills = r.stills_while_playing()
                        fig = {"sound": r.first_sound, "moving": r.first_moving,
                               "offset": r.offset,
                               "still": max((s[1] for s in stills), default=float("nan")),
                               "gaps": [b - a for a, b in r.gaps], "order": r.order}
                    else:
                        r = perceive.PeerRun(server, marked, MARKED_SECONDS, peer=player)
                        fig = {"sound": r.first_sound, "moving": r.first_moving,
                               "offset": r.offset, "still": r.longest_still}
                except (AssertionError, RuntimeError) as e:
                    log(f"bench: perception {player} run {i + 1} failed: {e}")
                    continue
                out.setdefault(player, []).append(fig)
                log(f"bench: perception {player} run {i + 1}: {fig}")
        # Peak memory of the program as a user starts it, over the same 12 s
        # of play on every clip, against mpv's over its whole play.
        for name in names:
            for i in range(RUNS):
                peak = user_peak_rss(clips[name], server)
                out.setdefault(("rss", name), []).append(peak["rss"])
                out.setdefault(("pss", name), []).append(peak["pss"])
                log(f"bench: {name} program as started by a user run {i + 1}: peak "
                    f"{peak['rss']:.0f} MB resident, {peak['pss']:.0f} MB PSS")
    finally:
        server.stop()
    return out


def exit_time(player, path, how):
    """Seconds from the close, the window manager's (Alt+F4) or SIGTERM, to
    the end of the player's process, with `path` playing: the player
    started as a user starts it with a file, its window there and its sound
    stream playing for a second. None when the player did not get there."""
    cmd = [PROGRAM, path] if player == "vidora" else [
        "mpv", "--no-config", "--vo=x11", "--ao=pulse", "--really-quiet", path]
    before = xwin.sound_streams()
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT)
        try:
            wid = xwin.wait_until(lambda: (xwin.windows(None, proc.pid) or [None])[0],
                                  timeout=15, message=f"{player}'s window")
            xwin.wait_until(lambda: xwin.sound_streams() > before, timeout=15,
                            message=f"{player}'s sound")
            time.sleep(1.0)
            if how == "close":
                xwin.run("xdotool", "windowactivate", "--sync", str(wid), check=False)
                start = time.monotonic()
                xwin.run("xdotool", "key", "alt+F4")
            else:
                start = time.monotonic()
                proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=20)
            return time.monotonic() - start
        except (AssertionError, subprocess.TimeoutExpired) as e:
            log(f"bench: exit {player} {how}: {e}")
            return None
        finally:
            xwin.end_process(proc)


def exit_times(path):
    """The exit of vidora and mpv, alternating, `RUNS` times each way."""
    out = {}
    for i in range(RUNS):
        for player in (["vidora", "mpv"] if i % 2 == 0 else ["mpv", "vidora"]):
            for how in ("close", "sigterm"):
                t = exit_time(player, path, how)
                if t is not None:
                    out.setdefault((player, how), []).append(t)
                log(f"bench: exit {player} {how} run {i + 1}: {fmt((t or float('nan')) * 1000, 0)} ms")
    return out


def user_peak_rss(path, server, seconds=12):
    program = xwin.Program(env=server.env)
    try:
        program.choose_file(path, "alt+f", "o")
        xwin.wait_until(lambda: program.title() == path + "- Vidora multimedia", timeout=15,
                        message="the title")
        program.key("space")
        sampler = processes.Sampler(program.proc.pid)
        decoder_peak = {}
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and program.alive():
            sampler.sample()
            decoder = processes.decoder_of(program.proc.pid)
            if decoder:
                decoder_peak[decoder] = perceive.peak_rss_mb(decoder)
            time.sleep(MEMORY_SAMPLE)
        # Each process's own peak, added: what both could hold at once, the
        # pages they share counted twice.
        return {"rss": perceive.peak_rss_mb(program.proc.pid) + max(decoder_peak.values(),
                                                                    default=0.0),
                "pss": sampler.peak_mb("both")[0]}
    finally:
        program.close()


def mem_med(results, clip, player, key, index, cores="all"):
    """The median over the good runs of a peak read while playing: `key`
    "both", "window" or "decoder", `index` 0 for PSS, 1 for RSS, in MB."""
    return median([r["memory"][key][index] for r in results.get((clip, player, cores), [])
                   if r["ok"] and r["memory"][key][index] > 0])


def report_memory(names, results, med):
    print()
    print(f"memory at the peak of a play: PSS and RSS from /proc/PID/smaps_rollup, read every "
          f"{MEMORY_SAMPLE:g} s; vidora's both processes together, then each alone")
    header = (f"{'clip':<11} {'player':<11} {'PSS MB':>6} {'RSS MB':>6} {'×mpv PSS':>8} "
              f"{'window PSS/RSS':>14} {'decoder PSS/RSS':>15} {'decoder cpu/s':>13}")
    print(header)
    print("-" * len(header))
    seen = False
    for clip in names:
        for player in ["gst-play", "mpv", "vidora", "vidora-max"]:
            if (clip, player, "all") not in results:
                continue
            pss = mem_med(results, clip, player, "both", 0)
            own = dec = cpu = ""
            if player.startswith("vidora"):
                own = (f"{fmt(mem_med(results, clip, player, 'window', 0), 0)}/"
                       f"{fmt(mem_med(results, clip, player, 'window', 1), 0)}")
                dec = (f"{fmt(mem_med(results, clip, player, 'decoder', 0), 0)}/"
                       f"{fmt(mem_med(results, clip, player, 'decoder', 1), 0)}")
                runs = [r for r in results[(clip, player, "all")] if r["ok"]]
                seen = seen or any(r["decoders"] for r in runs)
                cpu = fmt(med(clip, player, "decoder_cpu") / SECONDS, 3) \
                    if any(r["decoders"] for r in runs) else "—"
            print(f"{clip:<11} {player:<11} {fmt(pss, 0):>6} "
                  f"{fmt(mem_med(results, clip, player, 'both', 1), 0):>6} "
                  f"{fmt(pss / mem_med(results, clip, 'mpv', 'both', 0)):>8} "
                  f"{own:>14} {dec:>15} {cpu:>13}")
    if not seen:
        print("(no decoding process was seen: the program demuxes and decodes in its own "
              "process, so its figures are that one process's and the decoder's are empty)")


def report(names, results, extras, perceived):
    # A failed play has no figures worth a median; the failure was logged.
    def med(clip, player, field, cores="all"):
        return median([r[field] for r in results.get((clip, player, cores), []) if r["ok"]])

    def per_s(clip, player, cores="all"):
        return med(clip, player, "cpu", cores) / SECONDS

    print()
    print(f"Vidora benchmark: medians of {RUNS} alternating runs, {SECONDS} s clips, "
          "Xvfb 1920x1080, sound to a PulseAudio null sink")
    print("cpu/s: CPU seconds (user+sys) of the player per second of media, vidora's "
          "decoding process included; X cpu/s: the X server's, beside it; RSS MB: ru_maxrss, "
          "the player's or its reaped decoder's peak, whichever is larger")
    print()
    header = (f"{'clip':<11} {'player':<11} {'cpu/s':>6} {'X cpu/s':>7} {'×floor':>6} "
              f"{'×gst-play':>9} {'×mpv':>5} {'dropped':>7} {'1st ms':>6} {'RSS MB':>6}")
    print(header)
    print("-" * len(header))
    for clip in names:
        for player in ["floor", "gst-play", "mpv", "ffplay", "vidora", "vidora-max"]:
            if (clip, player, "all") not in results:
                continue
            c = per_s(clip, player)
            print(f"{clip:<11} {player:<11} {fmt(c, 3):>6} "
                  f"{fmt(med(clip, player, 'xcpu') / SECONDS, 3):>7} "
                  f"{fmt(c / per_s(clip, 'floor')):>6} {fmt(c / per_s(clip, 'gst-play')):>9} "
                  f"{fmt(c / per_s(clip, 'mpv')):>5} {fmt(med(clip, player, 'dropped'), 0):>7} "
                  f"{fmt(med(clip, player, 'first_ms'), 0):>6} "
                  f"{fmt(med(clip, player, 'rss_mb'), 0):>6}")
    for clip in names:
        for player in ["vidora", "mpv"]:
            if (clip, player, "2") in results:
                print(f"{clip:<11} {player + ' 2cpu':<11} {fmt(per_s(clip, player, '2'), 3):>6} "
                      f"{'':>7} {'':>6} {'':>9} {'':>5} "
                      f"{fmt(max(r['dropped'] if r['ok'] else float('inf') for r in results[(clip, player, '2')]), 0):>7} "
                      f"{'':>6} {fmt(med(clip, player, 'rss_mb', '2'), 0):>6}")
    print("(2cpu rows: taskset -c 0,1; their dropped column is the worst run, not the median)")
    report_memory(names, results, med)

    seek_v = extras.get(("seek", "vidora"), [])
    seek_m = extras.get(("seek", "mpv"), [])
    mid_v = median([k.get("seek_middle_ms", float("nan")) for k in seek_v])
    back_v = median([k.get("seek_back_ms", float("nan")) for k in seek_v])
    exact = bool(seek_v) and all(
        k.get("seek_landed_ms") == k.get("seek_target_ms") and k.get("seek_back_landed_ms") == 0
        for k in seek_v)
    tick = median([k.get("tick_cpu_ms", float("nan")) for k in extras.get("tick", [])])
    tick_wall = median([k.get("tick_wall_ms", float("nan")) for k in extras.get("tick", [])])
    def files(count, field):
        return median([k.get(field, float("nan")) for k in extras.get(("files", count), [])])

    cyc = extras.get("cycles", {})
    growth = cyc.get("rss_growth_kib", float("nan"))
    print()
    print(f"seek to the middle and back (h264-720p, waiting included): vidora "
          f"{fmt(mid_v, 0)} ms + {fmt(back_v, 0)} ms, landed exactly: {'yes' if exact else 'no'}; "
          f"mpv {fmt(median([k.get('seek_middle_ms', float('nan')) for k in seek_m]), 0)} ms + "
          f"{fmt(median([k.get('seek_back_ms', float('nan')) for k in seek_m]), 0)} ms")
    print(f"poll tick (eleven device calls and the captions, while playing): "
          f"{fmt(tick * 1000, 0)} µs CPU, {fmt(tick_wall * 1000, 0)} µs wall")
    print(f"command line of {FILES} files against one: window there after "
          f"{fmt(files(FILES, 'files_shown_ms'), 0)} ms against "
          f"{fmt(files(1, 'files_shown_ms'), 0)} ms, "
          f"{fmt(files(FILES, 'files_listed'), 0)} entries listed; tick "
          f"{fmt(files(FILES, 'tick_cpu_ms') * 1000, 0)} µs against "
          f"{fmt(files(1, 'tick_cpu_ms') * 1000, 0)} µs CPU")
    nan = float("nan")
    window = int(cyc.get("rss_window", 0))
    print(f"resident memory after {int(cyc.get('cycles', 0))} open/close cycles: "
          f"{fmt(cyc.get('rss_after_last_kib', nan) / 1024, 1)} MiB against "
          f"{fmt(cyc.get('rss_after_first_kib', nan) / 1024, 1)} MiB after the first; "
          f"least of {window} readings at each end "
          f"{fmt(cyc.get('rss_floor_last_kib', nan) / 1024, 1)} MiB against "
          f"{fmt(cyc.get('rss_floor_first_kib', nan) / 1024, 1)} MiB "
          f"(growth {fmt(growth, 0)} KiB)")

    ends = extras.get("exit", {})

    def exit_ms(player, how):
        return median(ends.get((player, how), [])) * 1000

    print("exit with a file playing, to the end of the process (h264-720p): " + "; ".join(
        f"{label} vidora {fmt(exit_ms('vidora', how), 0)} ms, mpv {fmt(exit_ms('mpv', how), 0)} ms"
        for how, label in (("close", "window closed (Alt+F4)"), ("sigterm", "SIGTERM"))))

    def pmed(player, field):
        return median([f[field] for f in perceived.get(player, [])])

    if perceived:
        print()
        print(f"what a user sees and hears (medians of {RUNS} runs, two {MARKED_SECONDS} s "
              "MJPEG clips with a flash and a beep every second; the peers from their launch, "
              "vidora from Play):")
        print(f"{'player':<9} {'sound ms':>8} {'moving ms':>9} {'flash-beep ms':>13} "
              f"{'longest still ms':>16}  ends")
        for player in ("gst-play", "mpv", "vidora"):
            if player not in perceived:
                continue
            gaps = ""
            if player == "vidora":
                gaps = " ".join(fmt(median([f["gaps"][j] for f in perceived[player]
                                            if len(f["gaps"]) > j]) * 1000, 0)
                                for j in range(2)) + " ms (advance, wrap); clips " + \
                    ",".join(perceived[player][-1]["order"])
            print(f"{player:<9} {fmt(pmed(player, 'sound') * 1000, 0):>8} "
                  f"{fmt(pmed(player, 'moving') * 1000, 0):>9} "
                  f"{fmt(pmed(player, 'offset') * 1000, 0):>13} "
                  f"{fmt(pmed(player, 'still') * 1000, 0):>16}  {gaps}")
        print("peak memory of the program as a user starts it (12 s of play; resident: "
              "each process's peak added) against mpv's: " +
              ", ".join(f"{c} {fmt(median(perceived.get(('rss', c), [])), 0)} / "
                        f"{fmt(med(c, 'mpv', 'rss_mb'), 0)} MB" for c in names))
        print("the same as PSS of both processes together against mpv's PSS: " +
              ", ".join(f"{c} {fmt(median(perceived.get(('pss', c), [])), 0)} / "
                        f"{fmt(mem_med(results, c, 'mpv', 'both', 0), 0)} MB" for c in names))
    rest_ok, rest_detail = at_rest.report(extras.get("rest", []), fmt)

    # ---- targets ----
    targets = []

    def target(name, ok, detail):
        targets.append((name, ok, detail))

    video_clips = [c for c in names if (c, "vidora-max", "all") in results]

    def every(label, limit, fn, clips):
        bad = []
        for c in clips:
            v = fn(c)
            if not (v <= limit):
                bad.append(f"{c} {fmt(v)}")
        target(label, not bad, ", ".join(bad))

    every("CPU at natural size <= 1.1 x gst-play on every clip", 1.1,
          lambda c: per_s(c, "vidora") / per_s(c, "gst-play"), names)
    every("CPU <= 0.7 x mpv --vo=x11 on every clip", 0.7,
          lambda c: per_s(c, "vidora") / per_s(c, "mpv"), names)
    every("CPU at natural size <= 1.6 x the decode-only floor on every clip", 1.6,
          lambda c: per_s(c, "vidora") / per_s(c, "floor"), names)
    every("CPU maximized <= 2.0 x the decode-only floor on every clip", 2.0,
          lambda c: per_s(c, "vidora-max") / per_s(c, "floor"), video_clips)
    for clip in ("h264-720p", "h264-1080p"):
        runs = results.get((clip, "vidora", "2"), [])
        worst = max((r["dropped"] if r["ok"] else float("inf") for r in runs),
                    default=float("nan"))
        target(f"0 dropped frames at {clip} on 2 cores", worst == 0, f"worst run {fmt(worst, 0)}")
    ff_v = med("h264-720p", "vidora", "first_ms")
    ff_m = med("h264-720p", "mpv", "first_ms")
    target("open to first frame <= mpv's", ff_v <= ff_m,
           f"{fmt(ff_v, 0)} ms against {fmt(ff_m, 0)} ms")
    target("seek to the middle <= 200 ms at the exact target", mid_v <= 200 and exact,
           f"{fmt(mid_v, 0)} ms, exact: {exact}")
    mem_bad = [f"{c} {fmt(med(c, 'vidora', 'rss_mb'), 0)} > {fmt(med(c, 'mpv', 'rss_mb'), 0)} MB"
               for c in names if not med(c, "vidora", "rss_mb") <= med(c, "mpv", "rss_mb")]
    target("peak memory <= mpv's on every clip", not mem_bad, ", ".join(mem_bad))
    pss_bad = [f"{c} {fmt(mem_med(results, c, 'vidora', 'both', 0), 0)} > "
               f"{fmt(mem_med(results, c, 'mpv', 'both', 0), 0)} MB" for c in names
               if not mem_med(results, c, "vidora", "both", 0) <=
               mem_med(results, c, "mpv", "both", 0)]
    target("peak PSS of both processes <= mpv's PSS on every clip", not pss_bad,
           ", ".join(pss_bad))
    target(f"the window's process at rest <= {at_rest.LIMIT_MB} MB resident, no decoder "
           "library mapped, after every clip", rest_ok, rest_detail)
    target("memory growth after 500 open/close cycles < 1 MiB",
           growth < 1024 and cyc.get("cycles", 0) >= 500, f"{fmt(growth, 0)} KiB")
    target("one poll tick < 1 ms of CPU", tick < 1.0, f"{fmt(tick, 3)} ms")
    shown_many, shown_one = files(FILES, "files_shown_ms"), files(1, "files_shown_ms")
    target(f"{FILES} files: the window within 1 s of one file's start, all listed",
           shown_many <= shown_one + 1000 and files(FILES, "files_listed") == FILES,
           f"{fmt(shown_many, 0)} ms against {fmt(shown_one, 0)} ms")
    tick_many, tick_one = files(FILES, "tick_cpu_ms"), files(1, "tick_cpu_ms")
    target(f"a tick with {FILES} files <= 1.2 x one with a single file",
           tick_many <= 1.2 * tick_one, f"{fmt(tick_many, 3)} ms against {fmt(tick_one, 3)} ms")
    for how, label in (("close", "the window's close"), ("sigterm", "SIGTERM")):
        v = exit_ms("vidora", how)
        target(f"{label} to the process's end <= 200 ms with a file playing", v <= 200,
               f"{fmt(v, 0)} ms (mpv {fmt(exit_ms('mpv', how), 0)} ms)")
    if perceived:
        peer_sound = min(pmed("gst-play", "sound"), pmed("mpv", "sound"))
        for field, label in (("sound", "sound"), ("moving", "moving picture")):
            v = pmed("vidora", field)
            target(f"Play to first {label} <= the peers' launch to first sound", v <= peer_sound,
                   f"{fmt(v * 1000, 0)} ms against {fmt(peer_sound * 1000, 0)} ms")
        off_v, off_g = pmed("vidora", "offset"), pmed("gst-play", "offset")
        target("flash-to-beep offset within 40 ms of gst-play's", abs(off_v - off_g) <= 0.040,
               f"{fmt(off_v * 1000, 0)} ms against {fmt(off_g * 1000, 0)} ms")
        still_v, still_g = pmed("vidora", "still"), pmed("gst-play", "still")
        target("longest still picture while playing <= gst-play's + one frame",
               still_v <= still_g + perceive.FRAME,
               f"{fmt(still_v * 1000, 0)} ms against {fmt(still_g * 1000, 0)} ms")
        user_bad = [f"{c} {fmt(median(perceived.get(('rss', c), [])), 0)} > "
                    f"{fmt(med(c, 'mpv', 'rss_mb'), 0)} MB" for c in names
                    if not median(perceived.get(("rss", c), [])) <= med(c, "mpv", "rss_mb")]
        target("peak memory of the program as a user starts it <= mpv's on every clip",
               not user_bad, ", ".join(user_bad))

    print()
    met = sum(1 for t in targets if t[1])
    for name, ok, detail in targets:
        if not ok:
            print(f"missed: {name}: {detail}")
    print(f"targets: {met} met, {len(targets) - met} missed")


if __name__ == "__main__":
    main()
