"""The window's process at rest: the program as a user starts it, a clip
opened through its dialog, played and closed (File > Close file), and the
window left standing. What the window's process still holds then is what a
user pays for a player left open: its resident memory, and whether anything
that demuxes or decodes is still mapped in it."""

import program_processes as processes
import xwin

# The target for the window's process at rest, resident.
LIMIT_MB = 45


def measure(clips, names, log, seconds=3):
    """One row per clip: resident memory and PSS of the window's process at
    its start (no file opened yet) and at rest after the clip, the decoder
    libraries mapped in it then, and whether a decoding process was seen
    while the clip played."""
    rows = []
    for name in names:
        program = xwin.Program()
        try:
            start = processes.settled_memory_kib(program.proc.pid)
            rest = processes.played_and_closed(program, clips[name], seconds)
        except AssertionError as e:
            log(f"bench: at rest after {name}: {e}")
            continue
        finally:
            program.close()
        row = {"clip": name, "start": start, **rest}
        rows.append(row)
        log(f"bench: at rest after {name}: {row}")
    return rows


def report(rows, fmt):
    """Prints the rows; returns (target met, detail) for the targets."""
    print()
    print("the window's process at rest: the program started, a clip opened, played "
          "and closed (File > Close file), the window standing")
    header = (f"{'clip':<11} {'RSS MB start':>12} {'RSS MB rest':>11} {'PSS MB rest':>11} "
              f"{'decoder seen':>12}  decoder libraries mapped at rest")
    print(header)
    print("-" * len(header))
    bad = []
    for r in rows:
        libs = r["libraries"]
        print(f"{r['clip']:<11} {fmt(r['start'][1] / 1024, 1):>12} "
              f"{fmt(r['rss_kib'] / 1024, 1):>11} {fmt(r['pss_kib'] / 1024, 1):>11} "
              f"{'yes' if r['decoder_seen'] else 'no':>12}  "
              f"{len(libs)}{': ' + ' '.join(libs) if libs else ''}")
        if r["rss_kib"] / 1024 > LIMIT_MB or libs:
            bad.append(f"{r['clip']} {fmt(r['rss_kib'] / 1024, 1)} MB, {len(libs)} libraries")
    if rows and not any(r["decoder_seen"] for r in rows):
        print("(no decoding process was seen: the program demuxes and decodes in its own "
              "process)")
    return not bad and bool(rows), ", ".join(bad) or ("no row" if not rows else "")
