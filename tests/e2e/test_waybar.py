"""The real program's status notifier item in a real Wayland host: waybar's
tray on sway (scripts/with-wayland), with no X server. waybar is both the
watcher and the host here: the item registers with it, it draws the item's
image in the bar, and it takes the item back after a restart. The headless
seat has no pointer, so the menu is walked and clicked over D-Bus as a host
does (sniwatcher.py), not through waybar's own popup."""
import os
import signal
import subprocess
import tempfile
import unittest

from hosttray import WATCHER, bus_name_pid, registered_items, wait_item_registered
from sniwatcher import SniWatcher, label_of
from vxe2e import UtilityTestCase, visible_window, wait_for, wayland_session

MAIN = "VX-417wifi Config Utility V2203.1"
MENU = ["Find devices", "Check for updates", "WiFi tests", "About", None, "Exit"]
REGISTERED = "(M): Status notifier item registered with the watcher."
BAR_HEIGHT = 30
CONFIG = """{ "layer": "top", "position": "top", "height": %d,
  "modules-left": [], "modules-center": [], "modules-right": ["tray"],
  "tray": { "icon-size": 22, "spacing": 4 } }
""" % BAR_HEIGHT


def bar_pixels():
    """The bar's strip of the screen (grim, PPM): its RGB bytes."""
    out = subprocess.run(["grim", "-t", "ppm", "-g", "0,0 1280x%d" % BAR_HEIGHT, "-"], capture_output=True,
                         timeout=30)
    if out.returncode != 0:
        raise AssertionError("grim failed: %s" % out.stderr.decode(errors="replace"))
    data = out.stdout
    # P6, width, height, maximum, each followed by one white-space byte.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    return data[pos + 1:]


def icon_blue_pixels(pixels):
    """Pixels of the program's icon's own deep blue: neither waybar's grey
    bar nor the grey "image missing" it draws for an item without an image
    has any."""
    return sum(1 for i in range(0, len(pixels) - 2, 3) if pixels[i + 2] - pixels[i] > 80 and pixels[i + 2] > 100)


class Waybar:
    """waybar with a bar of its tray alone, on the test's session bus."""

    def __init__(self, folder):
        self.folder = folder
        with open(os.path.join(folder, "config"), "w") as f:
            f.write(CONFIG)
        with open(os.path.join(folder, "style.css"), "w") as f:
            f.write("* { font-family: sans-serif; font-size: 12px; }\n")
        self.proc = None
        self.starts = 0

    def start(self):
        self.starts += 1
        log = open(os.path.join(self.folder, "waybar-%d.log" % self.starts), "w")
        self.proc = subprocess.Popen(["waybar", "-c", os.path.join(self.folder, "config"), "-s",
                                      os.path.join(self.folder, "style.css")], stdout=log, stderr=log)
        log.close()
        wait_for(lambda: self.owns_watcher() or self.proc.poll() is not None, what="waybar's watcher")
        if self.proc.poll() is not None:
            raise AssertionError("waybar ended (%d): %s" % (self.proc.returncode, self.log()))

    def owns_watcher(self):
        return bus_name_pid(WATCHER) == self.proc.pid

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=30)
        wait_for(lambda: bus_name_pid(WATCHER) is None, what="the watcher's name free")

    def log(self):
        with open(os.path.join(self.folder, "waybar-%d.log" % self.starts), errors="replace") as f:
            return f.read()[-4000:]


@unittest.skipUnless(wayland_session(), "waybar's tray is a Wayland panel: e2e_wayland_waybar runs this")
class WaybarTest(UtilityTestCase):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="vxwaybar")
        self.bar = Waybar(self.folder)
        self.addCleanup(self.bar.stop)
        self.bar.start()
        # The bar drawn before any item is in it: nothing of the icon there.
        self.assertEqual(0, icon_blue_pixels(wait_for(self.drawn_bar, what="the bar drawn")))
        self.host = SniWatcher()
        self.addCleanup(self.host.close)

    def drawn_bar(self):
        pixels = bar_pixels()
        return pixels if len(pixels) == 1280 * BAR_HEIGHT * 3 else None

    def icon_drawn(self):
        # The 22-pixel icon is mostly that blue.
        return icon_blue_pixels(bar_pixels()) >= 150

    def test_the_item_shows_in_waybar_and_comes_back_after_a_restart(self):
        run = self.start("-s")
        entry = wait_item_registered(run.pid)
        run.wait_log(REGISTERED)
        # waybar is the status area: -s keeps the window hidden.
        run.wait_log("(M): A status area exists: the main window stays hidden (-s switch)")
        self.assertIsNone(visible_window(run.pid, MAIN))
        # waybar drew the item's image into its bar.
        wait_for(self.icon_drawn, what="the item's image in waybar's bar")

        item = (entry.split("/", 1)[0], "/StatusNotifierItem")
        self.assertEqual(MENU, [None if props.get("type") == "separator" else label_of(props)
                                for _, props in self.host.menu(item)])

        # The panel restarted: the same process's item is back in the new
        # waybar's list and bar.
        self.bar.stop()
        run.wait_log("(M): Status notifier watcher gone: the item is unregistered.")
        self.bar.start()
        wait_item_registered(run.pid)
        wait_for(lambda: run.log_text().count(REGISTERED) == 2, what="the second registration logged")
        wait_for(self.icon_drawn, what="the item's image in the restarted bar")
        self.assertIsNone(run.proc.poll())

        # Exit from the item's menu ends the program, and waybar drops it.
        exit_id = [menu_id for menu_id, props in self.host.menu(item) if label_of(props) == "Exit"][0]
        self.host.click(exit_id, item)
        self.assertEqual(0, run.wait())
        wait_for(lambda: entry not in (registered_items() or []), what="the item gone from waybar's list")
        wait_for(lambda: not self.icon_drawn(), what="the item's image gone from the bar")


if __name__ == "__main__":
    unittest.main(verbosity=2)
