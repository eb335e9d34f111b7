"""The real program as a tray application: icon, menu, windows, Exit."""
import os
import unittest

from devsim import DevSim
from vxe2e import (Utility, UtilityTestCase, app_accessible, choose_tray_menu_item, click_menu_item,
                   click_tray_icon, close_window, descendants, find_window, open_tray_menu, press, texts,
                   tray_icon_window, visible_window, wait_for, window_named, x_window_exists)

MAIN = "VX-417wifi Config Utility V2203.1"
ABOUT = "About VX-417wifi Config Utility"
SERIAL = "VX1 123 456"


class TrayTest(UtilityTestCase):
    def test_menu_opens_the_windows_and_exit_ends_the_program(self):
        run = self.start("-s")
        run.wait_log("(M): Icon installed.")
        tray_icon_window(run.pid)

        choose_tray_menu_item(run.pid, "Find devices")
        find_window(run.pid, MAIN, proc=run.proc)
        run.wait_log("(M): Showing frame.")

        choose_tray_menu_item(run.pid, "About")
        about = find_window(run.pid, ABOUT, proc=run.proc)
        # Its X window may follow its accessible by a moment.
        wait_for(lambda: x_window_exists(run.pid, ABOUT), what="About box's X window")
        press(about, "OK")
        # Gone, not merely hidden.
        wait_for(lambda: not x_window_exists(run.pid, ABOUT), what="About box destroyed")
        self.assertIsNone(window_named(run.pid, ABOUT))

        choose_tray_menu_item(run.pid, "Exit")
        self.assertEqual(0, run.wait())
        self.assertTrue(run.log_text().rstrip().endswith("(M): Exiting system tray."))

    def test_left_click_shows_the_main_window(self):
        run = self.start("-s")
        run.wait_log("(M): Icon installed.")
        click_tray_icon(run.pid, 1)
        find_window(run.pid, MAIN, proc=run.proc)
        self.assertEqual(0, run.stop())


class CloseTest(UtilityTestCase):
    def test_first_close_hints_then_the_window_only_hides(self):
        run = self.start()
        main = wait_for(lambda: visible_window(run.pid, MAIN), what="main window")
        close_window(main)
        box = find_window(run.pid, "Information", proc=run.proc)
        self.assertIn("To open this window again, select 'Find devices' from the system tray application.",
                      texts(box))
        press(box, "OK")
        wait_for(lambda: visible_window(run.pid, MAIN) is None, what="main window hidden")

        choose_tray_menu_item(run.pid, "Find devices")
        main = wait_for(lambda: visible_window(run.pid, MAIN), what="main window again")
        close_window(main)
        wait_for(lambda: visible_window(run.pid, MAIN) is None, what="main window hidden again")
        self.assertIsNone(visible_window(run.pid, "Information"))
        self.assertIsNone(run.proc.poll())
        self.assertEqual(0, run.stop())

class TipTest(UtilityTestCase):
    def test_a_tip_waits_while_the_tray_menu_is_open(self):
        # The interface is plugged in while the tray menu is open. The first
        # read brings the registration tip, whose pop-up would take the
        # menu's pointer grab and close it under the pointer: the item the
        # user then clicks would do nothing. The tip waits for the menu.
        with DevSim(usb=True, args=("--unplugged",)) as sim:
            self.home.skip_weekly_check()
            run = Utility(self.home, (), sim.utility_env(self.home.env()))
            self.runs.append(run)
            window = find_window(run.pid, MAIN, proc=run.proc)
            wait_for(lambda: "No device connected." in texts(window), what="no interface in the window")

            def tip_shown():
                app = app_accessible(run.pid)
                return app is not None and any(n.getRoleName() == "label" and n.name == "Registration"
                                               for n in descendants(app))
            item = open_tray_menu(run.pid, "About")
            sim.control("plug")
            # The read has ended once its serial number is shown; the tip
            # comes from the same ending.
            wait_for(lambda: SERIAL in texts(window), timeout=60, what="the interface read")
            self.assertFalse(tip_shown(), "a tip shown while the menu is open")
            click_menu_item(item)
            about = find_window(run.pid, ABOUT, proc=run.proc)
            wait_for(tip_shown, what="the registration tip once the menu has closed")
            press(about, "OK")
            self.assertIsNone(run.proc.poll())
            self.assertEqual(0, run.stop())


if __name__ == "__main__":
    unittest.main(verbosity=2)
