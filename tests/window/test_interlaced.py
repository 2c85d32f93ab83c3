"""Interlaced video in the panel: a 576i MPEG-2 transport stream whose two
fields of each picture were taken a field apart, so that anything moving is
combed wherever the fields are woven into one picture. Played in the program,
its pictures on the screen comb no more than the same motion made
progressive."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import xwin

WIDTH, HEIGHT = 720, 576
SECONDS = 8
# Screenshots taken while each clip plays; the index is their median.
SHOTS = 5
# White bars moving right 12 pixels a field over a grey ramp from top to
# bottom: neighbouring rows of a whole picture differ by the ramp's step, rows
# two apart by twice that, and a woven picture adds the bars' edges, shifted
# 12 pixels from one row to the next.
SCENE = (f"nullsrc=s={WIDTH}x{HEIGHT}:r=50,format=yuv420p,"
         "geq=lum='32+190*Y/H':cb=128:cr=128[ramp];"
         f"color=c=white:s=64x{HEIGHT}:r=50,format=yuv420p,split[a][b];"
         "[ramp][a]overlay=x='mod(t*600\\,860)-80':y=0[one];"
         "[one][b]overlay=x='mod(t*600+430\\,860)-80':y=0")


def make_clip(path, interlaced):
    """The scene as 25 pictures a second: each of two fields a fiftieth of a
    second apart, top field first, coded as interlaced; or every other
    picture of the scene, coded as progressive."""
    if interlaced:
        video = ["-vf", "tinterlace=interleave_top,setfield=tff",
                 "-flags", "+ilme+ildct", "-top", "1"]
    else:
        video = ["-vf", "fps=25,setfield=prog"]
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                    "-i", SCENE, "-t", str(SECONDS), "-c:v", "mpeg2video", "-b:v", "8M",
                    *video, "-f", "mpegts", path], check=True)
    order = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0",
                            "-show_entries", "stream=field_order", "-of", "default=nw=1:nk=1",
                            path], check=True, capture_output=True, text=True).stdout.split()
    assert order[:1] == ["tt" if interlaced else "progressive"], f"{path}: field order {order}"
    return path


def combing(shot, left, top, width, height):
    """Neighbouring rows' difference over rows-two-apart difference, summed
    over the region's green channel: about 0.5 for a smooth picture, above 1
    where fields a moment apart are woven together."""
    def row(y):
        start = (y * shot.width + left) * 3 + 1
        return shot.data[start:start + width * 3:3]

    rows = [row(y) for y in range(top, top + height)]
    near = sum(sum(abs(a - b) for a, b in zip(rows[i], rows[i + 1]))
               for i in range(len(rows) - 2))
    apart = sum(sum(abs(a - b) for a, b in zip(rows[i], rows[i + 2]))
                for i in range(len(rows) - 2))
    return near / apart


class InterlacedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-interlaced-")
        cls.interlaced = make_clip(os.path.join(cls.dir, "moving-576i.ts"), True)
        cls.progressive = make_clip(os.path.join(cls.dir, "moving-576p.ts"), False)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def played_combing(self, clip, name):
        """The median combing index of the panel's picture while `clip`
        plays, opened through the dialog and started with Space."""
        program = xwin.Program()
        self.addCleanup(program.close)
        program.open_file(clip)
        g = program.settle()
        x0, y0 = program.client_origin()
        # The frame takes two pixels of the width; the panel's bevel and a
        # margin are left out all round.
        left, top = x0 + 8, y0 + 8
        width, height = min(WIDTH, g.client_w) - 16, HEIGHT - 16
        program.key("space")
        # Moving: two shots a moment apart differ.
        first = xwin.Screen.grab()
        xwin.wait_until(lambda: not xwin.Screen.grab().same_as(first, left, top, width, height),
                        timeout=10, message="the picture moving")
        values = []
        for i in range(SHOTS):
            shot = xwin.Screen.grab(save_as=xwin.artifact(f"{name}-{i}.png") if i == 0 else None)
            values.append(combing(shot, left, top, width, height))
            time.sleep(0.3)
        self.assertTrue(program.alive())
        values.sort()
        return values[len(values) // 2], values

    def test_interlaced_clip_combs_no_more_than_the_same_clip_progressive(self):
        progressive, p_values = self.played_combing(self.progressive, "combing-progressive")
        interlaced, i_values = self.played_combing(self.interlaced, "combing-interlaced")
        print(f"combing index: interlaced {interlaced:.3f} {i_values}, "
              f"progressive {progressive:.3f} {p_values}", flush=True)
        # The progressive picture is the scene's own: smooth but for the
        # bars' edges, which do not comb.
        self.assertLess(progressive, 0.8)
        self.assertLessEqual(interlaced, progressive + 0.05)


if __name__ == "__main__":
    xwin.main()
