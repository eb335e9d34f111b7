"""The real program's firmware update, offered by the service after an update
check: its progress, its end, and how it fails."""
import re
import time
import unittest

from devsim import DevSim
from servicesim import ServiceSim
from vxe2e import (Utility, UtilityTestCase, app_accessible, choose_tray_menu_item, descendants, visible_window,
                   wait_for)

CHECK = "Check for updates"
MAIN = "VX-417wifi Config Utility V2203.1"
DONE = "Firmware upgrade completed."
UPDATE_FAILED = "Failed to update firmware"
# The relay's wait for the interface after a restart, in the worst case:
# 3 s, then five attempts 2 s apart, each with pauses of its own. Limits
# below are generous multiples of it; nothing is timed against it.
RECONNECT_LIMIT = 30.0


class Dialog:
    """What the accessibility tree shows of one top-level window: its title,
    its page's text (the HTML window's accessible name), its showing push
    buttons and its progress bars as (position, maximum)."""

    def __init__(self, node):
        import pyatspi
        self.node = node
        self.title = node.name
        self.text = ""
        self.buttons = {}
        self.gauges = []
        for n in descendants(node):
            role = n.getRoleName()
            if role == "scroll pane" and n.name:
                self.text = n.name.strip()
            elif role == "push button" and n.getState().contains(pyatspi.STATE_SHOWING):
                self.buttons[n.name] = n
            elif role == "progress bar":
                m = re.fullmatch(r"(\d+) of (\d+)", n.name)
                if m:
                    self.gauges.append((int(m.group(1)), int(m.group(2))))

    def press(self, name):
        self.buttons[name].queryAction().doAction(0)


def dialogs(pid):
    """The program's message dialogs (titled "" or "Check for updates") as they
    are now. Windows that go while they are read are left out."""
    app = app_accessible(pid)
    found = []
    if app is None:
        return found
    for i in range(app.childCount):
        try:
            window = app.getChildAtIndex(i)
            if window is not None and window.name in ("", CHECK):
                found.append(Dialog(window))
        except Exception:
            continue
    return found


def dialog_where(pid, test):
    for d in dialogs(pid):
        if test(d):
            return d
    return None


class FirmwareUpdateTest(UtilityTestCase):
    def run_with(self, sim, svc):
        self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
        # Only the user's checks talk to the service.
        self.home.skip_weekly_check()
        run = Utility(self.home, ("-s",), sim.utility_env(self.home.env()))
        self.runs.append(run)
        run.wait_log("(M): Icon installed.")
        return run

    def offer(self, run):
        """A check from the tray menu up to the service's offer; its page."""
        choose_tray_menu_item(run.pid, CHECK)
        page = wait_for(lambda: dialog_where(run.pid, lambda d: d.title == CHECK and "Update" in d.buttons),
                        timeout=60, what="the offer with its Update button")
        self.assertIn("A firmware update is available", page.text)
        return page

    # ------------------------------------------------------------ the whole road

    def test_the_offered_update_runs_to_the_end(self):
        with DevSim(usb=True) as sim, ServiceSim(script="firmware") as svc:
            # An image that takes several seconds on a paced link, so that
            # the bar is redrawn more than once on the way.
            svc.control("set image-size=90000")
            sim.control("set link-us=2000")
            image = svc.control("file name=image.bin")
            length = int(image["size"])
            run = self.run_with(sim, svc)

            # The check waits for the service's first answer: meanwhile the
            # dialog says so and offers no button.
            svc.fault("slow", ms=4000)
            choose_tray_menu_item(run.pid, CHECK)
            connecting = wait_for(lambda: dialog_where(run.pid, lambda d: d.text == "Connecting\u2026"),
                                  what="Connecting…")
            self.assertEqual(CHECK, connecting.title)
            self.assertEqual({}, connecting.buttons)
            page = wait_for(lambda: dialog_where(run.pid, lambda d: d.title == CHECK and "Update" in d.buttons),
                            timeout=60, what="the offer")
            self.assertIn("A firmware update is available", page.text)
            self.assertEqual(1, svc.counter("conversations-ended"))
            restarts = sim.counter("restarts")
            page.press("Update")

            # Every position the bar shows until the closing message.
            seen = []

            def finished():
                for d in dialogs(run.pid):
                    for gauge in d.gauges:
                        if not seen or seen[-1] != gauge:
                            seen.append(gauge)
                    if d.text == DONE and "OK" in d.buttons:
                        return d
                return None
            done = wait_for(finished, timeout=180, interval=0.05, what="the closing message")
            self.assertEqual("", done.title)
            # The image's bar first, then those of the files written after it.
            self.assertTrue(seen, "no progress bar was shown")
            self.assertEqual(length, seen[0][1], seen)
            positions = [p for p, m in seen if m == length]
            self.assertEqual(0, positions[0], seen)
            self.assertGreaterEqual(len(positions), 2, "the bar never advanced: %s" % seen)
            self.assertEqual(sorted(set(positions)), positions, "the bar went back: %s" % seen)
            # And the main window is back.
            wait_for(lambda: visible_window(run.pid, MAIN), what="the main window shown again")

            received = sim.control("image")
            self.assertEqual("installed", received.get("result"), received)
            self.assertEqual(image["crc32"], received.get("crc32"))
            self.assertEqual(str(length), received.get("size"))
            status = sim.status()
            self.assertEqual(("app", "0.252"), (status["mode"], status["fw"]))
            # Into the upload mode, and out of it with the new firmware.
            self.assertEqual(restarts + 2, sim.counter("restarts"))
            self.assertEqual(svc.file("pack.bin"), sim.file("/5.bin"))
            self.assertEqual(2, svc.counter("conversations-ended"))
            self.assertNotIn("(E):", run.log_text())
            self.assertIsNone(run.proc.poll())
            done.press("OK")
            self.assertEqual(0, run.stop())


if __name__ == "__main__":
    unittest.main(verbosity=2)
