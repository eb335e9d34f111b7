"""The real program's WiFi tests window against the simulated interface on
USB: opened from the tray menu, pings run from the interface, the window's
output checked to the character."""
import unittest

from devsim import DevSim
from vxe2e import (Utility, UtilityTestCase, button_named, choose_tray_menu_item, find_window, is_enabled,
                   nodes_with_role, press, set_number, set_text, text_of, visible_window, wait_for, window_named)

TITLE = "WiFi tests"
MAIN = "VX-417wifi Config Utility V2203.1"


def reply(seq, time):
    return "64 bytes from %s: seq=%d time=%d\n" % (reply.address, seq, time)


def summary(host, timeout, avg, low, high, loss):
    return ("ping summary for %s with timeout %dms\navg=%d, min=%d, max=%d, %.1f%% packet loss\n"
            % (host, timeout, avg, low, high, loss))


class WiFiTestsWindow:
    """The window as the accessibility bus shows it."""

    def __init__(self, run):
        self.run = run
        self.acc = find_window(run.pid, TITLE, proc=run.proc)
        texts = nodes_with_role(self.acc, "text")
        self.output = next(n for n in texts if not n.getState().contains(_editable()))
        self.address = next(n for n in texts if n.getState().contains(_editable()))
        self.count, self.timeout = nodes_with_role(self.acc, "spin button")

    def text(self):
        return text_of(self.output)

    def start(self, host, count=10, timeout=1000):
        set_text(self.address, host)
        set_number(self.count, count)
        set_number(self.timeout, timeout)
        wait_for(lambda: text_of(self.address) == host, what="address entered")
        before = self.text()
        press(self.acc, "Start")
        # Start clears the output and relabels the button in one step; a run
        # that fails at once may already have ended and printed its text
        # (each case here prints something else than the one before).
        wait_for(lambda: button_named(self.acc, "Stop") is not None or self.text() != before,
                 what="the run to begin")

    def wait_done(self, timeout=60):
        """The output once the run's result is in: the button reads Start
        and can be pressed again."""
        def done():
            b = button_named(self.acc, "Start")
            return b is not None and is_enabled(b)
        wait_for(done, timeout, interval=0.1, what="end of the ping run")
        return self.text()

    def lines(self):
        return self.text().count("\n")


def _editable():
    import pyatspi
    return pyatspi.STATE_EDITABLE


class WiFiTestsTest(UtilityTestCase):
    def test_ping_runs_print_each_reply_and_the_summary(self):
        with DevSim(usb=True) as sim:
            sim.ping_target("10.20.30.40", "steady.test", times=[20])
            # Ten different times, two of them lost: an average over the
            # replies (15) would differ from the one over the pings (12).
            sim.ping_target("10.20.30.41", "lossy.test", times=range(11, 21), pattern="...x....x.")
            sim.ping_target("10.20.30.42", "stop.test", times=[20], pattern=".x")
            run = Utility(self.home, ("-s",), sim.utility_env(self.home.env()))
            self.runs.append(run)
            run.wait_started()
            choose_tray_menu_item(run.pid, TITLE)
            window = WiFiTestsWindow(run)
            self.assertEqual("", window.text())

            # Ten pings, every reply after 20 ms.
            reply.address = "10.20.30.40"
            window.start("steady.test")
            # The simulator's maximum field is the time + 5: the summary's
            # maximum is that field, not the time.
            self.assertEqual("".join(reply(seq, 20) for seq in range(10)) +
                             summary("steady.test", 1000, 20, 20, 25, 0.0),
                             window.wait_done())
            self.assertEqual(10, sim.counter("pings"))

            # Two lost of ten: loss 20.0%, the average is the sum over ten.
            reply.address = "10.20.30.41"
            window.start("lossy.test", timeout=100)
            expected = ""
            for seq, time in enumerate(range(11, 21)):
                expected += ("Request timeout for seq %d\n" % seq) if seq in (3, 8) else reply(seq, time)
            expected += summary("lossy.test", 100, (11 + 12 + 13 + 15 + 16 + 17 + 18 + 20) // 10, 11, 25, 20.0)
            self.assertEqual(expected, window.wait_done())

            # Stop after three of ten: the loss over the pings made, the
            # average still over ten. The run ends after its current ping,
            # so it may have begun a fourth when Stop arrived.
            reply.address = "10.20.30.42"
            before = sim.counter("pings")
            window.start("stop.test", timeout=100)
            wait_for(lambda: window.lines() >= 3, what="three pings")
            press(window.acc, "Stop")
            stop = wait_for(lambda: button_named(window.acc, "Start"), what="Stop relabelled Start")
            text = window.wait_done()
            made = sim.counter("pings") - before
            self.assertGreaterEqual(made, 3)
            self.assertLess(made, 10)
            replies = [seq for seq in range(made) if seq % 2 == 0]
            expected = "".join(reply(seq, 20) if seq in replies else "Request timeout for seq %d\n" % seq
                               for seq in range(made))
            expected += summary("stop.test", 100, 20 * len(replies) // 10, 20, 25,
                                100.0 * (made - len(replies)) / made)
            self.assertEqual(expected, text)
            self.assertTrue(is_enabled(stop))

            # A host the interface cannot resolve: the interface's error text,
            # and nothing else.
            window.start("nobody.invalid")
            self.assertEqual("Failed to resolve domain name", window.wait_done())

            # Closing brings the main window back.
            press(window.acc, "Close")
            wait_for(lambda: window_named(run.pid, TITLE) is None, what="WiFi tests window closed")
            wait_for(lambda: visible_window(run.pid, MAIN), what="main window shown")
            self.assertIsNone(run.proc.poll())
            self.assertEqual(0, run.stop())


if __name__ == "__main__":
    unittest.main(verbosity=2)
