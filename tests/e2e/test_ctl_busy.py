"""vx417ctl keeps off an interface that someone else uses: the window's
utility, the other PC application, another vx417ctl. A refused command exits
4 with its message before it has sent the interface a single report.

The refused command is given an interface of its own (a second simulator)
that only it could reach: whatever that simulator counts came from the
refused command, while the first one goes on serving its real user."""
import fcntl
import os

from ctl import ctl, finish, start_ctl
from devsim import DevSim
from vxe2e import Utility, UtilityTestCase, wait_for

UTILITY_BUSY = ("The VX-417wifi Utility (or another vx417ctl) is using the interface. End it (tray menu, Exit) "
                "and try again.")
OTHER_BUSY = "The VX-417wifi interface is in use by the VX-417 PC Application"
# What shows any use of the interface on USB: looking for it, opening it,
# sending it a report, a command.
TRAFFIC = ("usb-enumerations", "usb-sessions", "usb-reports-in", "commands")


def traffic(sim):
    counters = sim.control("counters")
    return {name: int(counters[name]) for name in TRAFFIC}


class CtlBusyTest(UtilityTestCase):
    def refused(self, sim, message):
        """Runs `info` against `sim`, which nobody else uses: exit 4 with
        `message`, and not a report sent."""
        before = traffic(sim)
        run = ctl(self.home, "info", env=sim.utility_env(self.home.env()))
        self.assertEqual(4, run.code, run.explain())
        self.assertEqual("vx417ctl: %s\n" % message, run.err, run.explain())
        self.assertEqual("", run.out, run.explain())
        self.assertEqual(before, traffic(sim), run.explain())

    def test_the_window_holds_the_interface(self):
        with DevSim() as used, DevSim() as spare:
            run = Utility(self.home, (), used.utility_env(self.home.env()))
            self.runs.append(run)
            run.wait_started(timeout=60)
            # The window reads its interface over and over meanwhile.
            wait_for(lambda: used.counter("usb-sessions") >= 2, timeout=60, what="the window's reads")
            self.refused(spare, UTILITY_BUSY)
            self.assertEqual({name: 0 for name in TRAFFIC}, traffic(spare))
            self.assertEqual(0, run.stop())

            # Once the window has ended, the command has the interface.
            after = ctl(self.home, "info", "--json", env=used.utility_env(self.home.env()))
            self.assertEqual(0, after.code, after.explain())
            self.assertEqual(used.status()["serial"], after.json()["serial_record"])

    def test_the_other_application_holds_the_interface(self):
        # The other PC application's lock, as its toolkit takes it: a file
        # named after the lock in the home folder, locked, holding a live pid.
        with DevSim() as sim:
            path = os.path.join(self.home.path, "VX-417")
            with open(path, "w") as lock:
                fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                lock.write("%d\n" % os.getpid())
                lock.flush()
                self.refused(sim, OTHER_BUSY)
            os.remove(path)
            self.assertEqual({name: 0 for name in TRAFFIC}, traffic(sim))
            run = ctl(self.home, "info", env=sim.utility_env(self.home.env()))
            self.assertEqual(0, run.code, run.explain())

    def test_another_command_holds_the_interface(self):
        with DevSim() as used, DevSim() as spare:
            # A scan that takes its time: the first command waits for the
            # interface's answer while the second one tries.
            used.control("set scan-ms=6000")
            args = ("wifi", "scan", "--json")
            first = start_ctl(self.home, *args, env=used.utility_env(self.home.env()), stdin=None)
            wait_for(lambda: used.counter("cmd.53:E3") >= 1, timeout=60, what="the first command's scan")
            self.refused(spare, UTILITY_BUSY)
            self.assertEqual({name: 0 for name in TRAFFIC}, traffic(spare))
            run = finish(first, self.home, args)
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual("Workshop", run.json()["networks"][0]["ssid"])
            # The lock went with the first command.
            again = ctl(self.home, "info", env=spare.utility_env(self.home.env()))
            self.assertEqual(0, again.code, again.explain())


if __name__ == "__main__":
    import unittest
    unittest.main()
