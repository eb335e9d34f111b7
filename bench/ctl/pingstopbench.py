"""`vx417ctl ping`: the time from Ctrl-C (SIGINT) to the command's end,
with the run waiting for a slow reply of the interface and with it in the
pause between two pings; the goal is under a second. Figures only.

Runs inside the namespaces of scripts/netns (as every command-line bench;
this one only talks to the simulated interface on USB):

    scripts/netns run -- /usr/bin/python3 bench/ctl/pingstopbench.py [--runs N]

The executables are $VX_CTL, $VX_DEVSIM and $VX_HIDSHIM_LIB, else those of
build/release."""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
BUILD = os.path.join(ROOT, "build", "release")
os.environ.setdefault("VX_CTL", os.path.join(BUILD, "ctl", "vx417ctl"))
os.environ.setdefault("VX_DEVSIM", os.path.join(BUILD, "sim", "devsim", "vx417-devsim"))
os.environ.setdefault("VX_HIDSHIM_LIB", os.path.join(BUILD, "sim", "hidshim", "libvxhidshim.so"))

from ctl import start_ctl  # noqa: E402
from devsim import DevSim  # noqa: E402
from vxe2e import Home, wait_for  # noqa: E402

CASES = [
    # name, reply time of the target (ms), pause after each ping (ms); the
    # signal comes 300 ms after the interface got the second ping.
    ("waiting for a reply", 2000, 0),
    ("in the pause", 20, 5000),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not os.environ.get("VX_NETNS_LAN"):
        print("pingstopbench: run it inside scripts/netns", file=sys.stderr)
        return 2
    home = Home()
    try:
        with DevSim(usb=True) as sim:
            env = sim.utility_env(home.env())
            print("vx417ctl ping: SIGINT to exit, %d runs each" % args.runs)
            print("%-22s %10s %10s %10s %8s %s" % ("case", "median ms", "min ms", "max ms", "goal ms", "exit"))
            for name, reply_ms, pause_ms in CASES:
                sim.ping_target("10.20.30.50", "bench.test", times=[reply_ms])
                times = []
                codes = set()
                for _ in range(args.runs):
                    before = sim.counter("pings")
                    proc = start_ctl(home, "ping", "bench.test", "-W", "2000", "-i", str(pause_ms), env=env)
                    wait_for(lambda: sim.counter("pings") - before >= 2, timeout=60, what="the second ping")
                    time.sleep(0.3)
                    start = time.monotonic()
                    proc.send_signal(signal.SIGINT)
                    proc.communicate(timeout=60)
                    times.append((time.monotonic() - start) * 1000)
                    codes.add(proc.returncode)
                print("%-22s %10.1f %10.1f %10.1f %8d %s" % (name, statistics.median(times), min(times), max(times),
                                                            1000, ",".join(str(c) for c in sorted(codes))))
    finally:
        home.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
