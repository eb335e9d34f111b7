"""The real program's device registration from the main window, against
both simulators: the page in the browser, the confirmation dialog, the
registration data, and the "Error" dialog for a refused page address and
for a service error, all in one run of the utility."""
import os
import re
import tempfile
import unittest

from devsim import DevSim
from servicesim import ServiceSim
from vxe2e import (Utility, UtilityTestCase, app_accessible, button_named, descendants, find_window, is_enabled, press,
                   top_window, wait_for, window_named)

TITLE = "VX-417wifi Config Utility V2203.1"
REGISTER = "Device registration"
CANCEL = "Cancel registration"
CONFIRM = "Click OK when done."


def window_with_label(pid, label):
    """The top-level window of `pid` with a label that reads `label` (once
    its wrapping is undone), or None."""
    return top_window(pid, lambda w: any(n.getRoleName() == "label" and " ".join(n.name.split()) == label
                                         for n in descendants(w)))


def window_with_name(pid, name):
    """The top-level window of `pid` holding a node named `name` (a page's
    text is its HTML window's name), or None."""
    return top_window(pid, lambda w: any(" ".join((n.name or "").split()) == name for n in descendants(w)))


def registration_tip_showing(pid):
    import pyatspi
    app = app_accessible(pid)
    for n in descendants(app):
        try:
            if n.getRoleName() == "label" and "has not been registered yet" in n.name and \
                    n.getState().contains(pyatspi.STATE_SHOWING):
                return True
        except Exception:
            continue
    return False


def showing_buttons(window):
    import pyatspi
    return sorted(n.name for n in descendants(window)
                  if n.getRoleName() == "push button" and n.getState().contains(pyatspi.STATE_SHOWING))


def labels_of(window):
    return [" ".join(n.name.split()) for n in descendants(window) if n.getRoleName() == "label"]


class RegistrationTest(UtilityTestCase):
    def browser_urls(self):
        if not os.path.exists(self.browser_log):
            return []
        with open(self.browser_log) as f:
            return f.read().splitlines()

    def wait_button(self, window, name):
        return wait_for(lambda: button_named(window, name), timeout=60, what="button %r" % name)

    def wait_polling(self, sim):
        start = sim.counter("usb-sessions")
        wait_for(lambda: sim.counter("usb-sessions") >= start + 2, timeout=60, what="the device poll again")

    def error_dialog(self, run, text):
        dialog = wait_for(lambda: window_with_label(run.pid, text), timeout=60, what="error %r" % text)
        self.assertEqual("Error", dialog.name)
        self.assertEqual(["OK"], showing_buttons(dialog))
        return dialog

    def test_registration(self):
        self.browser_log = os.path.join(tempfile.mkdtemp(prefix="vxbrowser-"), "urls")
        browser = os.path.join(os.environ["VX_SOURCE_DIR"], "tests", "gui", "record-browser")
        with DevSim(usb=True) as sim, ServiceSim(script="register") as svc:
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            # Only the registration talks to the service.
            self.home.skip_weekly_check()
            run = Utility(self.home, (), sim.utility_env(self.home.env(BROWSER=browser,
                                                                        VX_BROWSER_LOG=self.browser_log)))
            self.runs.append(run)
            window = find_window(run.pid, TITLE, proc=run.proc)
            button = self.wait_button(window, REGISTER)
            wait_for(lambda: is_enabled(button), timeout=60, what="the register button enabled by a read")

            # The page, the confirmation, the data.
            press(window, REGISTER)
            self.wait_button(window, CANCEL)
            confirm = wait_for(lambda: window_with_label(run.pid, CONFIRM), timeout=60, what="the confirmation")
            self.assertEqual(["Cancel", "OK"], showing_buttons(confirm))
            url = wait_for(self.browser_urls, what="the page in the browser")
            page = svc.url.replace("/upgrades/rpwifi", "/upgrades/register?sn=")
            self.assertEqual(1, len(url), url)
            self.assertTrue(re.fullmatch(re.escape(page) + "[0-9a-f]{16}", url[0]), (url, page))
            self.assertEqual(["ERegister", "EResponses"], [r["type"] for r in svc.requests()])
            self.assertEqual("0", sim.status()["registered"])

            self.assertTrue(registration_tip_showing(run.pid))
            press(confirm, "OK")
            wait_for(lambda: svc.counter("conversations-ended") == 2, timeout=60, what="the data fetched")
            # The service's last page stays readable, now with its OK button,
            # and the tip asking for a registration has gone.
            done = wait_for(lambda: window_with_name(run.pid, "Registration complete."), timeout=60,
                            what="the registration's last page")
            wait_for(lambda: showing_buttons(done) == ["OK"], timeout=30, what="its OK button")
            wait_for(lambda: not registration_tip_showing(run.pid), timeout=30, what="the tip gone")
            press(done, "OK")
            wait_for(lambda: window_with_name(run.pid, "Registration complete.") is None, what="the page closed")
            self.assertEqual(["ERegister", "EResponses", "EGetRegData", "EResponses"],
                             [r["type"] for r in svc.requests()])
            self.assertEqual("1", sim.status()["registered"])
            self.wait_button(window, REGISTER)
            wait_for(lambda: window_with_label(run.pid, CONFIRM) is None, what="the confirmation gone")
            self.wait_polling(sim)

            # An address that is not a web page is refused and logged.
            svc.control("set register-url=file:///etc/passwd")
            press(window, REGISTER)
            dialog = self.error_dialog(run, "The service sent a registration page address that cannot be opened.")
            run.wait_log('(E): Refused to open the registration address "file:///etc/passwd"')
            self.assertEqual(1, len(self.browser_urls()))
            press(dialog, "OK")
            wait_for(lambda: window_named(run.pid, "Error") is None, what="the error dialog closed")
            self.wait_button(window, REGISTER)
            self.wait_polling(sim)

            # The service's own error text.
            svc.control("set register-url=")
            svc.fault("error", text="Registration is closed today")
            press(window, REGISTER)
            dialog = self.error_dialog(run, "Registration is closed today")
            press(dialog, "OK")
            wait_for(lambda: window_named(run.pid, "Error") is None, what="the error dialog closed")
            self.wait_button(window, REGISTER)
            self.wait_polling(sim)

            self.assertEqual(1, len(self.browser_urls()))
            self.assertIsNone(run.proc.poll())
            try:
                self.assertEqual(0, run.stop())
            except AssertionError:
                print("utility log:\n" + run.log_text()[-6000:])
                raise


if __name__ == "__main__":
    unittest.main(verbosity=2)
