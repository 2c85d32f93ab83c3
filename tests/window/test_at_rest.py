"""The window's process after a file has played and been closed, the window
left standing: the file was demuxed and decoded in a process of its own, so
nothing that demuxes or decodes is mapped in the window's process, and the
black picture panel, most of a window grown for a picture, is drawn by the X
server rather than kept in the window's backing store. How much memory it
holds then is a figure of the benchmark (bench/at_rest.py), beside its
target, and printed here."""

import os
import shutil
import subprocess
import tempfile
import unittest

import program_processes as processes
import xwin

SECONDS = 4


def make_h264_mp4(path, seconds):
    """H.264 with AAC sound in MP4, the most common kind of file: it needs a
    demuxer, two parsers and two decoders. Large enough a picture that the
    panel is most of the window."""
    frames = seconds * 25
    subprocess.run(
        ["gst-launch-1.0", "-q", "-e",
         "videotestsrc", f"num-buffers={frames}", "pattern=ball", "!",
         "video/x-raw,format=I420,width=640,height=480,framerate=25/1", "!",
         "x264enc", "speed-preset=ultrafast", "key-int-max=25", "!", "h264parse", "!", "queue",
         "!", "mp4mux", "name=m", "!", "filesink", f"location={path}",
         "audiotestsrc", f"num-buffers={seconds * 44100 // 1024}", "!",
         "audio/x-raw,rate=44100,channels=2", "!", "avenc_aac", "!", "aacparse", "!", "queue",
         "!", "m."],
        check=True, capture_output=True)
    return path


class AtRestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-at-rest-")
        cls.clip = make_h264_mp4(os.path.join(cls.dir, "clip.mp4"), SECONDS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_after_close_the_window_holds_no_decoder(self):
        program = xwin.Program()
        self.addCleanup(program.close)
        rest = processes.played_and_closed(program, self.clip, SECONDS / 2)
        mb = rest["rss_kib"] / 1024
        found = (f"{mb:.1f} MB resident, {rest['pss_kib'] / 1024:.1f} MB PSS; a decoding "
                 f"process {'was' if rest['decoder_seen'] else 'was not'} seen while playing")
        print(f"the window's process at rest: {found}", flush=True)
        self.assertTrue(rest["decoder_seen"], "no decoding process was seen while playing")
        # The backing store holds the menu, the bars and the status line;
        # with the panel's black in it too, it would hold most of the window.
        g = program.geometry()
        whole_kib = g.client_w * g.client_h * 4 / 1024
        pixels_kib = processes.window_pixels_kib(program.proc.pid)
        print(f"the window's pixels held: {pixels_kib} KiB of {whole_kib:.0f} KiB for the whole "
              f"{g.client_w}x{g.client_h} window", flush=True)
        self.assertLess(pixels_kib, whole_kib / 2, "the picture panel is in the window's "
                        "backing store")
        if rest["libraries"]:
            self.fail(f"{len(rest['libraries'])} demuxer and decoder libraries mapped in "
                      f"the window's process at rest ({found}): " + " ".join(rest["libraries"]))


if __name__ == "__main__":
    xwin.main()
