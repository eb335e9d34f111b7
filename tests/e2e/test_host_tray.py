"""The status area of a real desktop: Xfce's panel with its status tray, which
shows StatusNotifierItems and XEmbed icons (run with VX_TRAY_HOST=xfce4-panel)."""
import os
import subprocess
import unittest

from devsim import DevSim
from hosttray import (SCRIPTS, TestItem, a11y_address, choose, click_embedded_icon, click_item, embedded_icon,
                      embedded_windows, item_button, items_of, open_embedded_menu, open_item_menu,
                      registered_items, restart_panel, wait_item_registered)
from servicesim import ServiceSim
from test_update_check import UP_TO_DATE, close_result, result_page
from vxe2e import Utility, UtilityTestCase, find_window, wait_for

MAIN = "VX-417wifi Config Utility V2203.1"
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


class StatusNotifierItemInThePanelTest(UtilityTestCase):
    def test_icon_menu_update_check_panel_restart_and_exit(self):
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            # Only the user's check talks to the service.
            self.home.skip_weekly_check()
            run = Utility(self.home, ("-s",), sim.utility_env(self.home.env()))
            self.runs.append(run)

            # A StatusNotifierItem that the panel shows, and no XEmbed icon
            # of the program's beside it.
            wait_item_registered(run.pid)
            item_button(run.pid)
            wait_for(lambda: not embedded_windows(run.pid), what="no XEmbed icon of the program in the panel")

            click_item(run.pid, 1)
            find_window(run.pid, MAIN, proc=run.proc)

            menu = open_item_menu(run.pid)
            self.assertEqual(MENU, [label for label, _ in menu])
            choose(menu, "Check for updates")
            text, dialog = result_page(run, 1)
            self.assertTrue(text.startswith(UP_TO_DATE), text)
            self.assertEqual("EUpdate", svc.request(1)["type"])
            close_result(run, dialog, "OK")

            # The panel restarted: the same program's icon is back.
            restart_panel()
            wait_item_registered(run.pid)
            item_button(run.pid)
            wait_for(lambda: not embedded_windows(run.pid), what="no XEmbed icon of the program after the restart")
            self.assertIsNone(run.proc.poll())

            choose(open_item_menu(run.pid), "Exit")
            self.assertEqual(0, run.wait())
            # The main window's read of the interface may log its own end
            # after this line.
            self.assertIn("(M): Exiting system tray.\n", run.log_text())
            self.assertEqual([], items_of(run.pid))


class XEmbedIconInThePanelTest(UtilityTestCase):
    """The panel's other half, which the test above relies on finding empty:
    it embeds an XEmbed icon. The program gets a session bus of its own, on
    which no watcher runs, so that it has only the panel's XEmbed tray."""

    def test_the_icon_its_clicks_and_its_menu(self):
        bus = subprocess.Popen([os.path.join(SCRIPTS, "dbus-daemon-quiet"), "--session", "--nofork",
                                "--print-address=1"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(bus.wait, 30)
        self.addCleanup(bus.terminate)
        address = bus.stdout.readline().strip()
        self.assertTrue(address, "no address from the private bus")
        run = self.start("-s", DBUS_SESSION_BUS_ADDRESS=address, AT_SPI_BUS_ADDRESS=a11y_address())
        run.wait_log("(M): Icon installed.")
        embedded_icon(run.pid)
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
