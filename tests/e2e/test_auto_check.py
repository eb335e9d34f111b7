"""The real program's weekly automatic update check: started by the first
complete read of the interface when the last one is a week old (or none is
recorded), silent unless the service offers a firmware update."""
import re
import time
import unittest

from devsim import DevSim
from servicesim import ServiceSim
from vxe2e import (Utility, UtilityTestCase, app_accessible, find_window, press_showing, showing_button, wait_for,
                   window_named)

TITLE = "VX-417wifi Config Utility V2203.1"
OFFER = "VX-417wifi update available"
NOTHING = "(M): Automatic update check: nothing to show (no firmware update offered)"
OFFERED = "(M): Automatic update check: firmware update offered: "


def julian_now():
    return time.time() / 86400.0 + 2440587.5


class AutoCheckTest(UtilityTestCase):
    def stored_day(self):
        """The day of the last automatic check as the program stored it."""
        with open(self.home.settings_file) as f:
            m = re.search(r"^UpChk=(.*)$", f.read(), re.M)
        return float(m.group(1)) if m else None

    def start_shown(self, sim):
        run = Utility(self.home, (), sim.utility_env(self.home.env()))
        self.runs.append(run)
        find_window(run.pid, TITLE, proc=run.proc)
        return run

    def wait_reads(self, sim, n):
        start = sim.counter("usb-sessions")
        wait_for(lambda: sim.counter("usb-sessions") >= start + n, timeout=60, what="%d more reads" % n)

    def windows(self, run):
        app = app_accessible(run.pid)
        names = []
        for i in range(app.childCount if app else 0):
            try:
                names.append(app.getChildAtIndex(i).name)
            except Exception:
                continue
        return names

    def test_weekly_check(self):
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            # Registered: no registration tip among the windows.
            sim.control("set registered=1")
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)

            # Never checked: the first complete read starts the check, which
            # shows nothing when nothing is offered; the day is stored.
            self.assertIsNone(self.stored_day())
            run = self.start_shown(sim)
            run.wait_log(NOTHING, timeout=60)
            self.assertEqual(1, svc.counter("conversations-ended"))
            self.assertEqual("EUpdate", svc.request(1)["type"])
            stored = self.stored_day()
            self.assertIsNotNone(stored)
            self.assertAlmostEqual(julian_now(), stored, delta=0.01)
            # Later reads start none, and no window but the main one shows.
            self.wait_reads(sim, 3)
            self.assertEqual(1, svc.counter("conversations-started"))
            self.assertEqual([TITLE], self.windows(run))
            self.assertEqual(0, run.stop())

            # A week later, with an offer: the offer is shown.
            svc.script("firmware")
            svc.control("reset-counters")
            self.home.write_settings(UpChk="%.6f" % (stored - 7.001))
            run = self.start_shown(sim)
            dialog = wait_for(lambda: showing_button(run.pid, OFFER, "Cancel"), timeout=60, what="the offer")
            wait_for(lambda: OFFERED in run.log_text(), what="the offer logged")
            self.assertEqual(1, svc.counter("conversations-ended"))
            self.assertAlmostEqual(julian_now(), self.stored_day(), delta=0.01)
            press_showing(dialog, "Cancel")
            wait_for(lambda: window_named(run.pid, OFFER) is None, what="the offer closed")
            self.assertEqual(0, run.stop())

            # Checked today (the day the program stored): no check.
            svc.control("reset-counters")
            run = self.start_shown(sim)
            self.wait_reads(sim, 3)
            self.assertEqual(0, svc.counter("requests"))
            self.assertNotIn("Automatic update check", run.log_text())
            self.assertEqual(0, run.stop())

    def test_silent_service(self):
        # A service that accepts the check and never answers: after a while
        # the greyed window is explained by the check's progress dialog, and
        # the check gives up at the transfer's stall limit (a minute) with
        # its failure shown.
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            sim.control("set registered=1")
            svc.fault("hang", ms=600000)
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            run = self.start_shown(sim)
            run.wait_log("(M): Automatic update check still running after 10000 ms: showing its progress", timeout=60)
            self.assertEqual(1, svc.counter("holding"))
            self.assertIsNotNone(window_named(run.pid, "Check for updates"))
            try:
                wait_for(lambda: showing_button(run.pid, "Check for updates", "OK"), timeout=120,
                         what="the check's failure")
            except AssertionError:
                print("utility log (tail):\n" + run.log_text()[-4000:])
                raise
            # The worker logs the failure too, just before: the result's own
            # line is the one that says the check ended with it.
            run.wait_log("(M): Update check result: Failed to connect to server: Connection to server timed out")
            self.assertEqual(0, run.stop())


if __name__ == "__main__":
    unittest.main(verbosity=2)
