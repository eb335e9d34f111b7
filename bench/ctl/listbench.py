"""`vx417ctl list --timeout T`, from exec to exit, against simulated
interfaces on the LAN: the median of N runs for each T, printed beside
T + 50 ms, the goal (the list ends within its time-out and a few
milliseconds). Figures only; nothing is asserted.

Runs inside the namespaces of scripts/netns (the list broadcasts):

    scripts/netns run -- /usr/bin/python3 bench/ctl/listbench.py [--runs N]
        [--timeouts 200,1000] [--interfaces 3]

The executables are $VX_CTL and $VX_DEVSIM, else those of build/release."""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
BUILD = os.path.join(ROOT, "build", "release")
os.environ.setdefault("VX_CTL", os.path.join(BUILD, "ctl", "vx417ctl"))
os.environ.setdefault("VX_DEVSIM", os.path.join(BUILD, "sim", "devsim", "vx417-devsim"))

from ctl import executable  # noqa: E402
from devsim import DevSim  # noqa: E402
from vxe2e import Home  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--timeouts", default="200,1000", help="the values of --timeout, in ms")
    parser.add_argument("--interfaces", type=int, default=3, help="simulated interfaces on the LAN")
    args = parser.parse_args()
    if not os.environ.get("VX_NETNS_LAN"):
        print("listbench: run it inside scripts/netns (vx417ctl list broadcasts)", file=sys.stderr)
        return 2
    timeouts = [int(t) for t in args.timeouts.split(",")]
    home = Home()
    try:
        with DevSim(usb=False, lan=args.interfaces) as sim:
            print("vx417ctl list against %d interfaces on the LAN, %d runs each" % (args.interfaces, args.runs))
            print("%8s %10s %10s %10s %10s %8s %s" % ("T ms", "median ms", "min ms", "max ms", "goal ms", "within",
                                                     "listed"))
            for timeout in timeouts:
                times = []
                listed = set()
                for _ in range(args.runs):
                    start = time.monotonic()
                    run = subprocess.run([executable(), "list", "--timeout", str(timeout)], env=home.env(),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout / 1000 + 60)
                    times.append((time.monotonic() - start) * 1000)
                    listed.add(len(run.stdout.splitlines()) if run.returncode == 0 else -run.returncode)
                median = statistics.median(times)
                print("%8d %10.1f %10.1f %10.1f %10d %8s %s" % (
                    timeout, median, min(times), max(times), timeout + 50, "yes" if median <= timeout + 50 else "no",
                    ",".join(str(n) for n in sorted(listed))))
    finally:
        home.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
