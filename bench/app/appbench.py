"""Whole-program figures of the utility beside a bare toolkit program.

Run by "scripts/bench app" inside scripts/netns (200 LAN addresses) and
scripts/with-display, with Debian's python3 (pyatspi). Sections:

  startup   exec -> icon embedded in the tray host, and peak resident memory
            (VmHWM) once the window is shown, before the first poll; the
            utility and the bare program alternately, median of --runs each
  idle      both programs shown for --seconds while the utility polls the
            simulated interface on USB: CPU time as a share of one core and
            VmHWM at the end
  lan       200 simulated interfaces answering one discovery: the time until
            all are listed (read through the accessibility bus) and the
            latency of accessibility queries to the window meanwhile
  sni       exec -> the status notifier item registered with a watcher of
            our own (tests/support/sniwatcher.py), beside exec -> XEmbed icon
            in the tray host with no watcher, and the bare program's XEmbed
            icon; the three alternately, median of --runs each

Every run of the utility has a fresh HOME and the hidapi shim preloaded (so
does the bare program, to keep the start-up environment the same).
"""
import argparse
import ctypes
import os
import signal
import socket
import statistics
import struct
import subprocess
import sys
import time

from devsim import DevSim
import vxe2e
from vxe2e import Home, descendants, find_window, press, wait_for

TITLE = "VX-417wifi Config Utility V2203.1"
BARE_TITLE = "Bare tray"
UTILITY = os.environ["VX_UTILITY"]
BARE = os.environ["VX_BARE_TRAY"]
# The bare program linked against every library the utility loads.
BARE_LIBS = os.environ.get("VX_BARE_TRAY_LIBS", BARE + "-libs")
TICK = os.sysconf("SC_CLK_TCK")


# --------------------------------------------------------------- the X server

class _X:
    """Just enough Xlib to see, every few milliseconds, whether a window of
    a process has been reparented into the tray host."""

    def __init__(self):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        # Windows come and go while they are looked at: ignore BadWindow.
        self._ignore = handler(lambda d, e: 0)
        x.XSetErrorHandler(self._ignore)
        self.x = x
        self.d = x.XOpenDisplay(None)
        self.pid_atom = x.XInternAtom(self.d, b"_NET_WM_PID", 0)
        self.panels = [int(w) for w in vxe2e._xdotool("search", "--class", "trayer").stdout.split()]

    def children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                                 ctypes.byref(n)):
            return []
        found = [kids[i] for i in range(n.value)]
        if kids:
            self.x.XFree(kids)
        return found

    def pid(self, window):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.d, window, self.pid_atom, 0, 1, 0, 6, ctypes.byref(kind),
                                     ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                     ctypes.byref(data)) != 0 or not data.value:
            return None
        value = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
        self.x.XFree(data)
        return value

    def embedded(self, pid):
        """A window of `pid` inside the tray host, or None."""
        stack = list(self.panels)
        while stack:
            w = stack.pop()
            if self.pid(w) == pid:
                return w
            stack.extend(self.children(w))
        return None


# --------------------------------------------------------------- processes

def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def vm(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])  # kB
    return None


class Program:
    """One run of the utility or of the bare program."""

    def __init__(self, exe, title, env_for):
        self.home = Home()
        self.title = title
        env = env_for(self.home.env())
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def wait_icon(self, x, timeout=60.0):
        deadline = self.t0 + timeout
        while time.monotonic() < deadline:
            if x.embedded(self.pid):
                return time.monotonic() - self.t0
            if self.proc.poll() is not None:
                raise RuntimeError("%s ended (%s) before its icon showed" % (self.title, self.proc.returncode))
            time.sleep(0.002)
        raise RuntimeError("no tray icon of %s" % self.title)

    def wait_shown(self, timeout=60.0):
        wait_for(lambda: vxe2e.visible_window(self.pid, self.title), timeout, interval=0.01,
                 what="window %r" % self.title)
        return time.monotonic() - self.t0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.home.cleanup()


def row(name, utility, bare, unit, fmt="%.1f", libs=None):
    times = "%8.2fx" % (utility / bare) if bare else "%9s" % "-"
    extra = " %14s" % ((fmt % libs) + " " + unit) if libs is not None else ""
    print("  %-34s %12s %12s %s%s" % (name, (fmt % utility) + " " + unit, (fmt % bare) + " " + unit, times, extra))


