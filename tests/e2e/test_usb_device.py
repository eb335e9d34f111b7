"""The real program's USB section against the simulated interface: what each
read shows, plugging and unplugging, the other application's lock, a damaged
firmware, the WiFi scan and configuration, and a slow interface."""
import fcntl
import os
import time
import unittest

from devsim import DevSim, quote
from vxe2e import (Utility, UtilityTestCase, app_accessible, button_named, descendants, find_window, is_enabled, press,
                   set_text, texts, wait_for, wayland_session)

TITLE = "VX-417wifi Config Utility V2203.1"
SERIAL = "VX1 123 456"
NO_DEVICE = "No device connected."


def labels(window):
    try:
        return texts(window)
    except Exception:
        return []


def node(window, role, name=None):
    for n in descendants(window):
        try:
            if n.getRoleName() == role and (name is None or n.name == name):
                return n
        except Exception:
            continue
    return None


def errors(run):
    """The error lines of the run's log, but for the weekly check's, which
    finds no update service configured in these runs."""
    return [line for line in run.log_text().splitlines()
            if "(E):" in line and "Failed to connect to server: Could not resolve" not in line]


class UsbDeviceTest(UtilityTestCase):
    def start_with(self, sim, *args):
        run = Utility(self.home, args, sim.utility_env(self.home.env()))
        self.runs.append(run)
        return run, find_window(run.pid, TITLE, proc=run.proc)

    def scans_started(self, run):
        return run.log_text().count("(M): Starting scan.")

    def wait_reads(self, sim, run, n):
        """Waits until `n` more USB sessions (one per device read) began."""
        start = sim.counter("usb-sessions")
        wait_for(lambda: sim.counter("usb-sessions") >= start + n, timeout=60, what="%d more reads" % n)

    def test_plugging_in_and_out(self):
        with DevSim(usb=True, lan=1, args=("--unplugged",)) as sim:
            run, window = self.start_with(sim)
            wait_for(lambda: NO_DEVICE in labels(window), what=NO_DEVICE)
            self.assertEqual(1, self.scans_started(run))
            status = sim.status()

            plugged = time.monotonic()
            sim.control("plug")
            wait_for(lambda: {SERIAL, status["ip"], status["ssid"]} <= set(labels(window)),
                     what="serial, address and network")
            print("read shown %.2f s after plugging in" % (time.monotonic() - plugged))
            # The address appeared: one discovery, and no more on the reads after.
            wait_for(lambda: self.scans_started(run) == 2, what="one discovery")
            self.wait_reads(sim, run, 3)
            self.assertEqual(2, self.scans_started(run))

            # Off its network for a while (address 0, "Connecting…"): the
            # address that comes back gets a discovery of its own.
            sim.control("set joined=0")
            wait_for(lambda: "Connecting\u2026" in labels(window), what="the address 0 shown as Connecting")
            self.assertEqual(2, self.scans_started(run))
            sim.control("set joined=1")
            wait_for(lambda: status["ip"] in labels(window), what="the address again")
            wait_for(lambda: self.scans_started(run) == 3, what="a discovery for the address back")
            self.wait_reads(sim, run, 2)
            self.assertEqual(3, self.scans_started(run))

            self.assertEqual([], errors(run))
            usb_buttons = ("Show device details", "Check for updates", "Device registration", "Scan for networks",
                           "Connect to network", "WiFi tests")
            # (The weekly check of the first read disables the window while
            # it runs.)
            wait_for(lambda: all(is_enabled(button_named(window, name)) for name in usb_buttons),
                     what="the buttons of a device on USB enabled")
            sim.control("unplug")
            wait_for(lambda: NO_DEVICE in labels(window), what=NO_DEVICE + " after unplugging")
            self.assertNotIn(SERIAL, labels(window))
            for name in usb_buttons:
                self.assertFalse(is_enabled(button_named(window, name)), name)
            sim.control("plug")
            wait_for(lambda: {SERIAL, status["ip"]} <= set(labels(window)), what="the read after plugging in again")
            # The same address as before: no new discovery.
            self.wait_reads(sim, run, 2)
            self.assertEqual(3, self.scans_started(run))
            # A read cut short by the unplugging is a missing device, never
            # a damaged firmware.
            self.assertNotIn("Failed to get", run.log_text())
            self.assertEqual(set(), {e.split("(E): ")[1] for e in errors(run)} - {"Device not connected"})
            self.assertEqual(0, run.stop())

    def test_the_other_application_holds_the_interface(self):
        # The other PC application's lock, as its toolkit takes it: a file
        # named after the lock in the home folder, locked, holding a live pid.
        path = os.path.join(self.home.path, "VX-417")
        with open(path, "w") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            lock.write("%d\n" % os.getpid())
            lock.flush()
            with DevSim(usb=True) as sim:
                run, window = self.start_with(sim)
                wait_for(lambda: "Device in use by VX-417." in labels(window), what="the in-use text")
                run.wait_log("(M): VX-417 is running")
                self.assertEqual(0, sim.counter("usb-sessions"))
        os.remove(path)
        self.assertEqual(0, run.stop())

    def test_a_damaged_firmware_gives_the_recovery_tip_once(self):
        with DevSim(usb=True) as sim:
            sim.control("set damaged=1")
            run, window = self.start_with(sim)
            wait_for(lambda: run.log_text().count("Failed to get Wifi info") >= 3, timeout=60,
                     what="three incomplete reads")
            self.assertIn(SERIAL, labels(window))
            app = app_accessible(run.pid)
            tips = [n for n in descendants(app) if n.getRoleName() == "label" and n.name == "Interface recovery"]
            self.assertEqual(1, len(tips))
            self.assertTrue(is_enabled(button_named(window, "Check for updates")))
            for name in ("Show device details", "Scan for networks", "WiFi tests"):
                self.assertFalse(is_enabled(button_named(window, name)), name)
            self.assertEqual(0, run.stop())

    def test_scan_and_connect(self):
        password = "Sup3r-s3cret-passphrase"
        with DevSim(usb=True, scan_ms=200) as sim:
            sim.control("scan-clear")
            sim.control("scan-add ssid=Workshop enc=2 key=90")
            sim.control("scan-add ssid=%s enc=2 key=60" % quote("Cafe <5G> & Bar"))
            sim.control("scan-add ssid=OldRouter enc=1 key=30")
            # A name chosen by whoever runs the network: shown as it is.
            sim.control("set ssid=%s" % quote("Cafe <5G> & Bar"))
            run, window = self.start_with(sim)
            wait_for(lambda: SERIAL in labels(window), what="the first read")
            self.assertIn("Cafe <5G> & Bar", labels(window))
            # The first read also starts the weekly update check, which
            # disables the window until it is over.
            run.wait_log("Failed to connect to server: Could not resolve server host name")
            wait_for(lambda: is_enabled(button_named(window, "Scan for networks")), what="Scan enabled")
            press(window, "Scan for networks")
            combo = node(window, "combo box")
            wait_for(lambda: sim.counter("scans") == 1, what="a scan")
            menu = wait_for(lambda: node(combo, "menu"), what="the combo box's list")
            wait_for(lambda: [menu.getChildAtIndex(i).name for i in range(menu.childCount)] ==
                     ["Workshop", "Cafe <5G> & Bar", "OldRouter"], what="the networks in the list, strongest first")
            self.assertEqual("Workshop", combo.name)

            entry = node(combo, "text")
            set_text(entry, "Workshop")
            set_text(node(window, "password text"), password)
            press(window, "Connect to network")
            written = wait_for(lambda: sim.control("wifi-written") if sim.control("wifi-written").get("written") == "1"
                               else None, what="the configuration written")
            self.assertEqual("Workshop", written["ssid"])
            self.assertEqual("2", written["encryption"])
            self.assertEqual(password, written["passphrase"])
            self.assertEqual("VX417_3456", written["device-name"])

            # A WEP key of the wrong length: the tip, and nothing written.
            set_text(entry, "OldRouter")
            set_text(node(window, "password text"), "0123456789A")
            press(window, "Connect to network")
            run.wait_log("(M): Invalid WEP key specified")
            wait_for(lambda: node(window, "password text").description == "Invalid WEP key entered",
                     what="the password box's tip")
            self.wait_reads(sim, run, 1)
            self.assertEqual(1, sim.counter("wifi-writes"))

            self.assertEqual(0, run.stop())
            # The password is in the password box and in the interface only.
            self.assertNotIn(password, run.log_text())
            self.assertNotIn(password, sim.log())
            self.assertNotIn(password.encode().hex(), sim.log().lower())

    @unittest.skipIf(wayland_session(), "clicks with the pointer, which the headless compositor has none of")
    def test_scan_pressed_while_a_read_is_out(self):
        # The button stays disabled from the click until the scan's own
        # result, whatever the read it waited for does on its completion.
        from test_nested_exit import click
        with DevSim(usb=True, scan_ms=6000) as sim:
            sim.control("scan-clear")
            sim.control("scan-add ssid=Workshop enc=2 key=90")
            # Registered: no tip takes the click for itself.
            sim.control("set registered=1")
            sim.control("fault slow ms=1000")
            self.home.skip_weekly_check()
            run, window = self.start_with(sim)
            wait_for(lambda: SERIAL in labels(window), timeout=60, what="the first read")
            # What the next read brings shows when its completion is handled.
            sim.control("set ssid=Garage")
            sessions = sim.counter("usb-sessions")
            wait_for(lambda: sim.counter("usb-sessions") > sessions, timeout=60, what="the next read")
            self.assertTrue(is_enabled(button_named(window, "Scan for networks")))
            # With the pointer: the click's handler waits for the read, and
            # the accessibility bus's call would wait with it.
            click(window, "Scan for networks")
            wait_for(lambda: sim.counter("scans") == 1, timeout=60, what="the scan after the read")
            wait_for(lambda: "Garage" in labels(window), timeout=60, what="the read's completion shown")
            # The scan takes seconds more (6 s and every answer 1 s late).
            self.assertFalse(is_enabled(button_named(window, "Scan for networks")))
            combo = node(window, "combo box")
            menu = wait_for(lambda: node(combo, "menu"), timeout=60, what="the combo box's list")
            wait_for(lambda: [menu.getChildAtIndex(i).name for i in range(menu.childCount)] == ["Workshop"],
                     timeout=60, what="the scanned network in the list")
            wait_for(lambda: is_enabled(button_named(window, "Scan for networks")), timeout=30,
                     what="Scan enabled by the scan's result")
            self.assertEqual(1, sim.counter("scans"))
            self.assertNotIn("The WiFi scan could not be started", run.log_text())
            self.assertNotIn("Failed to scan for wifi networks.", run.log_text())
            self.assertEqual(0, run.stop())

    def test_a_slow_interface_gets_one_read_at_a_time(self):
        with DevSim(usb=True) as sim:
            # Every answer leaves 600 ms late: a read takes seconds, far
            # longer than the poll's second.
            sim.control("fault slow ms=600")
            # The weekly check asks questions of its own in between.
            self.home.skip_weekly_check()
            run, window = self.start_with(sim)
            wait_for(lambda: SERIAL in labels(window), timeout=60, what="the first slow read")
            self.wait_reads(sim, run, 3)
            seen = sim.control("seen")["last"].split()
            sessions = sim.counter("usb-sessions")
            # Each read opens the interface once and asks its questions in
            # order; a second read queued beside it would interleave them.
            reads = []
            for code in seen:
                if code == "53:04":
                    reads.append([])
                if reads:
                    reads[-1].append(code)
            complete = reads[1:-1]
            self.assertGreaterEqual(len(complete), 2, seen)
            for r in complete:
                self.assertEqual(complete[-1], r, seen)
            self.assertEqual(["53:04", "53:E2", "53:E1"], complete[-1][:3])
            self.assertLessEqual(len(reads), sessions)
            self.assertEqual([], errors(run))

            # Pulled out while the interface is being asked for its WiFi
            # records: no device, not a damaged firmware.
            wait_for(lambda: sim.control("seen")["last"].split()[-1] == "53:E2", timeout=60,
                     what="a read asking for the WiFi records")
            sim.control("unplug")
            wait_for(lambda: NO_DEVICE in labels(window), what=NO_DEVICE)
            self.assertNotIn("Failed to get Wifi info", run.log_text())
            self.assertEqual(0, run.stop())

    def test_an_interface_that_babbles_but_never_answers(self):
        with DevSim(usb=True) as sim:
            self.home.skip_weekly_check()
            run, window = self.start_with(sim)
            wait_for(lambda: SERIAL in labels(window), timeout=60, what="the first read")
            # In upload mode the interface sends 'C' every second; with the
            # serial request silenced nothing else ever comes.
            sim.control("restart into=upload")
            wait_for(lambda: sim.status().get("mode") == "upload" and sim.status().get("plugged") == "1",
                     timeout=60, what="upload mode")
            sim.control("fault silent channel=0x53 cmd=0x04")
            # Reads end, each as a failed read, and the poll goes on.
            wait_for(lambda: run.log_text().count("(E): Read error(2)") >= 2, timeout=90,
                     what="two reads that gave up")
            wait_for(lambda: NO_DEVICE in labels(window), what=NO_DEVICE)
            drains = [line for line in run.log_text().splitlines() if "Extra bytes while draining stream" in line]
            self.assertTrue(drains)
            for line in drains:
                self.assertLess(len(line), 400, line)
            # SIGTERM while a read drains: the program ends at once.
            silenced = sim.counter("silenced")
            wait_for(lambda: sim.counter("silenced") > silenced, timeout=60, what="a read under way")
            asked = time.monotonic()
            self.assertEqual(0, run.stop(timeout=30))
            print("ended %.2f s after SIGTERM during a read" % (time.monotonic() - asked))
            self.assertIn("Exiting system tray.", run.log_text())

    def test_of_two_interfaces_every_read_takes_the_same(self):
        with DevSim(usb=True) as first, DevSim(usb=True) as second:
            second.control("set serial=01-654321-BEEF")
            self.home.skip_weekly_check()
            lower, higher = sorted([first, second], key=lambda sim: sim.usb_socket)
            shown = SERIAL if lower is first else "VX1 654 321"
            for order in ((higher, lower), (lower, higher)):
                env = lower.utility_env(self.home.env())
                env["VX_HIDSHIM_SOCKET"] = ":".join(sim.usb_socket for sim in order)
                run = Utility(self.home, (), env)
                self.runs.append(run)
                window = find_window(run.pid, TITLE, proc=run.proc)
                wait_for(lambda: shown in labels(window), timeout=60, what="the lower path's interface")
                self.wait_reads(lower, run, 3)
                self.assertIn(shown, labels(window))
                self.assertEqual(0, higher.counter("usb-sessions"))
                self.assertEqual(1, run.log_text().count("Several interfaces on USB; using vxhidshim:" +
                                                         lower.usb_socket))
                self.assertEqual(0, run.stop())


if __name__ == "__main__":
    unittest.main(verbosity=2)
