"""The real program as a tray application: icon, menu, windows, Exit."""
import os
import unittest

from vxe2e import Home, Utility, choose_tray_menu_item, find_window, press, tray_icon_window, wait_for

MAIN = "VX-417wifi Config Utility V2203.1"
ABOUT = "About VX-417wifi Config Utility"


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.run_ = None

    def tearDown(self):
        if self.run_:
            self.run_.kill()
        self.home.cleanup()

    def test_menu_opens_the_windows_and_exit_ends_the_program(self):
        self.run_ = run = Utility(self.home, ["-s"])
        run.wait_log("(M): Icon installed.")
        tray_icon_window(run.pid)

        choose_tray_menu_item(run.pid, "Find devices")
        find_window(run.pid, MAIN, proc=run.proc)
        run.wait_log("(M): Showing frame.")

        choose_tray_menu_item(run.pid, "About")
        about = find_window(run.pid, ABOUT, proc=run.proc)
        press(about, "OK")
        wait_for(lambda: _gone(run.pid, ABOUT), what="About box closed")

        choose_tray_menu_item(run.pid, "Exit")
        self.assertEqual(0, run.wait())
        self.assertTrue(run.log_text().rstrip().endswith("(M): Exiting system tray."))

    def test_left_click_shows_the_main_window(self):
        self.run_ = run = Utility(self.home, ["-s"])
        run.wait_log("(M): Icon installed.")
        from vxe2e import click_tray_icon
        click_tray_icon(run.pid, 1)
        find_window(run.pid, MAIN, proc=run.proc)
        self.assertEqual(0, run.stop())


def _gone(pid, title):
    from vxe2e import app_accessible
    app = app_accessible(pid)
    if app is None:
        return True
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.name == title:
            return False
    return True


class CloseTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.run_ = None

    def tearDown(self):
        if self.run_:
            self.run_.kill()
        self.home.cleanup()

    def test_first_close_hints_then_the_window_only_hides(self):
        from vxe2e import close_window, visible_window
        self.run_ = run = Utility(self.home, [])
        main = wait_for(lambda: visible_window(run.pid, MAIN), what="main window")
        close_window(main)
        box = find_window(run.pid, "Information", proc=run.proc)
        self.assertIn("To open this window again, select 'Find devices' from the system tray application.",
                      [n for n in __import__("vxe2e").texts(box)])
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
