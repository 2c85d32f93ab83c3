"""Playback as a user sees and hears it, against gst-play-1.0 measured the
same way in the same run: Play starts sound and motion at once, also after a
long pause; while the status reads Playing the picture never stands still
longer than the peer's does and the sound never stops; sound and picture keep
in step; and the playlist plays every entry, round to the first again.

The program and the peer are watched at a spot in the middle of the picture,
read from the X server every 4 ms, and heard through the null sink of a sound
server of the test's own. Each run is measured once, in setUpClass, and each
test judges one behaviour."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "window"))

import perceive  # noqa: E402
import xwin  # noqa: E402

SECONDS = 6  # each clip: six marks
PERIOD = 1.0  # the poll's
# The peer's figures include its whole start (process, plugins, window); the
# program's start after Play has none of that, so these margins only absorb
# a busy machine's scheduling.
START_MARGIN = 0.25
SYNC_MARGIN = 0.040
# Waiting for the paused start: six seconds of the first file, the advance,
# and a second of the next file.
PAUSED = 10.0


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


class PerceptionTest(unittest.TestCase):
    """Under PulseAudio."""

    SERVER = "pulseaudio"

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-perception-")
        cls.first = perceive.make_clip(os.path.join(cls.dir, "first.avi"), SECONDS)
        cls.second = perceive.make_clip(os.path.join(cls.dir, "second.avi"), SECONDS, tint=170)
        cls.server = perceive.SoundServer(cls.SERVER)
        try:
            paths = [cls.first, cls.second]
            cls.peer = perceive.PeerRun(cls.server, paths, SECONDS)
            # The two entries, the wrap's two ticks and a second of the first
            # entry again.
            cls.now = perceive.VidoraRun(xwin, cls.server, paths, 2 * SECONDS + 7)
            cls.later = perceive.VidoraRun(xwin, cls.server, paths, SECONDS + 4, paused=PAUSED)
        finally:
            cls.server.stop()
        print(cls.report(), file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def report(cls):
        peer, now, later = cls.peer, cls.now, cls.later
        lines = [
            f"{cls.SERVER}:",
            f"gst-play from launch: sound {ms(peer.first_sound)}, picture "
            f"{ms(peer.first_picture)}, moving {ms(peer.first_moving)}, longest still "
            f"{ms(peer.longest_still)}, flash - beep {ms(peer.offset)} over {len(peer.offsets)}",
        ]
        for name, run in (("at once", now), (f"after {PAUSED:.0f} s paused", later)):
            stills = run.stills_while_playing()
            lines.append(
                f"vidora from Play {name}: sound {ms(run.first_sound)}, moving "
                f"{ms(run.first_moving)}, longest still "
                f"{ms(max((s[1] for s in stills), default=0))}, flash - beep {ms(run.offset)} "
                f"over {len(run.offsets)}, gaps at the ends "
                f"{[ms(b - a) for a, b in run.gaps]}, clips {run.order}, "
                f"peak {run.peak_rss_mb:.0f} MB")
        return "\n".join(lines)

    def test_play_starts_sound_and_motion_as_soon_as_the_peer_does_from_its_launch(self):
        for run in (self.now, self.later):
            self.assertLessEqual(run.first_sound, self.peer.first_sound + START_MARGIN,
                                 f"Play to the first sound (the peer's from its launch "
                                 f"{ms(self.peer.first_sound)})")
            self.assertLessEqual(run.first_moving, self.peer.first_moving + START_MARGIN,
                                 f"Play to the first changed picture (the peer's from its "
                                 f"launch {ms(self.peer.first_moving)})")

    def test_a_file_left_paused_starts_as_quickly_as_one_played_at_once(self):
        self.assertLessEqual(self.later.first_sound, self.now.first_sound + START_MARGIN)
        self.assertLessEqual(self.later.first_moving, self.now.first_moving + START_MARGIN)

    def test_the_playlist_plays_every_entry_and_starts_over(self):
        # The first entry's frames, then the second's, then the first's again.
        self.assertEqual(self.now.order, ["grey", "blue", "grey"])
        self.assertEqual(self.later.order[:2], ["grey", "blue"])
        for run in (self.now, self.later):
            # Every mark of the first entry, heard and seen, before its end.
            end = run.gaps[0][0] if run.gaps else float("inf")
            self.assertGreaterEqual(len([b for b in run.beeps if b < end]), SECONDS - 1,
                                    "beeps of the first entry")
        # The advance waits for the next tick and loads; at the wrap one tick
        # clears the selection and the next loads. The load may take what the
        # peer's whole start takes, and half a second more for the window.
        load = self.peer.first_picture + 0.5
        gaps = [b - a for a, b in self.now.gaps]
        self.assertGreaterEqual(len(gaps), 2, "both ends seen")
        self.assertLessEqual(gaps[0], PERIOD + load, "the advance to the second entry")
        self.assertLessEqual(gaps[1], 2 * PERIOD + load, "the wrap to the first entry")

    def test_the_picture_never_stands_still_longer_than_the_peers(self):
        # One frame period over the peer's, and two of our samples for the
        # reading's own jitter.
        limit = self.peer.longest_still + perceive.FRAME + 2 * self.now.picture.sample_interval()
        for run in (self.now, self.later):
            self.assertTrue(run.playing, "the status never read Playing")
            stills = run.stills_while_playing()
            self.assertTrue(stills, "the picture never moved while the status read Playing")
            longest = max(stills, key=lambda s: s[1])
            self.assertLessEqual(longest[1], limit,
                                 f"still {ms(longest[0] - run.play)} after Play")

    def test_no_silence_while_playing_after_the_first_sound(self):
        for run in (self.now, self.later):
            self.assertEqual([(ms(a - run.play), ms(n)) for a, n in run.silences_while_playing()],
                             [])

    def test_sound_and_picture_keep_in_step_with_the_peers(self):
        self.assertGreaterEqual(len(self.peer.offsets), SECONDS - 1)
        self.assertGreaterEqual(len(self.now.offsets), 10, "marks paired")
        self.assertLessEqual(abs(self.now.offset - self.peer.offset), SYNC_MARGIN,
                             f"flash - beep {ms(self.now.offset)} against the peer's "
                             f"{ms(self.peer.offset)}")


class PerceptionPipeWireTest(PerceptionTest):
    """Under PipeWire with its PulseAudio server, as a GNOME desktop has it:
    a long pause before Play behaves differently there."""

    SERVER = "pipewire"


if __name__ == "__main__":
    xwin.main()
