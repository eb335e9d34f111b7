"""The real program's update check from the tray menu."""
import os
import re
import shutil
import socket
import time
import unittest

from devsim import DevSim
from servicesim import ServiceSim
from sniwatcher import SniWatcher, label_of
from vxe2e import (Utility, UtilityTestCase, app_accessible, button_named, choose_tray_menu_item, descendants,
                   find_window, is_enabled, press, press_showing, showing_button, showing_in, texts, wait_for,
                   wayland_session, window_named)

CHECK = "Check for updates"
TITLE = "VX-417wifi Config Utility V2203.1"
SERIAL = "VX1 123 456"
UP_TO_DATE = "Your VX-417wifi is up to date"
NO_DEVICE_TEXT = "No VX-417wifi device is currently connected"
RESULT = re.compile(r"\(M\): Update check result( \(firmware update offered\))?: (.*)$")


def free_port():
    """A loopback TCP port that nothing listens on (now)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def result_lines(run):
    """(offered, page text) of each check result the run showed, in order."""
    return [(m.group(1) is not None, m.group(2)) for m in map(RESULT.search, run.log_text().splitlines()) if m]


def result_page(run, count, button="OK", offered=False, timeout=60):
    """Waits for the run's `count`-th check result and its dialog with the
    showing button `button`; returns (page text, dialog). The log records the
    page's text as shown (the page itself is drawn, not in the accessibility
    tree)."""
    wait_for(lambda: len(result_lines(run)) >= count, timeout, what="check result %d" % count)
    shown_offer, text = result_lines(run)[count - 1]
    assert shown_offer == offered, (shown_offer, text)
    dialog = wait_for(lambda: showing_button(run.pid, CHECK, button), timeout,
                      what="the result with the button %r" % button)
    return text, dialog


def manual_check(run, button="OK", offered=False):
    """Check for updates from the tray menu, to its result."""
    count = len(result_lines(run)) + 1
    choose_tray_menu_item(run.pid, CHECK)
    return result_page(run, count, button, offered)


def close_result(run, dialog, button):
    press_showing(dialog, button)
    wait_for(lambda: window_named(run.pid, CHECK) is None, what="result dialog closed")


class UpdateCheckTest(UtilityTestCase):
    def check_from_the_menu(self, run, logged):
        run.wait_started()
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

    def run_with_interface(self, sim, args=("-s",)):
        run = Utility(self.home, args, sim.utility_env(self.home.env()))
        self.runs.append(run)
        return run

    def test_with_an_interface_and_no_service_configured(self):
        # The settings name no service: the host never resolves, and the
        # user is told that the server could not be reached, not that the
        # interface is missing.
        with DevSim(usb=True) as sim:
            run = self.run_with_interface(sim)
            self.check_from_the_menu(run, "(E): Failed to connect to server: Could not resolve server host name")
            self.assertNotIn("Device not detected", run.log_text())

    def test_the_answers_of_the_service(self):
        # One run: the page as the service sent it, with OK only; answers
        # without an update record; then an offer, with Cancel (declined).
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            # Only the user's checks talk to the service.
            self.home.skip_weekly_check()
            run = self.run_with_interface(sim)
            run.wait_started()

            text, dialog = manual_check(run)
            self.assertTrue(text.startswith(UP_TO_DATE), text)
            self.assertIsNone(showing_in(dialog, "Cancel"))
            self.assertEqual("EUpdate", svc.request(1)["type"])
            close_result(run, dialog, "OK")

            for answer, data in (("EUpdateResponse", "0802"), ("EAck", "0800")):
                with self.subTest(answer=answer):
                    svc.fault("garbage", data=data)
                    text, dialog = manual_check(run)
                    self.assertEqual("Unknown response from server.", text)
                    self.assertIsNone(showing_in(dialog, "Cancel"))
                    close_result(run, dialog, "OK")

            svc.script("firmware")
            text, dialog = manual_check(run, button="Cancel", offered=True)
            self.assertIsNotNone(showing_in(dialog, "Update"))
            close_result(run, dialog, "Cancel")
            self.assertEqual(0, svc.counter("unexpected"))
            self.assertNotIn("(E):", run.log_text())
            self.assertIsNone(run.proc.poll())
            self.assertEqual(0, run.stop())

    def test_failures_of_the_check(self):
        # One run through the failures, the interface plugged in all along:
        # each shows its own cause (never the no-device text), the program
        # goes on polling, and the next check works. The service first is
        # not there, then not trusted, then answers with the faults in turn.
        with DevSim(usb=True) as sim:
            port = free_port()
            trust = os.path.join(self.home.path, "service.pem")
            with ServiceSim() as other:
                # A certificate, but not the service's.
                shutil.copy(other.cert_file, trust)
            self.home.write_settings(ServiceHost="localhost:%d" % port, ServiceCertificate=trust)
            self.home.skip_weekly_check()
            # The main window shown: the interface is read every second.
            run = self.run_with_interface(sim, args=())
            run.wait_started()

            def failed_check(name, expected):
                sessions = sim.counter("usb-sessions")
                errors = run.log_text().count("(E): ")
                text, dialog = manual_check(run)
                self.assertTrue(text.startswith(expected), "%s: %r" % (name, text))
                self.assertNotIn(NO_DEVICE_TEXT, text, name)
                close_result(run, dialog, "OK")
                # The cause is logged as an error.
                self.assertGreater(run.log_text().count("(E): "), errors, name)
                # The device poll goes on.
                wait_for(lambda: sim.counter("usb-sessions") >= sessions + 2, timeout=60,
                         what="device reads after the %s" % name)
                print("%s: %s" % (name, text))

            def working_check(name):
                text, dialog = manual_check(run)
                self.assertTrue(text.startswith(UP_TO_DATE), "after the %s: %r" % (name, text))
                close_result(run, dialog, "OK")

            failed_check("unreachable service", "Failed to connect to server: ")
            with ServiceSim(script="check", port=port) as svc:
                failed_check("untrusted certificate", "Failed to connect to server: ")
                self.assertEqual(0, svc.counter("requests"))
                shutil.copy(svc.cert_file, trust)
                working_check("untrusted certificate")

                for name, kind, keys, expected in (
                        ("HTTP 500", "status", {"code": 500}, "Failed to connect to server: server error (500)"),
                        ("service error", "error", {"text": "Service down <for> maintenance"},
                         "Service down <for> maintenance"),
                        ("unparsable answer", "garbage", {}, "Failed to parse server response")):
                    with self.subTest(case=name):
                        svc.fault(kind, **keys)
                        failed_check(name, expected)
                        working_check(name)

                # A slow service: "Connecting…" stays, without a button, until
                # the page comes.
                svc.fault("slow", ms=4000)
                count = len(result_lines(run)) + 1
                started = time.monotonic()
                choose_tray_menu_item(run.pid, CHECK)
                waiting = wait_for(lambda: window_named(run.pid, CHECK), what="the Connecting dialog")
                self.assertIsNone(showing_in(waiting, "OK"))
                text, dialog = result_page(run, count)
                self.assertGreaterEqual(time.monotonic() - started, 4.0)
                self.assertTrue(text.startswith(UP_TO_DATE), text)
                close_result(run, dialog, "OK")
                working_check("slow service")
            self.assertIsNone(run.proc.poll())
            self.assertEqual(0, run.stop())

    def test_the_offered_firmware_update(self):
        # The page's update button: the service drives the update through the
        # program, the interface takes the image whole and the pack as /5.bin.
        # A check asked for meanwhile starts nothing; one afterwards works.
        with DevSim(usb=True) as sim, ServiceSim(script="firmware") as svc:
            svc.control("set image-size=65536")
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            self.home.skip_weekly_check()
            run = self.run_with_interface(sim)
            run.wait_started()
            text, dialog = manual_check(run, button="Cancel", offered=True)
            press_showing(dialog, "Update")
            wait_for(lambda: sim.status()["mode"] == "upload", timeout=60, what="the interface ready for the image")
            # Without a status area (Wayland) the main window is hidden
            # while the update runs, and nothing offers a check.
            if not wayland_session():
                choose_tray_menu_item(run.pid, CHECK)
                run.wait_log("(M): Update check not started: a firmware update is running")
                self.assertIsNone(window_named(run.pid, CHECK))
            wait_for(lambda: svc.counter("conversations-ended") == 2, timeout=120, what="the firmware update's end")
            window = find_window(run.pid, TITLE, proc=run.proc)
            wait_for(lambda: showing_in(window, "Show device details") is not None, what="the main window shown")
            image = sim.control("image")
            self.assertEqual("installed", image.get("result"), image)
            self.assertEqual(svc.control("file name=image.bin")["crc32"], image.get("crc32"))
            self.assertEqual(svc.control("file name=pack.bin")["data"], sim.control("file path=/5.bin")["data"])
            self.assertEqual(["EUpdate"], [r["type"] for r in svc.requests() if r["type"] == "EUpdate"])

            text, dialog = manual_check(run, button="Cancel", offered=True)
            close_result(run, dialog, "Cancel")
            self.assertEqual(2, sum(r["type"] == "EUpdate" for r in svc.requests()))
            self.assertNotIn("(E):", run.log_text())
            self.assertIsNone(run.proc.poll())
            self.assertEqual(0, run.stop())

    def test_recovery_of_a_damaged_interface(self):
        # The firmware of the interface is damaged: the main window gives the
        # recovery tip, the check tells the service so (and sends neither
        # serial number nor address), the service offers the firmware, and
        # after the update the interface reads complete again.
        with DevSim(usb=True, args=("--damaged",)) as sim, ServiceSim(script="firmware") as svc:
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            self.home.skip_weekly_check()
            run = self.run_with_interface(sim, args=())
            window = find_window(run.pid, TITLE, proc=run.proc)

            def tip():
                app = app_accessible(run.pid)
                return app is not None and any(n.getRoleName() == "label" and n.name == "Interface recovery"
                                               for n in descendants(app))
            wait_for(tip, timeout=60, what="the recovery tip")
            button = wait_for(lambda: (lambda b: b if b is not None and is_enabled(b) else None)(
                button_named(window, CHECK)), what="Check for updates enabled")
            self.assertFalse(is_enabled(button_named(window, "Show device details")))
            count = len(result_lines(run)) + 1
            button.queryAction().doAction(0)
            text, dialog = result_page(run, count, button="Cancel", offered=True)
            first = svc.request(1)
            self.assertEqual("EUpdate", first["type"])
            decoded = first["decoded"]
            self.assertRegex(decoded, r"\bcbcorrupt: true\b")
            self.assertNotRegex(decoded, r"\bsn:")
            self.assertNotRegex(decoded, r"\bip:")

            press_showing(dialog, "Update")
            wait_for(lambda: svc.counter("conversations-ended") == 2, timeout=120, what="the firmware update's end")
            self.assertEqual("installed", sim.control("image").get("result"))
            # The next read is complete: the address is shown and the device
            # buttons are enabled again.
            wait_for(lambda: sim.status()["mode"] == "app", timeout=60, what="interface in app mode")
            details = wait_for(lambda: button_named(window, "Show device details"), what="details button")
            wait_for(lambda: is_enabled(details) and SERIAL in texts(window), timeout=60,
                     what="a complete read")
            self.assertEqual("app", sim.status()["mode"])
            self.assertIsNone(run.proc.poll())
            self.assertEqual(0, run.stop())

    def test_exit_while_the_firmware_update_runs(self):
        # Exit during the transfer: the program stays until the update has
        # ended, then ends cleanly; the interface has the image installed.
        watcher, args = None, ("-s",)
        if wayland_session():
            # Exit is a tray menu item, and a Wayland display has no XEmbed
            # tray: a status notifier watcher of the tests' own is the status
            # area there; the main window shows at start for the check.
            watcher, args = SniWatcher(), ()
            self.addCleanup(watcher.close)
            watcher.appear()
        with DevSim(usb=True) as sim, ServiceSim(script="firmware") as svc:
            svc.control("set image-size=262144")
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            self.home.skip_weekly_check()
            run = self.run_with_interface(sim, args)
            run.wait_started()
            if watcher:
                watcher.wait_item(1)
                run.wait_log("(M): Status notifier item registered with the watcher.")
            text, dialog = manual_check(run, button="Cancel", offered=True)
            press_showing(dialog, "Update")
            wait_for(lambda: sim.status()["mode"] == "upload", timeout=60, what="the interface ready for the image")
            reports = sim.counter("usb-reports-in")
            wait_for(lambda: sim.counter("usb-reports-in") > reports + 300, timeout=60, what="the transfer under way")
            if watcher:
                watcher.click([i for i, props in watcher.menu() if label_of(props) == "Exit"][0])
            else:
                choose_tray_menu_item(run.pid, "Exit")
            run.wait_log("(M): Exiting system tray.")
            # Still in the transfer when the program was told to end.
            self.assertEqual(0, int(sim.control("image").get("received", "0")))

            def ended():
                if svc.counter("conversations-ended") == 2:
                    return True
                self.assertIsNone(run.proc.poll(), "the program ended before the firmware update")
                return False
            wait_for(ended, timeout=120, what="the firmware update's end")
            self.assertEqual(0, run.wait(60))
            image = sim.control("image")
            self.assertEqual("installed", image.get("result"), image)
            self.assertEqual(svc.control("file name=image.bin")["crc32"], image.get("crc32"))
            self.assertNotIn("(E):", run.log_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
