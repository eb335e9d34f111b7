"""The real program against a service that sends too much.

Run by "scripts/bench sizes" inside scripts/netns and scripts/with-display,
with Debian's python3 (pyatspi). For each case a fresh run of the utility
(its main window shown, the interface simulated on USB, the service
simulator on loopback) makes one update check from the tray menu (the image
cases: the check, then the offered firmware update) while the service sends
one outsized answer, and prints:

  idle      resident memory (VmRSS) before the case, the window shown and
            the interface read
  peak      the highest resident memory during the case (VmHWM, reset
            through /proc/PID/clear_refs just before it)
  after     resident memory 2 s after the outcome
  stall     the GUI thread's longest stall: the longest time without an
            answer to accessibility queries that the GUI thread answers
            itself (the main window's extents), asked one after another
            from the menu choice until 1 s after the outcome (or the 240 s
            limit)
  exit      SIGTERM -> the process gone, sent after the case
  outcome   the log line that ended the case

The goal for peak is idle + 64 MiB at most.
"""
import argparse
import os
import re
import signal
import socket
import sys
import threading
import time

from devsim import DevSim
from listener import Listener
from servicesim import ServiceSim
import vxe2e
from vxe2e import Home, choose_tray_menu_item, find_window, press_showing, showing_button, wait_for

TITLE = "VX-417wifi Config Utility V2203.1"
CHECK = "Check for updates"
MIB = 1 << 20
RESULT = re.compile(r"\(M\): Update check result.*$")
# What a firmware update ends with in the log: the job's failure text, or
# the success message.
FW_END = re.compile(r"\(E\): (Failed to connect to server|The firmware image|Failed to update firmware).*$"
                    r"|Firmware upgrade completed.*$")
ERROR = re.compile(r"\(E\): .*$")


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def cases(listener):
    """(name, script, settings, fault keys, firmware) of every case."""
    img = "<p>Progress</p><img src='http://127.0.0.1:%d/x.png'><img src='file:///etc/passwd'>" % listener.port
    return [
        ("a normal check", "check", {}, None, False),
        ("updateHtml of 200 KiB, 10 000 tags (under the size bound)", "check", {},
         ("page", dict(where="update", size=200 << 10, after=1)),
         False),
        ("updateHtml of 1 MB", "check", {}, ("page", dict(where="update", size=1000000, after=1)), False),
        ("updateHtml of 10 MB", "check", {}, ("page", dict(where="update", size=10 * 1000000, after=1)), False),
        ("updateHtml of 105 bytes: tables nested 7 deep", "check", {},
         ("page", dict(where="update", html="<table><tr><td>", size=105, after=1)), False),
        ("error text of 50 MB", "check", {}, ("error", dict(size=50 * 1000000)), False),
        ("error text of 15 MB (under the answer bound)", "check", {}, ("error", dict(size=15 * 1000000)), False),
        ("body of 200 MB", "check", {}, ("garbage", dict(size=200 * 1000000)), False),
        ("10 000 000 empty commands (20 MB)", "check", {}, ("commands", dict(n=10000000)), False),
        ("8 000 000 empty commands (16 MB, under the answer bound)", "check", {}, ("commands", dict(n=8000000)),
         False),
        ("image.bin of 64 MB", "firmware", {"image-size": 64 * MIB}, None, True),
        ("image.bin of 5 MiB (over the flash bound)", "firmware", {"image-size": 5 * MIB}, None, True),
        ("20 progress pages with an img to a listener and a file", "rounds", {"rounds": 20},
         ("page", dict(html=img, count=0)), False),
    ]


