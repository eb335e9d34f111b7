"""The real program on a desktop without a status area."""
import os
import unittest

from vxe2e import UtilityTestCase, close_window, system_tray_present, visible_window, wait_for, wayland_session

MAIN = "VX-417wifi Config Utility V2203.1"


class NoTrayTest(UtilityTestCase):
    def setUp(self):
        super().setUp()
        # The display's own tray host goes: this file runs on a display of
        # its own (scripts/with-display), so no other test loses it. A
        # Wayland display has none to begin with.
        if not wayland_session():
            try:
                os.kill(int(os.environ["VX_TRAYER_PID"]), 15)
            except ProcessLookupError:
                pass  # gone with an earlier test
        wait_for(lambda: not system_tray_present(), what="the tray host gone")

    def test_closing_the_window_ends_the_program(self):
        run = self.start()
        main = wait_for(lambda: visible_window(run.pid, MAIN), what="main window")
        close_window(main)
        self.assertEqual(0, run.wait())
        self.assertNotIn("To open this window again", run.log_text())
        self.assertTrue(run.log_text().rstrip().endswith("(M): Exiting system tray."))

    def test_silent_start_shows_the_window_and_says_why(self):
        # Hidden, the program could be reached from nowhere.
        run = self.start("-s")
        main = wait_for(lambda: visible_window(run.pid, MAIN), what="main window despite -s")
        run.wait_log("(M): -s switch")
        run.wait_log("(M): No status area on this desktop: showing the main window despite the -s switch")
        run.wait_log("(M): Showing frame.")
        # It is the one window of the program, and closing it ends the run.
        close_window(main)
        self.assertEqual(0, run.wait())


if __name__ == "__main__":
    unittest.main(verbosity=2)
