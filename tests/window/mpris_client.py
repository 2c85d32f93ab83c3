"""The program's media controls (MPRIS) as the desktop's own tools reach
them: playerctl for commands and the volume, gdbus for properties, for calls
playerctl has no word for and for the signals. On the session bus the test
runs under (dbus-run-session)."""

import ast
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest

import xwin

NAME = "org.mpris.MediaPlayer2.vidora"
PATH = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
ROOT = "org.mpris.MediaPlayer2"


def session_folder(prefix):
    """A folder for a test class's clips, once it is sure the test runs on a
    session bus of its own; skips the class otherwise."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise unittest.SkipTest("not run under dbus-run-session")
    return tempfile.mkdtemp(prefix=prefix)


def wait_for_player():
    xwin.wait_until(lambda: "vidora" in playerctl("--list-all", check=False).split(),
                    timeout=15, message="the player on the session bus")


def playerctl(*args, check=True):
    return subprocess.run(["playerctl", "--player=vidora", *args], check=check,
                          capture_output=True, text=True, timeout=30).stdout.strip()


def gdbus_call(method, *args):
    return subprocess.run(["gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH,
                           "--method", method, *args], check=True, capture_output=True,
                          text=True, timeout=30).stdout.strip()


def get(prop, interface=PLAYER):
    """A property's value as gdbus prints it: '(<0.2>,)' gives '0.2'."""
    out = gdbus_call("org.freedesktop.DBus.Properties.Get", interface, prop)
    m = re.fullmatch(r"\(<(.*)>,\)", out, re.S)
    if not m:
        raise AssertionError(f"unexpected answer for {prop}: {out}")
    return m.group(1)


def get_bool(prop):
    return {"true": True, "false": False}[get(prop)]


def get_double(prop):
    return float(get(prop))


def get_strings(prop, interface=PLAYER):
    text = get(prop, interface)
    return [] if text.startswith("@as") else ast.literal_eval(text)


class Monitor:
    """gdbus monitor on the player: every signal it sends, with the time it
    was seen."""

    def __init__(self):
        self.lines = []  # (time, text)
        self.proc = subprocess.Popen(["gdbus", "monitor", "--session", "--dest", NAME,
                                      "--object-path", PATH], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        # gdbus says when it has found the name's owner; from then on no
        # signal slips past it.
        xwin.wait_until(lambda: self.lines, timeout=15, message="gdbus monitor")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append((time.monotonic(), line.rstrip("\n")))

    def mark(self):
        return len(self.lines)

    def since(self, mark):
        return [text for _, text in self.lines[mark:]]

    def changed(self, mark, prop):
        """The values a PropertiesChanged since `mark` gave `prop`, as text."""
        values = []
        for text in self.since(mark):
            if "PropertiesChanged" in text:
                values += re.findall(rf"'{prop}': <([^>]*)>", text)
        return values

    def seeked(self, mark):
        """The positions, in microseconds, of the Seeked signals since `mark`."""
        return [int(v) for text in self.since(mark)
                for v in re.findall(r"\.Seeked \(int64 (-?\d+),\)", text)]

    def wait_changed(self, mark, prop, message, timeout=10):
        return xwin.wait_until(lambda: self.changed(mark, prop), timeout=timeout,
                               message=message)

    def wait_seeked(self, mark, message, timeout=10):
        return xwin.wait_until(lambda: self.seeked(mark), timeout=timeout, message=message)

    def close(self):
        xwin.end_process(self.proc)
        self.thread.join(timeout=5)
        self.proc.stdout.close()
