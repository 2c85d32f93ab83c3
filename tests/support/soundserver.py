"""A sound server of a test's own, with one null sink as its default, so that
what plays does its real sound work and parallel runs never share a server.
Standard library only.

As a command it starts one for an X session and leaves it running:

    soundserver.py FOLDER

prints shell assignments, PULSE_SERVER (what clients need to find it) and
SOUND_PIDS (what to end it with, SIGTERM). scripts/xsession does this for
every session it starts."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from processes import end_process

# Starting takes well under a second on an idle machine; a loaded one with two
# cores may need many times that.
START_SECONDS = 60


class SoundServer:
    """PulseAudio, or `kind` "pipewire" for PipeWire with its session manager
    and its PulseAudio server, as a GNOME desktop has them; its null sink is
    `sink`. It lives in `folder`, or in a temporary folder that goes with it.
    `env` points clients at it. A `detached` server is in a session of its
    own and outlives this process."""

    def __init__(self, kind="pulseaudio", sink="null", folder=None, detached=False):
        self.kind = kind
        self.sink = sink
        self.owns_dir = folder is None
        self.dir = tempfile.mkdtemp(prefix="vidora-sound-") if folder is None else folder
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o700)
        runtime = os.path.join(self.dir, "pulse")
        os.makedirs(runtime, exist_ok=True)
        self.env = {
            "XDG_RUNTIME_DIR": self.dir,
            "PULSE_RUNTIME_PATH": runtime,
            "PULSE_SERVER": "unix:" + os.path.join(runtime, "native"),
            "PULSE_STATE_PATH": os.path.join(self.dir, "state"),
            "PULSE_SINK": sink,
        }
        # A session bus of its own: a server already on the display's bus
        # holds the name that PulseAudio asks for, and PipeWire's session
        # manager ends without a bus.
        bus = "unix:path=" + os.path.join(self.dir, "bus")
        env = dict(os.environ, **self.env, DBUS_SESSION_BUS_ADDRESS=bus)
        env.pop("DISPLAY", None)
        self.log = open(os.path.join(self.dir, "server.log"), "w")

        def start(command):
            return subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, start_new_session=detached)

        self.procs = [start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             f"--address={bus}"])]
        deadline = time.monotonic() + START_SECONDS
        while not os.path.exists(os.path.join(self.dir, "bus")):
            if self.procs[0].poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the session bus did not start")
            time.sleep(0.02)
        if kind == "pipewire":
            commands = [["pipewire"], ["wireplumber"], ["pipewire-pulse"]]
        else:
            # The null sink plays in blocks of 50 ms, as a sound card does
            # (norewinds), not two seconds ahead: the end of a stream then
            # comes when its last sample has played, not some 1.5 s after.
            commands = [["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                         "--use-pid-file=no", "--disable-shm=yes",
                         f"--load=module-null-sink sink_name={sink} rate=48000 norewinds=1",
                         "--load=module-native-protocol-unix auth-anonymous=1"]]
        self.procs += [start(c) for c in commands]

        def pactl(*args):
            return subprocess.run(["pactl", *args], env=env, capture_output=True, text=True)

        while pactl("info").returncode != 0 or (
                kind == "pipewire" and "Default Sink" not in pactl("info").stdout):
            if any(p.poll() is not None for p in self.procs) or time.monotonic() > deadline:
                self.log.flush()
                with open(self.log.name) as f:
                    why = f.read()[-2000:]
                self.stop()
                raise RuntimeError(f"the sound server did not start:\n{why}")
            time.sleep(0.05)
        if kind == "pipewire":
            pactl("load-module", "module-null-sink", f"sink_name={sink}", "rate=48000")
        while sink not in pactl("list", "short", "sinks").stdout:
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("no null sink on the sound server")
            time.sleep(0.05)
        # PipeWire's server takes a default once its session manager is up.
        while (done := pactl("set-default-sink", sink)).returncode != 0:
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"no null sink on the sound server: {done.stderr}")
            time.sleep(0.05)

    def client_env(self, base=None):
        return dict(base if base is not None else os.environ, **self.env)

    def stop(self):
        for proc in reversed(self.procs):
            end_process(proc)
        self.log.close()
        if self.owns_dir:
            shutil.rmtree(self.dir, ignore_errors=True)


def main(argv):
    if len(argv) != 2:
        print("usage: soundserver.py FOLDER", file=sys.stderr)
        return 2
    try:
        server = SoundServer(folder=os.path.abspath(argv[1]), detached=True)
    except (OSError, RuntimeError) as e:
        print(f"soundserver: {e}", file=sys.stderr)
        return 1
    # The server first, so that ending them in this order leaves no client
    # of a bus that is gone.
    pids = " ".join(str(p.pid) for p in reversed(server.procs))
    print(f"PULSE_SERVER={shlex.quote(server.env['PULSE_SERVER'])}")
    print(f"SOUND_PIDS={shlex.quote(pids)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