def header(libs=False):
    print("  %-34s %12s %12s %9s%s" % ("", "utility", "bare", "ratio", " %14s" % "bare+libraries" if libs else ""))


# --------------------------------------------------------------- sections

def startup(args, sim):
    x = _X()
    programs = [("utility", UTILITY, TITLE), ("bare", BARE, BARE_TITLE), ("libs", BARE_LIBS, BARE_TITLE)]
    if args.baseline:
        programs.append(("baseline", args.baseline, TITLE))
    results = {name: [] for name, _, _ in programs}
    # One warm-up run of each, not counted: the first run reads the
    # libraries from disk.
    for i in range(args.runs + 1):
        for name, exe, title in programs:
            p = Program(exe, title, sim.utility_env)
            try:
                icon = p.wait_icon(x)
                shown = p.wait_shown()
                # The first poll comes 1000 ms after the window shows.
                time.sleep(max(0.0, 0.5 - (time.monotonic() - p.t0 - shown)))
                hwm, rss = vm(p.pid, "VmHWM"), vm(p.pid, "VmRSS")
            finally:
                p.stop()
            if i:
                results[name].append((icon, shown, hwm, rss))
    print("start-up, median of %d runs each (window shown, before the first poll)" % args.runs)
    header(libs=True)
    med = {k: [statistics.median(r[j] for r in v) for j in range(4)] for k, v in results.items()}
    scale = (1000, 1000, 1 / 1024, 1 / 1024)
    for j, (name, unit, fmt) in enumerate((("exec -> icon in the tray host", "ms", "%.0f"),
                                           ("exec -> main window mapped", "ms", "%.0f"),
                                           ("peak resident memory (VmHWM)", "MiB", "%.1f"),
                                           ("resident memory (VmRSS)", "MiB", "%.1f"))):
        row(name, med["utility"][j] * scale[j], med["bare"][j] * scale[j], unit, fmt, med["libs"][j] * scale[j])
    print("  goals <= 1.3x: start-up %s, peak memory %s" %
          ("met" if med["utility"][0] <= 1.3 * med["bare"][0] else "NOT met",
           "met" if med["utility"][2] <= 1.3 * med["bare"][2] else "NOT met"))
    if args.baseline:
        print("  the utility beside the baseline %s:" % args.baseline)
        for j, (name, unit, fmt) in enumerate((("exec -> icon in the tray host", "ms", "%.0f"),
                                               ("peak resident memory (VmHWM)", "MiB", "%.1f"))):
            k = (0, 2)[j]
            print("    %-32s baseline %s, now %s" % (name, (fmt % (med["baseline"][k] * scale[k])) + " " + unit,
                                                     (fmt % (med["utility"][k] * scale[k])) + " " + unit))
    for k in results:
        print("    %-8s icon ms: %s" % (k, " ".join("%.0f" % (r[0] * 1000) for r in results[k])))
    sys.stdout.flush()


