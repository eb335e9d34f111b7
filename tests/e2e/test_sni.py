"""The real program's status notifier item, against a watcher and host of our
own (sniwatcher.py), on a display that also has an XEmbed tray (trayer) and
on one without; on Wayland (e2e_wayland_sni) the item is the only status
area there can be."""
import os
import re
import unittest

from devsim import DevSim
from gi.repository import GLib
from servicesim import ServiceSim
from sniwatcher import SniWatcher, label_of
from test_update_check import UP_TO_DATE, close_result, result_lines, result_page
from vxe2e import (Utility, UtilityTestCase, close_window, find_window, press, system_tray_present, tray_icon_window,
                   visible_window, wait_for, wayland_session)

MAIN = "VX-417wifi Config Utility V2203.1"
TIP = "VX-417wifi Utility"
MENU = ["Find devices", "Check for updates", "WiFi tests", "About", None, "Exit"]
MENU_DE = ["Geräte suchen", "Nach Updates suchen", "WLAN-Tests", "Über", None, "Beenden"]
GERMAN = {"LANG": "de_DE.UTF-8", "LC_ALL": "de_DE.UTF-8", "LANGUAGE": ""}
REGISTERED = "(M): Status notifier item registered with the watcher."
GONE = "(M): Status notifier watcher gone: the item is unregistered."
NO_AREA = "(M): No status area on this desktop: showing the main window despite the -s switch"
NO_XEMBED = "(M): No XEmbed tray on this display: the icon shows where a status notifier watcher registers it."
WAYLAND = wayland_session()
XPM = os.path.join(os.environ.get("VX_SOURCE_DIR", ""), "resources", "vx417wifi.xpm")


def xembed_icon(pid):
    """The program's icon embedded in trayer now, or None."""
    if WAYLAND:
        return None
    try:
        return tray_icon_window(pid, timeout=0)
    except AssertionError:
        return None


def entries(menu):
    """The menu's entries as the host shows them: a label, or None for a
    separator; with the dbusmenu id of each."""
    return [(None if props.get("type") == "separator" else label_of(props), menu_id) for menu_id, props in menu]


def menu_id(watcher, label):
    return dict(entries(watcher.menu()))[label]


def read_xpm(path):
    """The program's own icon, as its source file has it: (width, height,
    [(a, r, g, b)]), colours from their top byte."""
    with open(path) as f:
        strings = re.findall(r'"((?:[^"\\]|\\.)*)"', f.read())
    width, height, colours, chars = map(int, strings[0].split()[:4])
    table = {}
    for line in strings[1:1 + colours]:
        key, colour = line[:chars], line[chars:].split()
        value = colour[colour.index("c") + 1]
        if value.lower() == "none":
            table[key] = None
        else:
            digits = value[1:]
            n = len(digits) // 3
            table[key] = tuple(int(digits[i * n:i * n + 2], 16) for i in range(3))
    pixels = []
    for row in strings[1 + colours:1 + colours + height]:
        for x in range(width):
            rgb = table[row[x * chars:(x + 1) * chars]]
            pixels.append((0, None, None, None) if rgb is None else (255,) + rgb)
    return width, height, pixels


def ms_between(log, first, last):
    """The milliseconds from the log line `first` to the later line `last`:
    each line carries the time since the line before it."""
    lines = log.splitlines()
    start, end = lines.index(first), lines.index(last)
    stamps = (re.match(r"^\d\d:\d\d:\d\d:(\d+) ", line) for line in lines[start + 1:end + 1])
    return sum(int(m.group(1)) for m in stamps if m)


