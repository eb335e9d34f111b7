"""The real program's help dialog on the desktop: where it opens, on X and,
natively, on Wayland, where a client cannot place its windows (the
compositor does)."""
import re
import subprocess
import unittest

from vxe2e import (MAIN_WINDOW, UtilityTestCase, compositor_output, compositor_window, find_window, press,
                   visible_window, wait_for, wayland_session, window_named)

HELP = "Help"


def geometry(pid, title):
    """(x, y, width, height) of `pid`'s mapped window `title` on the screen,
    or None: from the compositor on Wayland, from the X server otherwise."""
    if wayland_session():
        found = compositor_window(pid, title)
        return found["rect"] if found else None
    window = visible_window(pid, title)
    if window is None:
        return None
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True,
                         text=True).stdout
    values = dict(kv.split("=", 1) for kv in out.split() if "=" in kv)
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def screen():
    if wayland_session():
        return compositor_output()
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True).stdout.split()
    return (0, 0, int(out[0]), int(out[1]))


def inside(inner, outer):
    return (outer[0] <= inner[0] and outer[1] <= inner[1] and inner[0] + inner[2] <= outer[0] + outer[2]
            and inner[1] + inner[3] <= outer[1] + outer[3])


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def toolkit_warnings(stderr):
    """GTK's and GDK's warnings: a window moved where the display does not
    allow it, a grab of a window that is not there."""
    return [line for line in (stderr or "").splitlines() if re.search(r"\b(Gtk|Gdk)-WARNING", line)]


class WindowsTest(UtilityTestCase):
    def test_the_help_dialog_opens_on_the_screen_by_the_main_window(self):
        run = self.start()
        run.wait_log("(M): Showing frame.")
        main_window = find_window(run.pid, MAIN_WINDOW, proc=run.proc)
        main = wait_for(lambda: geometry(run.pid, MAIN_WINDOW), what="the main window mapped")
        for round in range(2):
            with self.subTest(round=round):
                press(main_window, HELP)
                dialog = wait_for(lambda: geometry(run.pid, HELP), what="the help dialog mapped")
                self.assertTrue(inside(dialog, screen()), (dialog, screen()))
                if wayland_session():
                    # The compositor places a dialog transient for its
                    # window over that window.
                    self.assertTrue(overlap(dialog, main), (dialog, main))
                else:
                    # Beside the main window, its top level with the main
                    # window's (pulled back inside the screen on the right).
                    self.assertEqual(main[1], dialog[1], (dialog, main))
                press(find_window(run.pid, HELP, proc=run.proc), "OK")
                wait_for(lambda: window_named(run.pid, HELP) is None, what="the help dialog closed")
        self.assertEqual(0, run.stop())
        self.assertEqual([], toolkit_warnings(run.err))


if __name__ == "__main__":
    unittest.main(verbosity=2)
