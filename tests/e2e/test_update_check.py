"""The real program's update check from the tray menu."""
import unittest

from devsim import DevSim
from vxe2e import (Utility, UtilityTestCase, app_accessible, choose_tray_menu_item, descendants, press, wait_for,
                   window_named)

CHECK = "Check for updates"


def showing_button(pid, title, name):
    """The window titled `title` of `pid` in which the push button `name` is
    showing, or None. While the result replaces "Connecting…", two windows of
    that title exist for a moment, and nodes of the old one may go while they
    are being read."""
    import pyatspi
    app = app_accessible(pid)
    if app is None:
        return None
    for i in range(app.childCount):
        try:
            window = app.getChildAtIndex(i)
            if window is None or window.name != title:
                continue
            for n in descendants(window):
                if (n.getRoleName() == "push button" and n.name == name
                        and n.getState().contains(pyatspi.STATE_SHOWING)):
                    return window
        except Exception:
            continue
    return None


class UpdateCheckTest(UtilityTestCase):
    def check_from_the_menu(self, run, logged):
        run.wait_log("(M): Icon installed.")
        choose_tray_menu_item(run.pid, "Check for updates")
        # The job's answer replaces "Connecting…" with a page that has an OK
        # button; the cause is in the log.
        run.wait_log(logged)
        dialog = wait_for(lambda: showing_button(run.pid, CHECK, "OK"), what="result with an OK button")
        press(dialog, "OK")
        wait_for(lambda: window_named(run.pid, CHECK) is None, what="result dialog closed")
        self.assertIsNone(run.proc.poll())
        self.assertEqual(0, run.stop())

    def test_without_an_interface_on_usb(self):
        self.check_from_the_menu(self.start("-s"), "(E): Device not detected")

    def test_with_an_interface_on_usb_the_run_reaches_the_service_step(self):
        with DevSim(usb=True) as sim:
            run = Utility(self.home, ("-s",), sim.utility_env(self.home.env()))
            self.runs.append(run)
            self.check_from_the_menu(run, "(E): The update service is not available in this version of the utility.")
            self.assertNotIn("Device not detected", run.log_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
