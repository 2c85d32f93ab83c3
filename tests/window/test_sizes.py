"""Pictures as real files bring them, in the real window on a 1024 x 768
screen: pixels that are not square, orientation tags, pictures larger than
the screen or narrower than the transport bar, a subtitle track, and a
screen scaled by two. Each row gives the window's outer size and the
rectangle the picture fills, found by its colours on the screen."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import xwin

SCREEN = (1024, 768)
# Quadrant colours as the clips are made: top left, top right, bottom left,
# bottom right.
COLOURS = {"R": (255, 0, 0), "G": (0, 255, 0), "B": (0, 0, 255), "W": (255, 255, 255)}


def make_clip(directory, width, height, sar=(1, 1), rotate=0, subtitle=None):
    """A two-second clip of four solid quadrants (or black with a subtitle),
    stored at width x height with pixels sar wide, tagged with ffmpeg's
    rotate when given."""
    name = f"{width}x{height}-{sar[0]}_{sar[1]}-{rotate}" + ("-sub" if subtitle else "")
    lossless = subtitle or width < 16 or height < 16
    path = os.path.join(directory, name + (".mkv" if lossless else ".mp4"))
    size = "16x16" if width < 16 or height < 16 else f"{width}x{height}"
    argv = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
            f"color=c=black:s={size}:r=25:d=2"]
    vf = []
    if not subtitle:
        for box in ("x=0:y=0:color=0xFF0000", "x=iw/2:y=0:color=0x00FF00",
                    "x=0:y=ih/2:color=0x0000FF", "x=iw/2:y=ih/2:color=0xFFFFFF"):
            vf.append(f"drawbox={box}:w=iw/2:h=ih/2:t=fill")
    if size == "16x16":
        vf.append(f"scale={width}:{height}:flags=neighbor")
    vf.append(f"setsar={sar[0]}/{sar[1]}")
    if subtitle:
        srt = path + ".srt"
        with open(srt, "w") as f:
            f.write(f"1\n00:00:00,000 --> 00:00:02,000\n{subtitle}\n\n")
        argv += ["-i", srt]
    argv += ["-vf", ",".join(vf)]
    argv += (["-c:v", "ffv1", "-pix_fmt", "yuv444p"] if lossless
             else ["-c:v", "libx264", "-pix_fmt", "yuv420p"])
    # The colours are drawn with the standard-definition matrix; untagged,
    # a high-definition picture would be read with another one.
    argv += ["-colorspace", "smpte170m", "-color_primaries", "smpte170m",
             "-color_trc", "smpte170m"]
    if subtitle:
        argv += ["-c:s", "srt"]
    plain = path + ".plain" + os.path.splitext(path)[1] if rotate else path
    subprocess.run(argv + [plain], check=True, capture_output=True)
    if rotate:
        # A second pass that copies the streams writes the tag, as a phone does.
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", plain, "-c", "copy",
                        "-metadata:s:v:0", f"rotate={rotate}", path],
                       check=True, capture_output=True)
        os.remove(plain)
    return path


def near(p, want, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(p, want))


def picture_box(shot, x0, y0, w, h):
    """The rectangle (relative to x0, y0) covered by the red, green and blue
    quadrants within the w x h area, or None. Three quadrants span the whole
    picture whichever way it is turned; white is left out, since the
    controls have white edges of their own."""
    xs, ys = [], []
    primaries = [COLOURS[k] for k in "RGB"]
    for y in range(y0, y0 + h):
        row = shot.data[(y * shot.width + x0) * 3:(y * shot.width + x0 + w) * 3]
        for i in range(0, len(row), 3):
            p = row[i:i + 3]
            if any(near(p, c) for c in primaries):
                xs.append(x0 + i // 3)
                ys.append(y)
    if not xs:
        return None
    return (min(xs) - x0, min(ys) - y0, max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


def quadrants(shot, x0, y0, box):
    """The colour letters at the middles of the box's four quadrants."""
    left, top, w, h = box
    out = ""
    for q in range(4):
        p = shot.pixel(x0 + left + (1 if q % 2 == 0 else 3) * w // 4,
                       y0 + top + (1 if q < 2 else 3) * h // 4)
        out += next((k for k, c in COLOURS.items() if near(p, c)), "?")
    return out


# name, clip, outer window size, picture rectangle in the panel (before the
# client area cuts it), quadrants (None: not looked at).
ROWS = [
    ("pal-16x9", dict(width=720, height=576, sar=(64, 45)), (1024, 706), (0, 0, 1024, 576), "RGBW"),
    ("pal-4x3", dict(width=720, height=576, sar=(16, 15)), (768, 706), (0, 0, 768, 576), "RGBW"),
    # ffmpeg's rotate=90 is a turn anticlockwise, as GStreamer and ffprobe read it.
    ("turned", dict(width=320, height=240, rotate=90), (240, 450), (0, 0, 240, 320), "GWRB"),
    # 1280 x 720 in a 1024 wide screen: 1024 x 576.
    ("wider-than-screen", dict(width=1280, height=720), (1024, 706), (0, 0, 1024, 576), "RGBW"),
    # Upright 720 x 1280 in 768 high: 638 high, 638 x 720 / 1280 = 358.9 wide.
    ("higher-than-screen", dict(width=1280, height=720, rotate=90), (359, 768),
     (0, 0, 359, 638), "GWRB"),
    ("narrow", dict(width=160, height=120), (197, 250), (0, 0, 160, 120), "RGBW"),
    ("tiny", dict(width=64, height=48), (197, 178), (0, 0, 64, 48), "RGBW"),
    ("one-pixel", dict(width=1, height=1), (197, 131), None, None),
]


class SizeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-sizes-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def open_clip(self, clip):
        program = xwin.Program()
        self.addCleanup(program.close)
        program.choose_file(clip, "alt+f", "o")
        xwin.wait_until(lambda: program.title() == clip + "- Vidora multimedia", timeout=10,
                        message="the file to open")
        return program, program.settle()

    def measure(self, program, expected):
        """The picture's rectangle once it is on screen (or after a while
        without it), and the screenshot it was found in."""
        x0, y0 = program.client_origin()
        g = program.geometry()
        w = g.client_w
        h = g.client_h - program.menu_bar_height
        found = {}

        def settled():
            shot = xwin.Screen.grab()
            box = picture_box(shot, x0, y0, w, h)
            found["shot"], found["box"] = shot, box
            return box == expected

        try:
            xwin.wait_until(settled, timeout=5, interval=0.2, message="the picture")
        except AssertionError:
            pass
        return found["box"], found["shot"], (x0, y0)

    def test_window_and_picture_sizes(self):
        for name, recipe, window, picture, quads in ROWS:
            with self.subTest(name):
                clip = make_clip(self.dir, **recipe)
                program, g = self.open_clip(clip)
                expected = None
                if picture is not None:
                    # The frame's two pixels cut the client area at the right.
                    expected = (picture[0], picture[1], min(picture[2], g.client_w), picture[3])
                box, shot, (x0, y0) = self.measure(program, expected)
                xwin.Screen.grab(save_as=xwin.artifact(f"sizes-{name}.png"))
                print(f"ROW {name}: window {g.outer_size} at {g.outer[:2]}, picture {box}",
                      file=sys.stderr)
                self.assertEqual(g.outer_size, window, g)
                x, y, w, h = g.outer
                self.assertTrue(0 <= x and 0 <= y and x + w <= SCREEN[0] and y + h <= SCREEN[1],
                                f"the window is not wholly on screen: {g}")
                if picture is not None:
                    self.assertEqual(box, expected)
                    self.assertEqual(quadrants(shot, x0, y0, picture), quads)
                program.close()

    def test_subtitles_are_burnt_into_the_picture(self):
        clip = make_clip(self.dir, 320, 240, subtitle="Subtitles are shown")
        program, g = self.open_clip(clip)
        self.assertEqual(g.outer_size, (320, 370))
        x0, y0 = program.client_origin()

        def lit():
            shot = xwin.Screen.grab()
            share = shot.share(x0 + 2, y0 + 160, g.client_w - 4, 78, lambda p: max(p) >= 96)
            print(f"ROW subtitles: window {g.outer_size}, lit share {share:.4f}",
                  file=sys.stderr)
            return share > 0.002

        xwin.wait_until(lit, timeout=5, interval=0.3, message="the subtitle in the picture")
        xwin.Screen.grab(save_as=xwin.artifact("sizes-subtitles.png"))

        # The next file, without subtitles, goes the usual way again: its
        # picture fills its panel, upright.
        clip = make_clip(self.dir, 320, 240, rotate=90)
        program.choose_file(clip, "alt+f", "o")
        xwin.wait_until(lambda: program.title() == clip + "- Vidora multimedia", timeout=10,
                        message="the next file to open")
        g = program.settle()
        self.assertEqual(g.outer_size, (240, 450))
        box, shot, (x0, y0) = self.measure(program, (0, 0, 238, 320))
        self.assertEqual(box, (0, 0, 238, 320))
        self.assertEqual(quadrants(shot, x0, y0, (0, 0, 240, 320)), "GWRB")


class ScaledScreenTest(unittest.TestCase):
    """Xft.dpi 192, as a desktop sets it for a screen scaled by two: the
    window's sizes are logical pixels, and the picture fills its panel with
    twice as many physical ones."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vidora-scaled-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        subprocess.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                        "RESOURCE_MANAGER", "Xft.dpi:\t192\n"], check=True)
        self.addCleanup(subprocess.run, ["xprop", "-root", "-remove", "RESOURCE_MANAGER"])

    def test_picture_fills_the_panel_at_twice_the_pixels(self):
        clip = make_clip(self.dir, 320, 240)
        program = xwin.Program()
        self.addCleanup(program.close)
        program.choose_file(clip, "alt+f", "o")
        xwin.wait_until(lambda: program.title() == clip + "- Vidora multimedia", timeout=10,
                        message="the file to open")
        g = program.settle()
        # The client area in physical pixels: the picture is at its top left,
        # under the menu bar, and cut by the frame at the right.
        found = {}

        def filled():
            shot = xwin.Screen.grab()
            box = picture_box(shot, g.client_x, g.client_y, g.client_w, g.client_h)
            found["box"], found["shot"] = box, shot
            return box is not None and box[3] == 480 and box[0] == 0

        try:
            xwin.wait_until(filled, timeout=5, interval=0.2, message="the scaled picture")
        except AssertionError:
            pass
        box = found["box"]
        xwin.Screen.grab(save_as=xwin.artifact("sizes-scaled.png"))
        print(f"ROW scaled: client {g.client_w}x{g.client_h}, picture {box}", file=sys.stderr)
        self.assertIsNotNone(box)
        left, top, w, h = box
        self.assertEqual((left, h), (0, 480))
        self.assertEqual(w, min(640, g.client_w))
        self.assertEqual(quadrants(found["shot"], g.client_x, g.client_y, (0, top, 640, 480)),
                         "RGBW")


if __name__ == "__main__":
    # A screen of its own at the size the rows expect.
    os.environ.pop("DISPLAY", None)
    os.environ["VIDORA_XSESSION_SCREEN"] = "%dx%dx24" % SCREEN
    xwin.main()
