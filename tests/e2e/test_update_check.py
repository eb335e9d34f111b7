"""The real program's update check from the tray menu."""
import unittest

from devsim import DevSim
from servicesim import ServiceSim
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


def press_showing(window, name):
    """Presses the showing push button `name` of `window` (the dialog keeps
    hidden buttons of other labels and names too)."""
    import pyatspi
    for n in descendants(window):
        if (n.getRoleName() == "push button" and n.name == name
                and n.getState().contains(pyatspi.STATE_SHOWING)):
            n.queryAction().doAction(0)
            return
    raise AssertionError("no showing button %r" % name)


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

    def run_with_interface(self, sim):
        run = Utility(self.home, ("-s",), sim.utility_env(self.home.env()))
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

    def test_against_the_service(self):
        # Without an offer the page comes with OK; with one, with Cancel (the
        # offer declined).
        for script, button in (("check", "OK"), ("firmware", "Cancel")):
            with self.subTest(script=script), DevSim(usb=True) as sim, ServiceSim(script=script) as svc:
                self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
                # Only the user's check talks to the service.
                self.home.skip_weekly_check()
                run = self.run_with_interface(sim)
                run.wait_log("(M): Icon installed.")
                choose_tray_menu_item(run.pid, CHECK)
                dialog = wait_for(lambda: showing_button(run.pid, CHECK, button), what="the service's page")
                self.assertEqual(1, svc.counter("conversations-ended"))
                first = svc.request(1)
                self.assertEqual("EUpdate", first["type"])
                press_showing(dialog, button)
                wait_for(lambda: window_named(run.pid, CHECK) is None, what="page closed")
                self.assertIsNone(run.proc.poll())
                self.assertEqual(0, run.stop())

    def test_the_offered_firmware_update(self):
        # The page's update button: the service drives the update through the
        # program, the interface takes the image whole and the pack as /5.bin.
        with DevSim(usb=True) as sim, ServiceSim(script="firmware") as svc:
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            self.home.skip_weekly_check()
            run = self.run_with_interface(sim)
            run.wait_log("(M): Icon installed.")
            choose_tray_menu_item(run.pid, CHECK)
            dialog = wait_for(lambda: showing_button(run.pid, CHECK, "Update"), what="the offer's update button")
            press_showing(dialog, "Update")
            wait_for(lambda: svc.counter("conversations-ended") == 2, timeout=120, what="the firmware update's end")
            wait_for(lambda: showing_button(run.pid, CHECK, "OK") or showing_button(run.pid, "", "OK"),
                     timeout=30, what="the closing message with OK")
            image = sim.control("image")
            self.assertEqual("installed", image.get("result"), image)
            self.assertEqual(svc.control("file name=image.bin")["crc32"], image.get("crc32"))
            self.assertEqual(svc.control("file name=pack.bin")["data"], sim.control("file path=/5.bin")["data"])
            self.assertNotIn("(E):", run.log_text())
            self.assertIsNone(run.proc.poll())
            self.assertEqual(0, run.stop())


if __name__ == "__main__":
    unittest.main(verbosity=2)
