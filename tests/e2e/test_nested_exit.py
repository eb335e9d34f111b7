"""The real program asked to end while its GUI thread is inside a loop nested
in the main one: a click that waits for the device read that is out (Scan,
Device registration), a modal box (the first close's hint, the identify
error), the tray's menu. SIGTERM, and the tray's Exit where it can be
reached, end it with status 0, its log closed with the usual last line and
no crash."""
import os
import shutil
import signal
import tempfile
import unittest

from devsim import DevSim
from vxe2e import _xdotool  # noqa: the runner's own X helper
from vxe2e import (Utility, UtilityTestCase, app_accessible, button_named, choose_tray_menu_item, click_tray_icon,
                   close_window, descendants, find_window, is_enabled, texts, visible_window, wait_for,
                   window_named)

TITLE = "VX-417wifi Config Utility V2203.1"
SERIAL = "VX1 123 456"
SCAN = "Scan for networks"
REGISTER = "Device registration"
IDENTIFY = "Identify (beep) device"
# Generous: the program's own budget is far below it (bash scripts/bench
# nested prints the figures).
END_LIMIT_S = 30


def labels(window):
    try:
        return texts(window)
    except Exception:
        return []


def seen_count(sim):
    return int(sim.control("seen")["count"])


def showing_menu_item(pid, name):
    import pyatspi
    app = app_accessible(pid)
    if app is None:
        return None
    for n in descendants(app):
        try:
            if n.getRoleName() == "menu item" and n.name == name and n.getState().contains(pyatspi.STATE_SHOWING):
                return n
        except Exception:
            continue
    return None


def open_tray_menu(pid, attempts=6):
    """Opens the tray icon's menu (right click) and waits until it shows; a
    click that met the icon before it was embedded is repeated."""
    for attempt in range(attempts):
        click_tray_icon(pid, 3)
        try:
            return wait_for(lambda: showing_menu_item(pid, "Exit"), timeout=5, what="the tray menu")
        except AssertionError:
            if attempt == attempts - 1:
                raise
            _xdotool("key", "Escape")


