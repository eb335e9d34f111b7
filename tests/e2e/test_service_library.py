"""The service library of the real program: none of the HTTPS, TLS and
message libraries is loaded while the program starts and polls the
interface; the first update check opens the library (and they come with it);
a program installed without it fails the check with its reason."""
import os
import re
import shutil
import tempfile
import unittest
from unittest import mock

from devsim import DevSim
from servicesim import ServiceSim
import vxe2e
from vxe2e import Utility, UtilityTestCase, choose_tray_menu_item, find_window, showing_button, wait_for

CHECK = "Check for updates"
TITLE = "VX-417wifi Config Utility V2203.1"
UP_TO_DATE = "Your VX-417wifi is up to date"
RESULT = re.compile(r"\(M\): Update check result( \(firmware update offered\))?: (.*)$")
# What only the conversations with the service need, by file name prefix.
SERVICE_LIBRARIES = ("libvx417-service.so", "libcurl.so", "libssl.so", "libcrypto.so", "libprotobuf.so",
                     "libnghttp2.so")


def mapped(pid):
    """File names of what the process has mapped."""
    with open("/proc/%d/maps" % pid) as f:
        return {os.path.basename(line.split(None, 5)[5].strip()) for line in f if len(line.split(None, 5)) == 6}


def service_libraries(pid):
    return sorted(name for name in mapped(pid) if name.startswith(SERVICE_LIBRARIES))


def results(run):
    return [m.group(2) for m in map(RESULT.search, run.log_text().splitlines()) if m]


def check(run):
    """Check for updates from the tray menu; the page text of its result."""
    count = len(results(run)) + 1
    choose_tray_menu_item(run.pid, CHECK)
    wait_for(lambda: len(results(run)) >= count, 60, what="check result %d" % count)
    dialog = wait_for(lambda: showing_button(run.pid, CHECK, "OK"), 60, what="the result with its OK button")
    vxe2e.press_showing(dialog, "OK")
    wait_for(lambda: vxe2e.window_named(run.pid, CHECK) is None, what="result dialog closed")
    return results(run)[count - 1]


class ServiceLibraryTest(UtilityTestCase):
    def start_with(self, sim, utility=None):
        with mock.patch.object(vxe2e, "UTILITY", utility or vxe2e.UTILITY):
            run = Utility(self.home, (), sim.utility_env(self.home.env()))
        self.runs.append(run)
        run.wait_log("(M): Icon installed.")
        find_window(run.pid, TITLE, proc=run.proc)
        # Started in full: the window built and shown, the interface read.
        wait_for(lambda: sim.counter("usb-sessions") >= 1, 60, what="the first read of the interface")
        return run

    def test_opened_by_the_first_check(self):
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            self.home.skip_weekly_check()
            run = self.start_with(sim)
            self.assertEqual([], service_libraries(run.pid))
            self.assertNotIn("Service library loaded", run.log_text())

            self.assertTrue(check(run).startswith(UP_TO_DATE))
            loaded = service_libraries(run.pid)
            for prefix in ("libvx417-service.so", "libcurl.so", "libssl.so", "libprotobuf.so"):
                self.assertTrue(any(name.startswith(prefix) for name in loaded), "%s not in %s" % (prefix, loaded))
            self.assertEqual(1, run.log_text().count("(M): Service library loaded: "))
            # Once per process.
            self.assertTrue(check(run).startswith(UP_TO_DATE))
            self.assertEqual(1, run.log_text().count("(M): Service library loaded: "))
            self.assertNotIn("(E):", run.log_text())
            self.assertEqual(0, run.stop())

    def test_a_program_without_its_library(self):
        # The program alone in a prefix of its own: no library where it looks.
        prefix = tempfile.mkdtemp(prefix="vxprefix")
        self.addCleanup(shutil.rmtree, prefix, True)
        os.mkdir(os.path.join(prefix, "bin"))
        utility = os.path.join(prefix, "bin", "vx417wifi-utility")
        shutil.copy(vxe2e.UTILITY, utility)
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            self.home.skip_weekly_check()
            run = self.start_with(sim, utility)
            for attempt in (1, 2):
                with self.subTest(attempt=attempt):
                    text = check(run)
                    self.assertTrue(text.startswith("The part of the program that talks to the update service "
                                                    "could not be loaded."), text)
                    # Why, with the place it was looked for.
                    self.assertEqual(attempt, len(re.findall(
                        r"\(E\): The service library could not be loaded: .*%s.*cannot open shared object file"
                        % re.escape(prefix), run.log_text())), run.log_text())
            self.assertEqual(0, svc.counter("requests"))
            self.assertEqual([], service_libraries(run.pid))
            self.assertIsNone(run.proc.poll())
            self.assertEqual(0, run.stop())


if __name__ == "__main__":
    unittest.main()
