"""The real program's firmware update, offered by the service after an update
check: its progress, its end, and how it fails."""
import re
import subprocess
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
        """Presses the button through its accessible action (the window may
        lie below another one)."""
        self.buttons[name].queryAction().doAction(0)

    def click(self, name):
        """Clicks the button where it is shown, as a user does. For a window
        on top: GTK sometimes drops the accessible action of a dialog's
        default button."""
        import pyatspi
        e = self.buttons[name].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"],
                       check=True)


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
            done.click("OK")
            self.assertEqual(0, run.stop())

    def failure_case(self, run, sim, svc, name, device_line, service_fault, during, message, image_result,
                     installed):
        started = time.monotonic()
        page = self.offer(run)
        transfers = sim.counter("xmodem-transfers")
        if device_line:
            sim.control(device_line)
        if service_fault:
            svc.fault(service_fault[0], **service_fault[1])
        page.press("Update")
        if during:
            during()
        end = wait_for(lambda: dialog_where(run.pid, lambda d: d.title == "" and "OK" in d.buttons),
                       timeout=4 * RECONNECT_LIMIT, what="the update's closing message")
        if message == "":
            # The text of whatever failed once the interface was gone, as
            # the job logged it.
            logged = [l.split("(E): ", 1)[1] for l in run.log_text().splitlines() if "(E): " in l]
            self.assertTrue(logged, run.log_text())
            message = logged[-1]
            self.assertNotEqual(DONE, end.text)
        self.assertEqual(message, end.text)
        self.assertIsNone(run.proc.poll())

        # The interface's side: the image as far as it came, and never a
        # part of one taken for the whole.
        if image_result is None:
            self.assertEqual(transfers, sim.counter("xmodem-transfers"), "an image went out")
        else:
            wait_for(lambda: sim.counter("xmodem-transfers") == transfers + 1, timeout=RECONNECT_LIMIT,
                     what="the transfer's end")
            self.assertEqual(image_result, sim.control("image").get("result"))
        status = sim.status()
        self.assertEqual("0.252" if installed else "0.251", status["fw"], status)
        if image_result is not None:
            self.assertEqual("1" if installed else "0", status["fw-valid"], status)
        print("%s: %.1f s" % (name, time.monotonic() - started))

    def recover(self, run, sim, svc):
        """Back to a sound interface with the old firmware, the message
        closed, and the main window polling the interface again."""
        sim.control("fault clear")
        svc.fault("clear")
        sim.control("plug")
        wait_for(lambda: sim.status()["mode"] != "off", timeout=RECONNECT_LIMIT, what="the interface back")
        sim.control("set damaged=0 fw=0.251 link-us=1000")
        wait_for(lambda: sim.status()["mode"] == "app", timeout=RECONNECT_LIMIT, what="app mode")
        end = wait_for(lambda: dialog_where(run.pid, lambda d: d.title == "" and "OK" in d.buttons),
                       timeout=4 * RECONNECT_LIMIT, what="the update's closing message")
        end.click("OK")
        wait_for(lambda: dialog_where(run.pid, lambda d: d.title == "") is None, what="message closed")
        self.assertIsNone(run.proc.poll())
        choose_tray_menu_item(run.pid, "Find devices")
        polled = sim.counter("usb-commands")
        wait_for(lambda: sim.counter("usb-commands") >= polled + 3, timeout=60, what="polling")

    # ------------------------------------------------------------ failures

    def test_failures_leave_the_program_working(self):
        # One run of the program for all cases: after each failure the
        # message is shown, the program polls the interface again, and the
        # next case begins with a check that works.
        with DevSim(usb=True) as sim, ServiceSim(script="firmware") as svc:
            # 100 full blocks and one with the filler.
            svc.control("set image-size=12800")
            length = int(svc.control("file name=image.bin")["size"])
            self.assertEqual(12820, length)
            last_block_end = (length // 128 + 1) * 128
            sim.control("set restart-ms=300 xmodem-timeout-ms=2000")
            run = self.run_with(sim, svc)

            def unplug_half_way():
                # Once half the blocks (three reports each) went in: the
                # cable pulled, and the interface stays away until put back.
                wait_for(lambda: sim.status()["mode"] == "upload", timeout=RECONNECT_LIMIT, what="upload mode")
                start = sim.counter("usb-reports-in")
                wait_for(lambda: sim.counter("usb-reports-in") >= start + 3 * 50, timeout=RECONNECT_LIMIT,
                         interval=0.001, what="half the image")
                sim.control("unplug")

            def never_back_after_the_image():
                # Once the interface waits for its image, the restart that
                # follows the image is the one that never ends.
                wait_for(lambda: sim.status()["mode"] == "upload", timeout=RECONNECT_LIMIT, what="upload mode")
                sim.control("fault never-back")

            # name, devsim line before the update, service fault before it,
            # what to do while it runs, the message, the interface's last
            # image (None: no transfer), whether the new firmware runs.
            cases = [
                ("cut at 10 %", "fault xmodem cut-at=%d" % (length // 10 // 128 * 128), None, None,
                 UPDATE_FAILED, "cut-damaged", False),
                ("unplugged at 50 %", "set link-us=3000", None, unplug_half_way,
                 UPDATE_FAILED, "timeout", False),
                ("cut after the last block", "fault xmodem cut-at=%d" % last_block_end, None, None,
                 DONE, "cut-installed", True),
                ("never back into upload mode", "fault never-back", None, None,
                 UPDATE_FAILED, None, False),
                ("never back after the image", None, None, never_back_after_the_image,
                 "", "installed", True),
                ("HTTP 500", None, ("status", {"code": 500}), None,
                 "Failed to connect to server: server error (500)", None, False),
                ("EError text", None, ("error", {"text": "Firmware <b>server</b> down", "after": 1}), None,
                 "Firmware <b>server</b> down", None, False),
                ("garbage in upload mode", None, ("garbage", {"after": 2}), None,
                 "Failed to parse server response", None, False),
            ]
            for case in cases:
                with self.subTest(case[0]):
                    try:
                        self.failure_case(run, sim, svc, *case)
                    finally:
                        self.recover(run, sim, svc)
            # And a check after the last case.
            self.offer(run).press("Cancel")
            self.assertIsNone(run.proc.poll())
            self.assertEqual(0, run.stop())


if __name__ == "__main__":
    unittest.main(verbosity=2)
