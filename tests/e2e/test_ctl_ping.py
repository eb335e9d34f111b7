"""vx417ctl ping against the simulated interface on USB: the WiFi tests
window's lines and summary to the character, the count, losses, the exit
codes of each failure, and Ctrl-C during a run."""
import signal
import subprocess
import threading
import unittest

from ctl import CtlRun, ctl, finish, start_ctl
from devsim import DevSim
from vxe2e import Home, wait_for


def reply(address, seq, time):
    return "64 bytes from %s: seq=%d time=%d\n" % (address, seq, time)


def timeout_line(seq):
    return "Request timeout for seq %d\n" % seq


def summary(host, timeout, avg, low, high, loss):
    return ("ping summary for %s with timeout %dms\navg=%d, min=%d, max=%d, %.1f%% packet loss\n"
            % (host, timeout, avg, low, high, loss))


class Lines:
    """What a started run prints, read as it comes."""

    def __init__(self, proc):
        self.proc = proc
        self.text = b""
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            self.text += line

    def finish(self, home, args, timeout=60):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.thread.join(timeout)
        err = self.proc.stderr.read()
        run = CtlRun(list(args), self.proc.returncode, self.text, err, home)
        if self.proc.returncode == -signal.SIGKILL:
            raise AssertionError("vx417ctl did not end within %.0f s%s" % (timeout, run.explain()))
        return run


class CtlPingTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def test_runs_print_the_windows_lines_and_summary(self):
        with DevSim(usb=True) as sim:
            env = sim.utility_env(self.home.env())
            sim.ping_target("10.20.30.40", "steady.test", times=[20])
            # Ten different times, two lost: an average over the replies (15)
            # would differ from the one over the pings asked for (12).
            sim.ping_target("10.20.30.41", "lossy.test", times=range(11, 21), pattern="...x....x.")
            sim.ping_target("10.20.30.42", "gone.test", times=[20], pattern="x")
            lossy = "".join(timeout_line(seq) if seq in (3, 8) else reply("10.20.30.41", seq, time)
                            for seq, time in enumerate(range(11, 21)))
            # (arguments, exit code, pings the interface got, output). The
            # simulator's maximum field is the time + 5: the summary's
            # maximum is that field.
            cases = [
                (["steady.test", "-c", "3", "-i", "0"], 0, 3,
                 "".join(reply("10.20.30.40", seq, 20) for seq in range(3)) +
                 summary("steady.test", 1000, 20, 20, 25, 0.0)),
                (["lossy.test", "--timeout=100", "--interval", "0"], 0, 10,
                 lossy + summary("lossy.test", 100, (11 + 12 + 13 + 15 + 16 + 17 + 18 + 20) // 10, 11, 25, 20.0)),
                (["-c2", "-W", "50", "gone.test", "-i", "0"], 1, 2,
                 timeout_line(0) + timeout_line(1) + summary("gone.test", 50, 0, 100000, 0, 100.0)),
            ]
            for args, code, pings, out in cases:
                with self.subTest(args=args):
                    before = sim.counter("pings")
                    run = ctl(self.home, "ping", *args, env=env)
                    self.assertEqual(code, run.code, run.explain())
                    self.assertEqual(out, run.out, run.explain())
                    self.assertEqual(pings, sim.counter("pings") - before, run.explain())
                    self.assertEqual("", run.err, run.explain())

            # The default count, time-out and pause are the window's: ten
            # pings with the request's interval of a second. Only the count is
            # visible here (the pauses would make the test slow).
            run = ctl(self.home, "ping", "steady.test", "-i", "0", env=env)
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual("".join(reply("10.20.30.40", seq, 20) for seq in range(10)) +
                             summary("steady.test", 1000, 20, 20, 25, 0.0), run.out, run.explain())

    def test_failures_have_their_exit_codes_and_texts(self):
        with DevSim(usb=True) as sim:
            env = sim.utility_env(self.home.env())
            sim.ping_target("10.20.30.40", "steady.test", times=[20])

            # The interface refuses the ping: its text, no summary, exit 1.
            run = ctl(self.home, "ping", "nobody.invalid", "-i", "0", env=env)
            self.assertEqual(1, run.code, run.explain())
            self.assertEqual("", run.out, run.explain())
            self.assertIn("Failed to resolve domain name", run.err, run.explain())

            # The interface does not answer the ping request: exit 5.
            sim.control("fault silent channel=0x53 cmd=0x58")
            run = ctl(self.home, "ping", "steady.test", "-c", "1", env=env, timeout=60)
            self.assertEqual(5, run.code, run.explain())
            self.assertEqual("", run.out, run.explain())
            sim.control("fault clear")

            # The interface leaves USB in the middle of a run: the lines so
            # far, its text, no summary.
            args = ("ping", "steady.test", "-c", "5", "-i", "2000")
            proc = start_ctl(self.home, *args, env=env)
            lines = Lines(proc)
            wait_for(lambda: lines.text, timeout=60, what="the first ping's line")
            sim.control("unplug")
            run = lines.finish(self.home, args)
            self.assertEqual(5, run.code, run.explain())
            self.assertEqual(reply("10.20.30.40", 0, 20), run.out, run.explain())
            self.assertNotEqual("", run.err, run.explain())

            # No interface on USB (it is still unplugged).
            before = sim.counter("pings")
            run = ctl(self.home, "ping", "steady.test", env=env)
            self.assertEqual(3, run.code, run.explain())
            self.assertIn("Device not detected", run.err, run.explain())
            self.assertEqual(before, sim.counter("pings"))

            for args in (["steady.test", "-c", "0"], ["steady.test", "-c", "101"], ["steady.test", "-W", "49"],
                         ["steady.test", "-W", "2001"], ["steady.test", "-i", "10001"], ["ab"], ["ab  "],
                         ["x" * 65], []):
                with self.subTest(args=args):
                    run = ctl(self.home, "ping", *args, env=env)
                    self.assertEqual(2, run.code, run.explain())
                    self.assertEqual("", run.out, run.explain())

    def test_ctrl_c_ends_the_run_with_the_summary_so_far(self):
        with DevSim(usb=True) as sim:
            env = sim.utility_env(self.home.env())
            # Slow replies and long pauses: the signal comes while the run
            # waits for one or the other.
            sim.ping_target("10.20.30.43", "slow.test", times=[1500])
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(signal=sig):
                    before = sim.counter("pings")
                    args = ("ping", "slow.test", "-W", "2000", "-i", "3000")
                    proc = start_ctl(self.home, *args, env=env)
                    wait_for(lambda: sim.counter("pings") - before >= 2, timeout=60, what="a second ping")
                    proc.send_signal(sig)
                    run = finish(proc, self.home, args, timeout=60)
                    self.assertEqual(1, run.code, run.explain())
                    lines = run.out.splitlines(True)
                    made = len(lines) - 2
                    self.assertGreaterEqual(made, 1, run.explain())
                    self.assertLess(made, 10, run.explain())
                    self.assertEqual("".join(reply("10.20.30.43", seq, 1500) for seq in range(made)) +
                                     summary("slow.test", 2000, 1500 * made // 10, 1500, 1505, 0.0),
                                     run.out, run.explain())
                    # Nothing more is asked of the interface once the run has
                    # ended.
                    self.assertLessEqual(sim.counter("pings") - before, made + 1, run.explain())


if __name__ == "__main__":
    unittest.main(verbosity=2)
