"""The time from SIGTERM to the end of the real program, with its GUI thread
in each loop nested in the main one (a click waiting for the device read,
the first close's hint, the identify error, the tray menu) and with an
interface that babbles and never answers (firmware-upload mode sending 'C'
every second, the serial number request silenced). Goal: under 3 s.

Run by `bash scripts/bench nested`, inside a network namespace on a
virtual display. Per case: seconds, exit status, and how it ended: "orderly"
(the log closes with "Exiting system tray.") or "watchdog" (the nested loop
did not return and the program's own 2-s watchdog ended it)."""
import argparse
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

from devsim import DevSim  # noqa: E402
from vxe2e import Home, Utility, find_window, wait_for  # noqa: E402
import test_nested_exit as nested  # noqa: E402

WATCHDOG_LINE = "The program did not get back to its main loop in time: it ends now."


def enter_babbling(sim, run):
    """A read out to an interface in firmware-upload mode whose serial
    number request gets no answer."""
    window = find_window(run.pid, nested.TITLE, proc=run.proc)
    wait_for(lambda: nested.SERIAL in nested.labels(window), timeout=90, what="the first read")
    sim.control("fault silent channel=0x53 cmd=0x04")
    sim.control("restart into=upload")
    wait_for(lambda: sim.status()["mode"] != "app", timeout=30, what="upload mode")
    sessions = sim.counter("usb-sessions")
    wait_for(lambda: sim.counter("usb-sessions") > sessions, timeout=60, what="a read of the babbling interface")
    # In upload mode the request is taken for transfer noise; the 'C's go
    # on into the read's session.
    sent = sim.counter("usb-reports-out")
    wait_for(lambda: sim.counter("usb-reports-out") >= sent + 2, timeout=60, what="two 'C's into the read")


CASES = [
    # name, DevSim arguments, simulator set-up, utility arguments, entry
    ("scan click waiting for a read", dict(usb=True), nested.setup_click_wait, (),
     lambda sim, run: nested.enter_click_wait(sim, run, nested.SCAN)),
    ("registration click waiting for a read", dict(usb=True), nested.setup_click_wait, (),
     lambda sim, run: nested.enter_click_wait(sim, run, nested.REGISTER)),
    ("first-close hint box", dict(usb=True), None, (), nested.enter_first_close),
    ("identify error box", dict(usb=False, lan=1), nested.setup_identify_error, (), nested.enter_identify_error),
    ("tray menu open", dict(usb=True), None, ("-s",), nested.enter_tray_menu),
    ("babbling interface, read out", dict(usb=True), None, (), enter_babbling),
]


def exit_started_after(log):
    """Milliseconds from the log's "Signal 15 received" to its "Exiting
    system tray." (the orderly shut-down's start): the sum of the intervals
    each line carries, or None."""
    total = None
    for line in log.splitlines():
        fields = line.split(" ", 2)
        if total is None:
            if line.endswith("(M): Signal 15 received"):
                total = 0
            continue
        try:
            total += int(fields[0].rsplit(":", 1)[1])
        except (IndexError, ValueError):
            continue
        if line.endswith("(M): Exiting system tray."):
            return total
    return None


def measure(case):
    name, sim_args, setup, args, enter = case
    home = Home()
    home.skip_weekly_check()
    tmp = tempfile.mkdtemp(prefix="vxtmp-")
    run = None
    try:
        with DevSim(**sim_args) as sim:
            if setup:
                setup(sim)
            run = Utility(home, args, sim.utility_env(home.env(TMPDIR=tmp)))
            enter(sim, run)
            start = time.monotonic()
            run.proc.send_signal(signal.SIGTERM)
            try:
                status = run.proc.wait(timeout=60)
            except Exception:
                run.kill()
                return name, None, None, "did not end within 60 s", exit_started_after(run.log_text())
            seconds = time.monotonic() - start
            run.kill()
            log = run.log_text()
            to_exit = exit_started_after(log)
            if WATCHDOG_LINE in log:
                how = "watchdog"
            elif log.rstrip().endswith("(M): Exiting system tray."):
                how = "orderly"
            else:
                how = "other: " + (log.rstrip().splitlines() or [""])[-1]
            if "Fatal signal" in log:
                how += ", crashed"
            return name, seconds, status, how, to_exit
    finally:
        if run is not None:
            run.kill()
        home.cleanup()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=1, help="runs per case (default 1)")
    parser.add_argument("--case", action="append", help="only the cases whose name contains this text")
    options = parser.parse_args()
    cases = [c for c in CASES if not options.case or any(t in c[0] for t in options.case)]
    # "to exit": from SIGTERM to the start of the orderly shut-down (the
    # nested loop returned); the rest is that shut-down waiting for the job
    # that is running.
    print("%-40s %8s %8s %6s  %s" % ("case", "seconds", "to exit", "status", "ended"))
    worst = 0.0
    for case in cases:
        for _ in range(options.repeat):
            name, seconds, status, how, to_exit = measure(case)
            started = "-" if to_exit is None else "%.2f" % (to_exit / 1000.0)
            if seconds is None:
                print("%-40s %8s %8s %6s  %s" % (name, "-", started, "-", how))
                worst = float("inf")
                continue
            worst = max(worst, seconds)
            print("%-40s %8.2f %8s %6d  %s" % (name, seconds, started, status, how))
            sys.stdout.flush()
    print("slowest: %.2f s (goal: under 3 s)" % worst)
    return 0 if worst < 3.0 else 1


if __name__ == "__main__":
    sys.exit(main())
