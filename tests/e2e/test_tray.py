"""The real program as a tray application: icon, menu, windows, Exit."""
import os
import unittest

from vxe2e import (UtilityTestCase, choose_tray_menu_item, click_tray_icon, close_window, find_window, press,
                   texts, tray_icon_window, visible_window, wait_for, window_named, x_window_exists)

MAIN = "VX-417wifi Config Utility V2203.1"
ABOUT = "About VX-417wifi Config Utility"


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

if __name__ == "__main__":
    unittest.main(verbosity=2)