def run_case(sim, name, script, settings, fault, firmware, listener, quiet=False):
    with ServiceSim(script=script) as svc:
        home = Home()
        home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
        home.skip_weekly_check()
        run = vxe2e.Utility(home, (), sim.utility_env(home.env()))
        try:
            window = find_window(run.pid, TITLE, proc=run.proc)
            run.wait_log("(M): Icon installed.")
            # The interface read at least once, so that its job's memory
            # counts as idle.
            wait_for(lambda: "Serial" in run.log_text() or time.sleep(1) or True, 10)
            time.sleep(3)
            extents = window.queryComponent()
            probe = lambda: extents.getExtents(0)
            probe()
            for key, value in settings.items():
                svc.control("set %s=%s" % (key, value))
            if fault:
                svc.fault(fault[0], **fault[1])
            connections0 = listener.count
            idle = status_kib(run.pid, "VmRSS")
            with open("/proc/%d/clear_refs" % run.pid, "w") as f:
                f.write("5")
            lines0 = len(run.log_text().splitlines())

            # The stall is the longest time without an answer: a query to a
            # GUI thread that stays busy times out and is asked again, and
            # the gap between two answers spans both. The log is read only
            # every half second, so that reading it adds little to a gap.
            stall = 0.0
            done_at = None
            outcome = "(none within the time limit)"
            t0 = time.monotonic()
            choose_tray_menu_item(run.pid, CHECK)
            last_answer = time.monotonic()
            last_read = 0.0
            pressed = False
            while time.monotonic() - t0 < 240:
                try:
                    probe()
                    now = time.monotonic()
                    stall = max(stall, now - last_answer)
                    last_answer = now
                except Exception:
                    pass
                if done_at is not None:
                    if time.monotonic() - done_at > 1.0:
                        break
                    continue
                if time.monotonic() - last_read < 0.5:
                    continue
                last_read = time.monotonic()
                if firmware and not pressed:
                    offer = showing_button(run.pid, CHECK, "Update")
                    if offer is not None:
                        press_showing(offer, "Update")
                        pressed = True
                    continue
                for line in run.log_text().splitlines()[lines0:]:
                    m = (FW_END if firmware else RESULT).search(line)
                    if m:
                        outcome = m.group(0)
                        done_at = time.monotonic()
                        break
            stall = max(stall, time.monotonic() - last_answer)
            peak = status_kib(run.pid, "VmHWM")
            time.sleep(2)
            after = status_kib(run.pid, "VmRSS")
            log_bytes = len(run.log_text().encode("utf-8"))
            errors = [m.group(0) for m in map(ERROR.search, run.log_text().splitlines()[lines0:]) if m]
            t = time.monotonic()
            run.proc.send_signal(signal.SIGTERM)
            try:
                run.proc.communicate(timeout=60)
                exit_s = "%.2f s" % (time.monotonic() - t)
            except Exception:
                exit_s = "not within 60 s"
                run.kill()
        finally:
            run.kill()
            home.cleanup()
    if quiet:
        return
    print("%s" % name)
    print("  memory: idle %.1f MiB, peak %.1f MiB (idle + %.1f MiB: %s), after %.1f MiB" %
          (idle / 1024, peak / 1024, (peak - idle) / 1024, "within" if peak - idle <= 64 * 1024 else "PAST the goal",
           after / 1024))
    print("  GUI thread's longest stall: %.0f ms; SIGTERM -> exit: %s; log %d bytes" %
          (1000 * stall, exit_s, log_bytes))
    if listener.count != connections0:
        print("  connections to the listener: %d" % (listener.count - connections0))
    elif "listener" in name:
        print("  connections to the listener: none")
    print("  outcome: %s" % outcome[:160])
    if errors:
        print("  first error line: %s" % errors[0][:160])
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="run the cases whose name contains one of these texts (separated by |)")
    parser.add_argument("--utility", help="another build of the utility to measure (default: $VX_UTILITY)")
    args = parser.parse_args()
    if args.utility:
        vxe2e.UTILITY = args.utility
    listener = Listener()
    try:
        with DevSim(usb=True) as sim:
            # The first GTK program on a new display probes GL and leaves
            # what it found for every later one: not part of any case.
            run_case(sim, *cases(listener)[0], listener, quiet=True)
            for case in cases(listener):
                if args.only and not any(part in case[0] for part in args.only.split("|")):
                    continue
                run_case(sim, *case, listener)
                print()
    finally:
        listener.close()


if __name__ == "__main__":
    main()
