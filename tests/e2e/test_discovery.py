"""The real program's device list against two simulated interfaces on the
LAN: both are listed with their own addresses, identify makes the chosen one
beep, and the web button hands the browser its address."""
import os
import unittest

from devsim import DevSim
from vxe2e import Utility, UtilityTestCase, descendants, find_window, press, wait_for

TITLE = "VX-417wifi Config Utility V2203.1"
IDENTIFY = "Identify (beep) device"
OPEN_WEB = "Open diagnostic web app in browser"


def device_list(window):
    """The accessible of the device list (the window's only list of entries
    that read "VX... : address")."""
    for node in descendants(window):
        try:
            if node.getRoleName() in ("table", "tree table", "list", "list box") and any(
                    " : " in (node.getChildAtIndex(i).name or "") for i in range(node.childCount)):
                return node
        except Exception:
            continue
    return None


def entries(window):
    lst = device_list(window)
    if lst is None:
        return []
    cells = (lst.getChildAtIndex(i) for i in range(lst.childCount))
    return [c.name for c in cells if c is not None and c.getRoleName() == "table cell"]


def select_entry(window, text):
    lst = device_list(window)
    for i in range(lst.childCount):
        if lst.getChildAtIndex(i).name == text:
            lst.querySelection().selectChild(i)
            return
    raise AssertionError("no entry %r in %r" % (text, entries(window)))


class DiscoveryTest(UtilityTestCase):
    def test_two_interfaces_are_listed_identified_and_opened(self):
        browser_log = os.path.join(self.home.path, "browser.log")
        env = self.home.env(BROWSER=os.path.join(os.environ["VX_SOURCE_DIR"], "tests", "gui", "record-browser"),
                            VX_BROWSER_LOG=browser_log)
        with DevSim(usb=False, lan=2) as sim:
            first, second = sim.lan_addresses
            serials = [sim.control("interfaces")["serial.%d" % i] for i in (1, 2)]
            expected = sorted("VX1 %s %s : %s" % (s[3:6], s[6:9], a) for s, a in zip(serials, (first, second)))
            run = Utility(self.home, (), sim.utility_env(env))
            self.runs.append(run)
            window = find_window(run.pid, TITLE, proc=run.proc)
            wait_for(lambda: sorted(entries(window)) == expected, what="both interfaces listed")
            run.wait_log("(M): Starting scan.")
            # Each accepted answer selects the first entry again, those of the
            # discovery's second pass (half a second on) included: the user's
            # choice below must come after them.
            wait_for(lambda: all(sim.counter("cmd.53:04", i) >= 2 for i in (1, 2)),
                     what="both passes of the discovery received by both interfaces")
            wait_for(lambda: sorted(entries(window)) == expected, what="both interfaces still listed")

            # The first entry is selected: identify beeps that interface only.
            listed = entries(window)
            beeper = 1 if listed[0].endswith(" : " + first) else 2
            press(window, IDENTIFY)
            wait_for(lambda: sim.counter("beeps", beeper) == 1, what="a beep of interface %d" % beeper)
            self.assertEqual(0, sim.counter("beeps", 3 - beeper))

            # The other one, chosen by the user.
            other = [e for e in listed if e != listed[0]][0]
            select_entry(window, other)
            press(window, IDENTIFY)
            wait_for(lambda: sim.counter("beeps", 3 - beeper) == 1, what="a beep of the chosen interface")
            self.assertEqual(1, sim.counter("beeps", beeper))

            press(window, OPEN_WEB)
            address = other.split(" : ")[1]
            wait_for(lambda: os.path.exists(browser_log) and open(browser_log).read() == "http://%s\n" % address,
                     what="the browser given http://" + address)
            self.assertNotIn("(E):", run.log_text())
            self.assertEqual(0, run.stop())


if __name__ == "__main__":
    unittest.main(verbosity=2)
