"""The real program on a desktop without a status area."""
import os
import unittest

from vxe2e import UtilityTestCase, close_window, visible_window, wait_for

MAIN = "VX-417wifi Config Utility V2203.1"


class NoTrayTest(UtilityTestCase):
    def setUp(self):
        super().setUp()
        # The display's own tray host goes: this file runs on a display of
        # its own (scripts/with-display), so no other test loses it.
        os.kill(int(os.environ["VX_TRAYER_PID"]), 15)

    def test_closing_the_window_ends_the_program(self):
        run = self.start()
        main = wait_for(lambda: visible_window(run.pid, MAIN), what="main window")
        close_window(main)
        self.assertEqual(0, run.wait())
        self.assertNotIn("To open this window again", run.log_text())
        self.assertTrue(run.log_text().rstrip().endswith("(M): Exiting system tray."))


if __name__ == "__main__":
    unittest.main(verbosity=2)
