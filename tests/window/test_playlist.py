"""The playlist in its shown area: entries added and removed through the list
box's context menu, selected with the mouse, and played from the entry after
the selected one."""

import os
import shutil
import tempfile
import time
import unittest

import xwin
from xwin import colour_test, is_face

# The list box under the status row of the window laid out for a 320 x 240
# picture with the playlist shown; entries 13 high inside a 1-pixel frame.
LIST_TOP = 316
ROW = 13
PLAY_BUTTON = (14, 280)


class PlaylistTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vidora-playlist-")
        cls.clips = [xwin.make_clip(os.path.join(cls.dir, f"{name}.avi"), 2, (name,) * 4)
                     for name in ("red", "blue", "green")]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.program = xwin.Program()
        self.addCleanup(self.program.close)

    def rows(self):
        """For each of the first four rows: "selected", "entry" or "empty"."""
        return self.program.playlist_rows(4)

    def click_row(self, index, button=1):
        x0, y0 = self.program.client_origin()
        self.program.click(x0 + 60, y0 + LIST_TOP + index * ROW + ROW // 2, button)

    def popup(self, row, key):
        """Opens the list box's context menu over `row` and picks an item by
        its access letter."""
        self.click_row(row, button=3)
        x0, y0 = self.program.client_origin()
        # The menu opens at the pointer, in the window face's grey.
        y = y0 + LIST_TOP + row * ROW + ROW // 2
        xwin.wait_until(lambda: xwin.Screen.grab().share(x0 + 70, y + 4, 60, 20, is_face) > 0.5,
                        message="the context menu")
        xwin.Screen.grab(save_as=xwin.artifact("playlist-popup.png"))
        xwin.run("xdotool", "key", key)

    def wait_rows(self, want, message):
        seen = []

        def matches():
            seen[:] = self.rows()
            return seen == want

        try:
            xwin.wait_until(matches, message=f"{message}: {want}")
        except AssertionError as e:
            xwin.Screen.grab(save_as=xwin.artifact("playlist-failure.png"))
            raise AssertionError(f"{e}; the rows read {seen}") from None

    def test_popup_adds_and_removes_entries_and_the_advance_follows_the_selection(self):
        p = self.program
        red, blue, green = self.clips
        p.choose_file(red, "alt+f", "o")
        xwin.wait_until(lambda: p.title() == red + "- Vidora multimedia", message="the title")
        # Play > Playlist > View: the list box's 100 pixels below the rows.
        p.key("alt+p", "p", "v")
        xwin.wait_until(lambda: p.geometry().outer_size == (320, 470),
                        message="the window to grow by the playlist area")
        p.settle()
        self.wait_rows(["selected", "empty", "empty", "empty"], "the opened file selected")

        for clip in (blue, green):
            self.popup(0, "a")  # Add file
            p.fill_open_dialog(clip)
        self.wait_rows(["selected", "entry", "entry", "empty"], "two entries added at the end")

        self.click_row(2)
        self.wait_rows(["entry", "entry", "selected", "empty"], "the click to select")
        self.popup(2, "r")  # Remove file
        self.wait_rows(["entry", "entry", "empty", "empty"], "the selected entry removed")
        xwin.Screen.grab(save_as=xwin.artifact("playlist-edited.png"))

        # The first entry selected by the mouse and Play clicked: at the end
        # of the open file the advance plays the entry after the selected.
        self.click_row(0)
        self.wait_rows(["selected", "entry", "empty", "empty"], "the click to select")
        x0, y0 = p.client_origin()
        p.click(x0 + PLAY_BUTTON[0], y0 + PLAY_BUTTON[1])
        xwin.wait_until(lambda: p.title() == blue + "- Vidora multimedia", timeout=5,
                        message="the advance to the second entry")
        self.wait_rows(["entry", "selected", "empty", "empty"], "the advance's selection")
        xwin.wait_until(lambda: xwin.Screen.grab().share(x0 + 20, y0 + 20, 100, 100,
                                                         colour_test("blue")) > 0.99,
                        message="the second entry's picture")
        xwin.Screen.grab(save_as=xwin.artifact("playlist-advanced.png"))


    def test_only_the_users_click_selects_and_what_is_drawn_is_the_selection(self):
        p = self.program
        red, blue, green = self.clips
        p.choose_file(red, "alt+f", "o")
        xwin.wait_until(lambda: p.title() == red + "- Vidora multimedia", message="the title")
        for clip in (blue, green):
            p.key("alt+p", "p", "a")  # Play > Playlist > AddFile
            p.fill_open_dialog(clip)
        p.key("alt+p", "p", "v")
        xwin.wait_until(lambda: p.geometry().outer_size == (320, 470),
                        message="the window to grow by the playlist area")
        p.settle()
        self.wait_rows(["selected", "entry", "entry", "empty"], "three entries")

        # Entry 3 selected and removed: nothing is selected then, also once
        # the list has the focus back from the menu, so a second "Remove
        # file" (from the empty part of the list) removes nothing.
        self.click_row(2)
        self.wait_rows(["entry", "entry", "selected", "empty"], "the click to select")
        self.popup(2, "r")
        self.wait_rows(["entry", "entry", "empty", "empty"], "the selected entry removed")
        self.popup(3, "r")
        self.wait_rows(["entry", "entry", "empty", "empty"], "nothing more removed")
        # A dialog and the focus coming back from it select nothing either.
        self.popup(3, "a")
        p.fill_open_dialog(green)
        self.wait_rows(["entry", "entry", "entry", "empty"], "an entry added, none selected")

        # Ctrl+click on the selected entry leaves it selected.
        self.click_row(1)
        self.wait_rows(["entry", "selected", "entry", "empty"], "the click to select")
        x0, y0 = p.client_origin()
        xwin.run("xdotool", "mousemove", str(x0 + 60), str(y0 + LIST_TOP + ROW + ROW // 2))
        xwin.run("xdotool", "keydown", "ctrl", "click", "1", "keyup", "ctrl")
        time.sleep(0.5)
        self.wait_rows(["entry", "selected", "entry", "empty"], "the entry still selected")

    def test_a_missing_and_a_broken_entry_are_reported_and_the_list_goes_on(self):
        red, blue, _ = self.clips
        missing = os.path.join(self.dir, "nosuch.avi")
        broken = os.path.join(self.dir, "broken.avi")
        with open(broken, "w") as f:
            f.write("not a picture at all\n" * 50)
        # Measured in the bare run, which then makes room: the boxes come
        # while a measuring run would still be looking at its window.
        height = self.program.menu_bar_height
        self.program.close()
        p = xwin.Program([red, missing, broken, blue], title=red + "- Vidora multimedia",
                         menu_bar_height=height)
        self.addCleanup(p.close)
        # Each failure: the load's box, then the tick's "No MCI device open."
        # The user closes each one as it comes; the list goes on meanwhile.
        boxes = set()

        def close_boxes():
            for box in xwin.windows("vidora", p.proc.pid):
                if box not in boxes:
                    boxes.add(box)
                    xwin.Screen.grab(save_as=xwin.artifact(f"playlist-failed-{len(boxes)}.png"))
                xwin.run("xdotool", "windowactivate", "--sync", str(box), check=False)
                xwin.run("xdotool", "key", "Return", check=False)
            return p.title() == blue + "- Vidora multimedia"

        xwin.wait_until(close_boxes, timeout=30, interval=0.2,
                        message="the entry after the failed ones")
        xwin.wait_until(lambda: not (close_boxes() and xwin.windows("vidora", p.proc.pid)),
                        timeout=10, message="the boxes to be closed")
        self.assertEqual(len(boxes), 4, "two boxes for each failed entry")
        x0, y0 = p.client_origin()
        xwin.wait_until(lambda: xwin.Screen.grab().share(x0 + 20, y0 + 20, 100, 100,
                                                         colour_test("blue")) > 0.99,
                        timeout=10, message="the last entry's picture")
        xwin.Screen.grab(save_as=xwin.artifact("playlist-after-failed.png"))


if __name__ == "__main__":
    xwin.main()