def idle(args, sim):
    x = _X()
    utility = Program(UTILITY, TITLE, sim.utility_env)
    bare = Program(BARE, BARE_TITLE, sim.utility_env)
    try:
        for p in (utility, bare):
            p.wait_icon(x)
            p.wait_shown()
        # From the first device read on: the polling's steady state.
        wait_for(lambda: sim.counter("usb-sessions") >= 1, 60, what="the first read")
        time.sleep(1.0)
        sessions0 = sim.counter("usb-sessions")
        commands0 = sim.counter("usb-commands")
        t0 = time.monotonic()
        cpu0 = {p: cpu_seconds(p.pid) for p in (utility, bare)}
        time.sleep(args.seconds)
        elapsed = time.monotonic() - t0
        cpu = {p: cpu_seconds(p.pid) - cpu0[p] for p in (utility, bare)}
        reads = sim.counter("usb-sessions") - sessions0
        commands = sim.counter("usb-commands") - commands0
        hwm = {p: vm(p.pid, "VmHWM") for p in (utility, bare)}
        rss = {p: vm(p.pid, "VmRSS") for p in (utility, bare)}
        alive = utility.proc.poll() is None
    finally:
        utility.stop()
        bare.stop()
    print("window shown, %.0f s while the utility polls the interface on USB (%d reads, %d commands)" %
          (elapsed, reads, commands))
    header()
    row("CPU time, share of one core", 100 * cpu[utility] / elapsed, 100 * cpu[bare] / elapsed, "%", "%.2f")
    row("peak resident memory (VmHWM)", hwm[utility] / 1024, hwm[bare] / 1024, "MiB")
    row("resident memory at the end (VmRSS)", rss[utility] / 1024, rss[bare] / 1024, "MiB")
    print("  CPU %.2f s (utility) and %.2f s (bare) over %.0f s, in %d ms clock ticks; goal <= 1 %% of a core: %s" %
          (cpu[utility], cpu[bare], elapsed, 1000 // TICK, "met" if 100 * cpu[utility] / elapsed <= 1.0 else "NOT met"))
    if not alive:
        print("  the utility ended during the run")
    sys.stdout.flush()


def device_list(window):
    for node in descendants(window):
        try:
            if node.getRoleName() in ("table", "tree table", "list", "list box") and any(
                    " : " in (node.getChildAtIndex(i).name or "") for i in range(min(node.childCount, 4))):
                return node
        except Exception:
            continue
    return None


def listed(lst):
    cells = (lst.getChildAtIndex(i) for i in range(lst.childCount))
    return [c.name for c in cells if c is not None and c.getRoleName() == "table cell"]


def request_as_utility():
    """One discovery request as the utility sends it (broadcast from port
    2777), through a raw socket: the utility's socket holds the port."""
    payload = bytes([0x53, 0x04, 0x04, 0x53])
    udp = struct.pack("!HHHH", 2777, 777, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0,
                     socket.inet_aton("10.77.0.1"), socket.inet_aton("255.255.255.255"))
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as raw:
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        raw.sendto(ip + udp, ("255.255.255.255", 0))


def discovery_queue_bytes():
    """Bytes waiting in the receive queue of the socket on port 2777."""
    with open("/proc/net/udp") as f:
        rows = [line.split() for line in f if line.split()[1].endswith(":0AD9")]
    return sum(int(r[4].split(":")[1], 16) for r in rows)


def udp_receive_errors():
    """This namespace's count of datagrams dropped for a full socket buffer."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Udp:")]
    return int(rows[1][rows[0].index("RcvbufErrors")])


def timed(call):
    t = time.monotonic()
    value = call()
    return value, time.monotonic() - t


def lan(args, _):
    count = args.interfaces
    with DevSim(usb=False, lan=count) as sim:
        home = Home()
        run = vxe2e.Utility(home, (), sim.utility_env(home.env()))
        try:
            window = find_window(run.pid, TITLE, proc=run.proc)
            lst = wait_for(lambda: device_list(window), 60, what="a device listed")
            wait_for(lambda: len(listed(lst)) >= count, 60, interval=0.2, what="%d listed" % count)
            first = len(set(listed(lst)))
            # The table's children are its cells and a column header.
            target = count + lst.childCount - len(listed(lst))
            # The latency of one accessibility query that the GUI thread
            # answers itself (the list's extents: the child count is kept
            # on this side from the window's events).
            extents = lst.queryComponent()
            probe = lambda: extents.getExtents(0)  # DESKTOP_COORDS
            idle_lat = [timed(probe)[1] for _ in range(200)]
            drops0 = udp_receive_errors()
            totals, busy_lat = [], []
            for _ in range(args.lan_runs):
                t0 = time.monotonic()
                press(window, "Refresh device list")
                n, seen_zero = 0, False
                while time.monotonic() - t0 < 30:
                    n = lst.childCount
                    busy_lat.append(timed(probe)[1])
                    seen_zero = seen_zero or n < target
                    if n >= target and seen_zero:
                        break
                totals.append(time.monotonic() - t0)
                time.sleep(1.0)  # both passes over
            names = listed(lst)
            drops = udp_receive_errors() - drops0
            # The answers to one request while the GUI thread reads none of
            # them (stopped): what the socket's receive buffer must hold.
            stalled0 = udp_receive_errors()
            os.kill(run.pid, signal.SIGSTOP)
            try:
                request_as_utility()
                time.sleep(0.5)
                held = discovery_queue_bytes()
            finally:
                os.kill(run.pid, signal.SIGCONT)
            time.sleep(0.5)
            stalled_drops = udp_receive_errors() - stalled0
            with open("/proc/sys/net/core/rmem_default") as f:
                rmem = int(f.read())
            errors = [l for l in run.log_text().splitlines() if "(E):" in l]
        finally:
            run.kill()
            home.cleanup()
    print("%d simulated interfaces on the LAN answering one discovery" % count)
    print("  listed after the first discovery at start-up: %d" % first)
    print("  listed after the last refresh: %d distinct of %d expected" % (len(set(names)), count))
    print("  datagrams dropped for a full receive buffer (Udp RcvbufErrors) over the refreshes: %d" % drops)
    print("  answers to one request held while the GUI thread is stopped: %d bytes in the receive queue "
          "(rmem_default %d), %d dropped" % (held, rmem, stalled_drops))
    print("  refresh -> all %d listed: median %.0f ms (runs: %s)" %
          (count, 1000 * statistics.median(totals), " ".join("%.0f" % (1000 * t) for t in totals)))
    q = statistics.quantiles
    print("  accessibility query latency, idle:      median %.2f ms, 95th %.2f ms, max %.1f ms (%d queries)" %
          (1000 * statistics.median(idle_lat), 1000 * q(idle_lat, n=20)[-1], 1000 * max(idle_lat), len(idle_lat)))
    print("  accessibility query latency, answering: median %.2f ms, 95th %.2f ms, max %.1f ms (%d queries)" %
          (1000 * statistics.median(busy_lat), 1000 * q(busy_lat, n=20)[-1], 1000 * max(busy_lat), len(busy_lat)))
    if errors:
        print("  error lines in the log: %d, first: %s" % (len(errors), errors[0]))
    sys.stdout.flush()


def sni(args, sim):
    from sniwatcher import SniWatcher
    x = _X()
    results = {"item": [], "xembed": [], "bare": []}
    with SniWatcher() as watcher:
        for i in range(args.runs + 1):
            for name in ("item", "xembed", "bare"):
                if name == "item":
                    watcher.appear()
                seen = watcher.registrations
                p = Program(BARE if name == "bare" else UTILITY, BARE_TITLE if name == "bare" else TITLE,
                            sim.utility_env)
                try:
                    if name == "item":
                        wait_for(lambda: watcher.registrations > seen or p.proc.poll() is not None, 60,
                                 interval=0.002, what="the item registered")
                        if watcher.registrations == seen:
                            raise RuntimeError("the utility ended (%s) before registering" % p.proc.returncode)
                        took = watcher.registered_at[seen] - p.t0
                    else:
                        took = p.wait_icon(x)
                    p.wait_shown()
                finally:
                    p.stop()
                    if name == "item":
                        watcher.vanish()
                if i:
                    results[name].append(took)
    med = {k: statistics.median(v) * 1000 for k, v in results.items()}
    print("status notifier item, median of %d runs each (main window shown)" % args.runs)
    header()
    row("exec -> item registered (watcher)", med["item"], med["bare"], "ms", "%.0f")
    row("exec -> XEmbed icon (no watcher)", med["xembed"], med["bare"], "ms", "%.0f")
    for k in results:
        print("    %-8s ms: %s" % (k, " ".join("%.0f" % (r * 1000) for r in results[k])))
    sys.stdout.flush()


def warm_up(sim):
    """The first GTK 3 program on a new display probes GL (mesa with LLVM,
    some 55 MiB) and leaves the visuals it found on the root window for
    every later one: a bare program takes that before anything is measured."""
    p = Program(BARE, BARE_TITLE, sim.utility_env)
    try:
        p.wait_shown()
    finally:
        p.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sections", nargs="*", default=["startup", "idle", "lan", "sni"])
    parser.add_argument("--runs", type=int, default=7, help="start-up runs of each program (default 7)")
    parser.add_argument("--baseline", help="another build of the utility, started in the same rotation")
    parser.add_argument("--seconds", type=float, default=60, help="length of the idle run (default 60)")
    parser.add_argument("--interfaces", type=int, default=200, help="LAN interfaces (default 200)")
    parser.add_argument("--lan-runs", type=int, default=10, help="refreshes of the device list (default 10)")
    args = parser.parse_args()
    with DevSim(usb=True) as sim:
        warm_up(sim)
        for section in args.sections:
            {"startup": startup, "idle": idle, "lan": lan, "sni": sni}[section](args, sim)
            print()


if __name__ == "__main__":
    main()
