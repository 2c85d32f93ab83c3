"""The Debian package as a user gets it: installed with apt-get, started from
its desktop entry's Exec line (as the menu starts it) in an X session of its
own, playing a file it is given, then removed again. Changes the live system,
so it runs as root, from `scripts/package --test`:

    python3 tests/install/package_test.py build-deb/vidora_VERSION_ARCH.deb"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
import xwin  # noqa: E402

DESKTOP = "/usr/share/applications/org.vidora.Vidora.desktop"
TITLE = "- Vidora multimedia"


def apt(*args):
    subprocess.run(["flock", "/tmp/vidora-apt.lock", "apt-get", *args], check=True,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                   stdout=subprocess.DEVNULL)


def exec_line():
    with open(DESKTOP) as f:
        for line in f:
            if line.startswith("Exec="):
                return line[len("Exec="):].strip()
    raise AssertionError("the desktop entry has no Exec line")


def play_from_the_menu(clip):
    """Starts what the menu entry starts, with `clip` for its %F, and waits
    until the file plays: its title, its picture, and a position that moves
    on tick after tick."""
    argv = [clip if word == "%F" else word for word in shlex.split(exec_line())]
    program = shutil.which(argv[0])
    assert program == "/usr/bin/vidora", f"Exec starts {program}, not the installed program"
    xwin.PROGRAM = program
    # Given a file, the window is named after it.
    p = xwin.Program(args=argv[1:], title=clip + TITLE)
    try:
        p.wait_position_moves(timeout=5)
        x0, y0 = p.client_origin()
        share = xwin.Screen.grab().share(x0 + 20, y0 + 20, 100, 100, xwin.colour_test("red"))
        assert share > 0.9, f"the picture is not the clip's ({share:.2f} red)"
        assert p.alive(), "the program ended"
        print(p.output(), end="")
    finally:
        p.close()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("package_test: installing the package needs root")
    deb = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vidora-package-")
    try:
        apt("install", "-y", deb)
        print(f"package_test: installed {os.path.basename(deb)}")
        subprocess.run(["desktop-file-validate", DESKTOP], check=True)
        clip = xwin.make_clip(os.path.join(work, "clip.avi"), 8, ("red",) * 4)
        xwin.start_session()
        try:
            play_from_the_menu(clip)
        finally:
            xwin.stop_session()
        print("package_test: started from the desktop entry and played the file")
    finally:
        apt("remove", "-y", "--purge", "vidora")
        shutil.rmtree(work, ignore_errors=True)
    assert not os.path.exists("/usr/bin/vidora"), "the program is still there after removal"
    assert not os.path.exists(DESKTOP), "the desktop entry is still there after removal"
    print("package_test: removed; 1 passed, 0 failed")


if __name__ == "__main__":
    main()