def click(window, name):
    """Clicks the button `name` of `window` with the pointer, as a user does.
    Not through the accessibility interface: its call would be answered only
    once the click's handler has returned, and until then the program
    answers no further call of the bus, which the loop nested in the
    handler would leave waiting."""
    import pyatspi
    button = button_named(window, name)
    if button is None:
        raise AssertionError("no button %r" % name)
    e = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    _xdotool("mousemove", "--sync", e.x + e.width // 2, e.y + e.height // 2)
    _xdotool("click", 1)


# ------------------------------------------------- into each nested loop
#
# Each takes the simulator and a run of the utility started against it (the
# main window shown, or "-s" for the tray menu) and returns once the GUI
# thread is inside the loop; bench/nested uses them too.

def setup_click_wait(sim):
    """The simulator for enter_click_wait(): a read takes several seconds,
    every answer leaving 1.5 s late. Registered, so that no tip asks for a
    registration: a tip on the screen takes the next click for itself."""
    sim.control("set registered=1")
    sim.control("fault slow ms=1500")


def enter_click_wait(sim, run, button):
    """`button` (SCAN or REGISTER) clicked while a device read is out: its
    handler waits for the read to end."""
    window = find_window(run.pid, TITLE, proc=run.proc)
    wait_for(lambda: SERIAL in labels(window), timeout=90, what="the first read")
    sessions = sim.counter("usb-sessions")
    wait_for(lambda: sim.counter("usb-sessions") > sessions, timeout=60, what="the next read")
    start = seen_count(sim)
    if not is_enabled(button_named(window, button)):
        raise AssertionError("%r is not enabled" % button)
    click(window, button)
    # The click was handled long ago once the interface has answered one
    # more request of the read it waits for.
    wait_for(lambda: seen_count(sim) >= start + 2, timeout=60, what="the read going on")
    # Still waiting: the scan has not begun.
    if sim.counter("scans") != 0:
        raise AssertionError("the scan began: the read was over")


def enter_first_close(sim, run):
    """The hint box of the main window's first close."""
    main = wait_for(lambda: visible_window(run.pid, TITLE), what="main window")
    close_window(main)
    box = find_window(run.pid, "Information", proc=run.proc)
    if "To open this window again, select 'Find devices' from the system tray application." not in texts(box):
        raise AssertionError("not the hint: %r" % texts(box))


def setup_identify_error(sim):
    """The simulator for enter_identify_error() (a LAN interface only): it
    is listed but never acknowledges the beep."""
    sim.control("fault silent channel=0x53 cmd=0x16")


def enter_identify_error(sim, run):
    """The error box of an identify that got no answer."""
    window = find_window(run.pid, TITLE, proc=run.proc)
    identify = wait_for(lambda: button_named(window, IDENTIFY), what="identify button")
    wait_for(lambda: is_enabled(identify), timeout=60, what="the interface listed")
    click(window, IDENTIFY)
    # A message box without an icon: its accessible is named after its
    # kind, whatever its title.
    box = find_window(run.pid, "Information", timeout=60, proc=run.proc)
    if "Failed to send identify command" not in texts(box) or visible_window(run.pid, "Error") is None:
        raise AssertionError("not the identify error: %r" % texts(box))


def enter_tray_menu(sim, run):
    """The tray icon's menu, open (a run started with "-s")."""
    run.wait_log("(M): Icon installed.")
    open_tray_menu(run.pid)


class NestedExitTest(UtilityTestCase):
    def start_with(self, sim, *args):
        # The crash handler leaves its report in the run's own temporary
        # folder: none may appear.
        self.tmp = tempfile.mkdtemp(prefix="vxtmp-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home.skip_weekly_check()
        run = Utility(self.home, args, sim.utility_env(self.home.env(TMPDIR=self.tmp)))
        self.runs.append(run)
        return run

    def assert_ended_cleanly(self, run, how):
        """Asks `run` to end (`how`: "SIGTERM" or "Exit") and checks that it did."""
        if how == "SIGTERM":
            run.proc.send_signal(signal.SIGTERM)
        else:
            choose_tray_menu_item(run.pid, "Exit")
        try:
            status = run.wait(END_LIMIT_S)
        except AssertionError:
            print("utility log:\n" + run.log_text()[-6000:])
            raise
        log = run.log_text()
        self.assertEqual(0, status, log[-6000:])
        self.assertNotIn("Fatal signal", log)
        self.assertIn("(M): Exiting system tray.", log)
        self.assertEqual([], os.listdir(self.tmp))

    def test_a_click_that_waits_for_the_read(self):
        for button, how in ((SCAN, "SIGTERM"), (SCAN, "Exit"), (REGISTER, "SIGTERM"), (REGISTER, "Exit")):
            with self.subTest(button=button, how=how), DevSim(usb=True) as sim:
                setup_click_wait(sim)
                run = self.start_with(sim)
                try:
                    enter_click_wait(sim, run, button)
                    self.assert_ended_cleanly(run, how)
                finally:
                    # The next case's run would find this one's lock.
                    run.kill()

    def test_the_first_close_hint(self):
        with DevSim(usb=True) as sim:
            run = self.start_with(sim)
            enter_first_close(sim, run)
            self.assert_ended_cleanly(run, "SIGTERM")

    def test_the_identify_error(self):
        with DevSim(usb=False, lan=1) as sim:
            setup_identify_error(sim)
            run = self.start_with(sim)
            enter_identify_error(sim, run)
            self.assert_ended_cleanly(run, "SIGTERM")

    def test_the_tray_menu_open(self):
        with DevSim(usb=True) as sim:
            run = self.start_with(sim, "-s")
            enter_tray_menu(sim, run)
            self.assert_ended_cleanly(run, "SIGTERM")


if __name__ == "__main__":
    unittest.main(verbosity=2)
