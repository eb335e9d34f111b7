"""The time from SIGTERM to the end of the utility in each state a hostile
or broken service (or interface) can hold an update check in
(tests/support/stuckstates.py), and from the tray menu's Exit in one of
them. Run by "scripts/bench hostile" inside scripts/netns and
scripts/with-display, with Debian's python3 (pyatspi).

    scripts/bench hostile [--runs N] [--state NAME ...]

Prints one line per state: the median and the largest of N runs (the goal:
3 s), and the exit status of each run."""
import argparse
import signal
import statistics
import subprocess
import sys
import time

from devsim import DevSim
from servicesim import ServiceSim
from stuckstates import STATES
from vxe2e import Home, Utility, choose_tray_menu_item, wait_for

GOAL_S = 3.0


def one_run(state, how):
    home = Home()
    try:
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
            if not state.weekly:
                home.skip_weekly_check()
            state.setup(sim, svc)
            run = Utility(home, () if state.weekly else ("-s",), sim.utility_env(home.env()))
            try:
                state.start(run)
                try:
                    wait_for(lambda: state.reached(sim, svc, run), timeout=90, what="the state %r" % state.name)
                except AssertionError:
                    # A build that lacks what the state is recognised by.
                    return None, "unreached"
                if how == "exit":
                    # The menu is opened first; the clock starts once the
                    # click on the item has been sent.
                    choose_tray_menu_item(run.pid, "Exit")
                    start = time.monotonic()
                else:
                    start = time.monotonic()
                    run.proc.send_signal(signal.SIGTERM)
                try:
                    run.proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    return None, "hung"
                return time.monotonic() - start, run.proc.returncode
            finally:
                run.kill()
    finally:
        home.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--state", action="append", help="only these states (repeatable)")
    args = parser.parse_args()
    cases = [(s, "sigterm") for s in STATES] + [(s, "exit") for s in STATES if s.name == "never-answered"]
    if args.state:
        cases = [c for c in cases if c[0].name in args.state]
    print("time from the request to end to the end of the process, %d runs each (goal: %.0f s)" %
          (args.runs, GOAL_S))
    print("%-18s %-8s %9s %9s  %s" % ("state", "by", "median s", "max s", "exit status per run"))
    failed = False
    for state, how in cases:
        times, codes = [], []
        for _ in range(args.runs):
            t, code = one_run(state, how)
            codes.append(str(code))
            if t is not None:
                times.append(t)
        if len(times) < args.runs or any(c != "0" for c in codes) or max(times) > GOAL_S:
            failed = True
        median = "%9.2f" % statistics.median(times) if times else "        -"
        worst = "%9.2f" % max(times) if times else "        -"
        print("%-18s %-8s %s %s  %s   (%s)" % (state.name, how, median, worst, " ".join(codes), state.note))
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
