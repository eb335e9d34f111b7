"""The status area of a real desktop: Xfce's panel with its status tray, which
shows StatusNotifierItems and XEmbed icons (run with VX_TRAY_HOST=xfce4-panel)."""
import unittest

from devsim import DevSim
from hosttray import (TestItem, choose, click_embedded_icon, click_item, embedded_icon, embedded_windows,
                      item_button, open_embedded_menu, open_item_menu, registered_items, restart_panel,
                      wait_item_registered)
from servicesim import ServiceSim
from vxe2e import Utility, UtilityTestCase, find_window, press, showing_button, wait_for, window_named

MAIN = "VX-417wifi Config Utility V2203.1"
CHECK = "Check for updates"
MENU = ["Find devices", "Check for updates", "WiFi tests", "About", "Exit"]


class PanelWithAnItemOfOurOwnTest(unittest.TestCase):
    """What the tests of the program rely on, tried with the small item of
    the test support: its button in the panel, a left click, the menu the
    panel builds from its dbusmenu, a choice from it, and a panel restart."""

    def setUp(self):
        self.items = []

    def tearDown(self):
        for item in self.items:
            item.close()
        if any(test is self for test, _ in self._outcome.result.failures + self._outcome.result.errors):
            for item in self.items:
                print("---- test item %d said: %s" % (item.pid, item.lines))

    def start_item(self, *args):
        item = TestItem(*args)
        self.items.append(item)
        item.wait_line("registered")
        return item

    def test_button_clicks_menu_and_a_restarted_panel(self):
        item = self.start_item("--menu", "Alpha,Beta,Gamma")
        self.assertEqual(["%s/StatusNotifierItem" % item.wait_line("ready ")[0].split()[1]],
                         [wait_item_registered(item.pid)])

        click_item(item.pid, 1)
        item.wait_line("activate ")

        menu = open_item_menu(item.pid)
        self.assertEqual(["Alpha", "Beta", "Gamma"], [label for label, _ in menu])
        choose(menu, "Beta")
        item.wait_line("clicked ")
        self.assertEqual(["clicked Beta"], item.said("clicked "))

        restart_panel()
        item.wait_line("watcher-gone")
        item.wait_line("registered", count=2)
        item_button(item.pid)
        menu = open_item_menu(item.pid)
        choose(menu, "Gamma")
        item.wait_line("clicked ", count=2)
        self.assertEqual(["clicked Beta", "clicked Gamma"], item.said("clicked "))
        # Only the left click activated it.
        self.assertEqual(1, len(item.said("activate ")))

    def test_a_restart_forgets_an_item_that_does_not_register_again(self):
        # What "the icon comes back" rests on: the new panel knows only the
        # items that registered with it, not those of the old one.
        once = self.start_item("--once")
        wait_item_registered(once.pid)
        restart_panel()
        once.wait_line("watcher-gone")
        once.wait_line("watcher-ignored")
        again = self.start_item()
        item_button(again.pid)
        self.assertEqual(["%s/StatusNotifierItem" % again.wait_line("ready ")[0].split()[1]], registered_items())


class XEmbedIconInThePanelTest(UtilityTestCase):
    def test_the_icon_its_clicks_and_its_menu(self):
        run = self.start("-s")
        run.wait_log("(M): Icon installed.")
        embedded_icon(run.pid)
        # An XEmbed icon: no item with the watcher.
        self.assertEqual([], registered_items())

        click_embedded_icon(run.pid, 1)
        find_window(run.pid, MAIN, proc=run.proc)

        menu = open_embedded_menu(run.pid)
        self.assertEqual(MENU, [label for label, _ in menu])
        choose(menu, "Exit")
        self.assertEqual(0, run.wait())
        self.assertTrue(run.log_text().rstrip().endswith("(M): Exiting system tray."))


if __name__ == "__main__":
    unittest.main(verbosity=2)
