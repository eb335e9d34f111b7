"""The real program's update check from the tray menu, with no interface on USB."""
import unittest

from vxe2e import UtilityTestCase, choose_tray_menu_item, descendants, press, wait_for, window_named

CHECK = "Check for updates"


def showing_button(pid, title, name):
    """The showing push button `name` of `pid`'s window `title`, or None."""
    import pyatspi
    window = window_named(pid, title)
    if window is None:
        return None
    for n in descendants(window):
        if n.getRoleName() == "push button" and n.name == name and n.getState().contains(pyatspi.STATE_SHOWING):
            return window
    return None


class UpdateCheckTest(UtilityTestCase):
    def test_menu_check_answers_in_its_dialog_and_logs_the_cause(self):
        run = self.start("-s")
        run.wait_log("(M): Icon installed.")
        choose_tray_menu_item(run.pid, "Check for updates")
        # The job's answer replaces "Connecting…" with a page that has an OK
        # button; the cause is in the log.
        run.wait_log("(E): Device not detected")
        dialog = wait_for(lambda: showing_button(run.pid, CHECK, "OK"), what="result with an OK button")
        press(dialog, "OK")
        wait_for(lambda: window_named(run.pid, CHECK) is None, what="result dialog closed")
        self.assertIsNone(run.proc.poll())
        self.assertEqual(0, run.stop())


if __name__ == "__main__":
    unittest.main(verbosity=2)
