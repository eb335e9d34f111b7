"""`vx417ctl info` from exec to exit against the interface simulator on USB,
beside the protocol's own floor.

Run by "scripts/bench ctl" inside scripts/netns, with Debian's python3. The
simulator paces its link as a full-speed HID device does by default (one
64-byte report per millisecond each way, `--link-us`).

The floor is what the protocol itself costs, worked out from what the
simulator saw during one run of the command:
  pauses   the 50 ms norvcode waits after each command on the command
           channel (REV3Interface::exec), times the commands the simulator
           counted (its `seen` list: requests on channels 0x53/0x54; those
           on the data channels 4 and 10 have no pause)
  reports  the reports that crossed the link (the simulator's
           usb-reports-in + usb-reports-out), one link interval each: the
           protocol waits for each answer before the next request; but an
           answer of one report may cross during the host's pause, so this
           part is an upper bound, and the pauses alone the lower one
Beside it: `vx417ctl --version` (start-up and exit without the interface:
the libraries, the toolkit, the locale, the settings, the log), and the
part of `info` beyond floor and start-up.

Every figure is the median of --runs runs (after one warm-up run, not
counted), each in a fresh process; the HOME is one for all (as a user's
is), so the log of the day grows as it would.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

from devsim import DevSim
from vxe2e import Home

CTL = os.environ["VX_CTL"]
PAUSE_MS = 50
DATA_CHANNELS = ("04", "0A")


def timed(args, env):
    start = time.monotonic()
    proc = subprocess.run([CTL] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    spent = (time.monotonic() - start) * 1000.0
    if proc.returncode != 0:
        raise RuntimeError("vx417ctl %s: exit %d: %s" % (" ".join(args), proc.returncode,
                                                         proc.stderr.decode(errors="replace")))
    return spent


def counters(sim):
    c = sim.control("counters")
    return int(c["usb-reports-in"]), int(c["usb-reports-out"])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=15, help="runs of each command (default 15)")
    parser.add_argument("--link-us", type=int, default=None,
                        help="the simulator's link pace, microseconds per report (default: its own, 1000)")
    args = parser.parse_args()

    home = Home()
    try:
        with DevSim(link_us=args.link_us) as sim:
            env = sim.utility_env(home.env())
            link_us = int(sim.status()["link-us"])

            # What one run exchanges.
            timed(["info"], env)
            sim.control("reset-counters")
            timed(["info"], env)
            seen = sim.control("seen")["last"].split()
            reports_in, reports_out = counters(sim)
            commands = [r for r in seen if not r.startswith(DATA_CHANNELS)]
            data = [r for r in seen if r.startswith(DATA_CHANNELS)]
            pauses_ms = PAUSE_MS * len(commands)
            reports_ms = (reports_in + reports_out) * link_us / 1000.0
            floor_ms = pauses_ms + reports_ms

            version, info = [], []
            timed(["--version"], env)
            for _ in range(args.runs):
                version.append(timed(["--version"], env))
                info.append(timed(["info"], env))
    finally:
        home.cleanup()

    median_info = statistics.median(info)
    median_version = statistics.median(version)
    print("vx417ctl info against vx417-devsim on USB, link %d us per report, median of %d runs" % (
        link_us, args.runs))
    print("  requests of one run (seen):  %s" % " ".join(seen))
    print("  commands with a pause: %d x %d ms = %d ms" % (len(commands), PAUSE_MS, pauses_ms))
    print("  data-channel requests (no pause): %d" % len(data))
    print("  reports: %d in + %d out = %d x %.3f ms = %.1f ms" % (
        reports_in, reports_out, reports_in + reports_out, link_us / 1000.0, reports_ms))
    print("  floor = pauses + reports = %.1f ms (pauses alone: %d ms)" % (floor_ms, pauses_ms))
    print("")
    print("  %-34s %9s %9s %9s" % ("", "median", "min", "max"))
    print("  %-34s %6.1f ms %6.1f ms %6.1f ms" % ("vx417ctl info, exec to exit", median_info, min(info), max(info)))
    print("  %-34s %6.1f ms %6.1f ms %6.1f ms" % ("vx417ctl --version, exec to exit", median_version,
                                                 min(version), max(version)))
    print("")
    print("  info / floor:                      %.2fx (goal <= 1.2x); info / pauses alone: %.2fx" % (
        median_info / floor_ms, median_info / pauses_ms))
    print("  beyond the pauses:                 %.1f ms: start-up and exit (--version) %.1f ms, the read's "
          "reports and work %.1f ms" % (median_info - pauses_ms, median_version,
                                         median_info - pauses_ms - median_version))
    return 0


if __name__ == "__main__":
    sys.exit(main())
