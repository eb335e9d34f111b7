"""The real program ends when asked, whatever the service or the interface
does: in each state of tests/support/stuckstates.py, SIGTERM (and, in one of
them, the tray menu's Exit) ends it with status 0. How long that takes is
measured by bench/hostile, not asserted here: the bound below only tells an
ended program from one that hangs."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

from devsim import DevSim
from servicesim import ServiceSim
from stuckstates import STATES
from vxe2e import Utility, UtilityTestCase, choose_tray_menu_item, wait_for

# Generous: the program's own limit is 3 s.
ENDED_WITHIN_S = 10


class EndingInTimeTest(UtilityTestCase):
    def reach(self, state, sim, svc):
        self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
        if state.weekly:
            # Due: the last check (of an earlier state, in this home) was
            # more than a week ago.
            self.home.write_settings(UpChk="%.6f" % (time.time() / 86400.0 + 2440587.5 - 8))
        else:
            self.home.skip_weekly_check()
        state.setup(sim, svc)
        # The window polls the interface, whose first complete read starts
        # the automatic check: shown for that one.
        run = Utility(self.home, () if state.weekly else ("-s",), sim.utility_env(self.home.env()))
        self.runs.append(run)
        state.start(run)

        def reached():
            if run.proc.poll() is not None:
                raise AssertionError("the utility ended (%s) before the state" % run.proc.returncode)
            return state.reached(sim, svc, run)
        self.ends(run, lambda: wait_for(reached, timeout=90, what="the state %r (%s)" % (state.name, state.note)))
        return run

    def ends(self, run, how):
        """how(); when it fails, the tail of the utility's log and a
        screenshot of the display explain it."""
        try:
            return how()
        except AssertionError:
            print("utility log (tail):\n" + run.log_text()[-4000:])
            shot = os.path.join(tempfile.gettempdir(), "vx-ending-%d-%d.png" % (os.getpid(), run.pid))
            if subprocess.run(["import", "-window", "root", shot], capture_output=True).returncode == 0:
                print("screenshot of the display: " + shot)
            raise

    def test_sigterm_in_every_state(self):
        for state in STATES:
            with self.subTest(state=state.name), DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
                run = self.reach(state, sim, svc)
                self.assertEqual(0, self.ends(run, lambda: run.stop(signal.SIGTERM, timeout=ENDED_WITHIN_S)),
                                 run.log_text()[-4000:])
                log = run.log_text()
                self.assertIn("(M): Signal 15 received", log)
                if state.ended_by:
                    self.assertIn(state.ended_by, log)

    def test_exit_from_the_tray_while_the_service_never_answers(self):
        state = next(s for s in STATES if s.name == "never-answered")
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            run = self.reach(state, sim, svc)
            choose_tray_menu_item(run.pid, "Exit")
            self.assertEqual(0, self.ends(run, lambda: run.wait(ENDED_WITHIN_S)), run.log_text()[-4000:])
            log = run.log_text()
            self.assertIn("(M): Exiting system tray.", log)
            # The check was ended by the stop request, not by the service.
            self.assertIn("The transfer was stopped: the program is ending", log)
            self.assertEqual(1, svc.counter("holding"), "the service let go of the request first")


if __name__ == "__main__":
    unittest.main(verbosity=2)