class ItemTest(UtilityTestCase):
    """With trayer on the display (its file's classes run in name order:
    this one before those that stop trayer)."""

    def setUp(self):
        super().setUp()
        if not WAYLAND:
            self.assertTrue(system_tray_present(), "trayer is gone: a test before this one stopped it")
        self.watcher = SniWatcher()
        self.addCleanup(self.watcher.close)

    def test_the_item_replaces_the_xembed_icon_and_serves_the_menu(self):
        self.watcher.appear()
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            self.home.skip_weekly_check()
            run = Utility(self.home, ("-s",), sim.utility_env(self.home.env()))
            self.runs.append(run)
            item = self.watcher.wait_item(1)
            run.wait_log(REGISTERED)
            self.assertEqual(("org.kde.StatusNotifierItem-%d-1" % run.pid, "/StatusNotifierItem"), item)

            props = self.watcher.properties()
            self.assertEqual(TIP, props["Title"])
            self.assertEqual(TIP, props["ToolTip"][2])
            self.assertEqual("Active", props["Status"])
            self.assertEqual("ApplicationStatus", props["Category"])
            self.assertFalse(props["ItemIsMenu"])
            pixmaps = props["IconPixmap"]
            sizes = sorted(w for w, h, _ in pixmaps)
            self.assertIn(22, sizes)
            for w, h, data in pixmaps:
                with self.subTest(size=w):
                    self.assertEqual(w, h)
                    self.assertTrue(16 <= w <= 256, w)
                    self.assertEqual(w * h * 4, len(data))
            # The image's own size, pixel for pixel: ARGB in that order,
            # the transparent pixels transparent.
            width, height, pixels = read_xpm(XPM)
            native = [data for w, h, data in pixmaps if (w, h) == (width, height)]
            self.assertEqual(1, len(native), sizes)
            wrong = []
            for i, (a, r, g, b) in enumerate(pixels):
                got = native[0][i * 4:i * 4 + 4]
                if got[0] != a or (a and any(abs(x - y) > 1 for x, y in zip(got[1:], (r, g, b)))):
                    wrong.append((i, tuple(got), (a, r, g, b)))
            self.assertEqual([], wrong[:5], "%d of %d pixels differ" % (len(wrong), len(pixels)))
            self.assertTrue(any(a == 0 for a, *_ in pixels) and any(a == 255 for a, *_ in pixels))

            # One icon on a desktop that shows both kinds.
            wait_for(lambda: xembed_icon(run.pid) is None, what="the XEmbed icon removed")
            self.assertIsNone(visible_window(run.pid, MAIN))

            self.assertEqual(MENU, [label for label, _ in entries(self.watcher.menu())])

            # An id that the menu does not have is refused and runs nothing.
            with self.assertRaises(GLib.Error):
                self.watcher.click(9999)
            self.assertEqual(0, len(svc.requests()))

            self.watcher.click(menu_id(self.watcher, "Check for updates"))
            text, dialog = result_page(run, len(result_lines(run)) + 1)
            self.assertTrue(text.startswith(UP_TO_DATE), text)
            self.assertEqual("EUpdate", svc.request(1)["type"])
            close_result(run, dialog, "OK")

            # A left click: the main window, as from the XEmbed icon.
            self.watcher.activate(10, 10)
            wait_for(lambda: visible_window(run.pid, MAIN), what="main window after Activate")

            # The panel goes: the XEmbed icon comes back in trayer; on
            # Wayland there is none to come back, and GTK's status icon is
            # never tried there.
            self.watcher.vanish()
            run.wait_log(GONE)
            if WAYLAND:
                self.assertIn(NO_XEMBED, run.log_text())
                self.assertNotIn("XEmbed icon installed again.", run.log_text())
            else:
                tray_icon_window(run.pid)
            # ... and comes back: the item registers again, the XEmbed icon
            # goes again.
            self.watcher.appear()
            self.watcher.wait_item(2)
            wait_for(lambda: run.log_text().count(REGISTERED) == 2, what="the second registration logged")
            wait_for(lambda: xembed_icon(run.pid) is None, what="the XEmbed icon removed again")

            self.watcher.click(menu_id(self.watcher, "Exit"))
            self.assertEqual(0, run.wait())
            self.assertFalse(os.path.exists(os.path.join(self.home.path, "VX-417wifiUtility")), "lock left behind")
            wait_for(lambda: not self.watcher.items, what="the item gone from the watcher")


class LateWatcherTest(UtilityTestCase):
    """Without trayer, and the watcher starts after the program."""

    def setUp(self):
        super().setUp()
        stop_trayer()
        self.watcher = SniWatcher()
        self.addCleanup(self.watcher.close)

    def test_a_watcher_that_comes_late_keeps_the_window_hidden(self):
        run = self.start("-s", **GERMAN)
        run.wait_log("(M): -s switch")
        self.watcher.appear()
        self.watcher.wait_item(1)
        run.wait_log(REGISTERED)
        run.wait_log("(M): A status area exists: the main window stays hidden (-s switch)")
        self.assertNotIn(NO_AREA, run.log_text())
        self.assertIsNone(visible_window(run.pid, MAIN))
        # The menu in the user's language.
        self.assertEqual(MENU_DE, [label for label, _ in entries(self.watcher.menu())])
        # The item is the status area: closing the main window only hides
        # it, with the hint, and "Find devices" brings it back.
        self.watcher.activate()
        main = wait_for(lambda: visible_window(run.pid, MAIN), what="main window after Activate")
        close_window(main)
        box = find_window(run.pid, "Information", proc=run.proc)
        press(box, "OK")
        wait_for(lambda: visible_window(run.pid, MAIN) is None, what="main window hidden")
        self.assertIsNone(run.proc.poll())
        self.watcher.click(menu_id(self.watcher, "Geräte suchen"))
        wait_for(lambda: visible_window(run.pid, MAIN), what="main window from the menu")
        self.watcher.click(menu_id(self.watcher, "Beenden"))
        self.assertEqual(0, run.wait())


class NoStatusAreaTest(UtilityTestCase):
    def setUp(self):
        super().setUp()
        stop_trayer()

    def test_silent_start_waits_then_shows_the_window(self):
        run = self.start("-s")
        wait_for(lambda: visible_window(run.pid, MAIN), what="main window despite -s")
        switch = run.wait_log("(M): -s switch")
        shown = run.wait_log(NO_AREA)
        # It waited for a panel that might start after it.
        self.assertGreaterEqual(ms_between(run.log_text(), switch, shown), 4500, (switch, shown))
        self.assertEqual(0, run.stop())


def stop_trayer():
    """Stops the display's trayer: this file runs on a display of its own
    (scripts/with-display), so no other test loses it. A Wayland display has
    no XEmbed tray to stop."""
    if WAYLAND:
        return
    try:
        os.kill(int(os.environ["VX_TRAYER_PID"]), 15)
    except ProcessLookupError:
        pass
    wait_for(lambda: not system_tray_present(), what="the tray host gone")


if __name__ == "__main__":
    unittest.main(verbosity=2)
