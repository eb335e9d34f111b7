"""The interface simulator (vx417-devsim) for black-box tests of the utility.

    with DevSim(lan=2) as sim:                  # USB plus two LAN interfaces
        utility = vxe2e.Utility(home, env=sim.utility_env(home.env()))
        sim.control("fault error cmd=0x14 number=4")
        wait_for(lambda: sim.counter("beeps") == 1)

The simulator runs in a temporary directory of its own (USB and control
sockets, its log). With lan > 0 it runs in the LAN namespace of scripts/netns
($VX_NETNS_LAN) on the first addresses of $VX_LAN_ADDRESSES. start() returns
once the control channel answers; stop() (or leaving the with block) ends it
and removes the directory, also when the test failed.

The executable is $VX_DEVSIM, else vx417-devsim beside the utility's build
($VX_UTILITY). The utility reaches the USB side through the hidapi shim:
utility_env() sets VX_HIDSHIM_SOCKET, and LD_PRELOAD when $VX_HIDSHIM_LIB
names the shim library.
"""
import os
import shutil

from simproc import SimError, SimProcess, executable, parse_answer, quote  # noqa: F401 (re-exported)


class DevSimError(SimError):
    pass


class DevSim(SimProcess):
    name = "vx417-devsim"
    error = DevSimError

    def __init__(self, usb=True, lan=0, interfaces=0, link_us=None, restart_ms=None,
                 join_ms=None, scan_ms=None, card_dir=None, verbose=False, args=()):
        SimProcess.__init__(self, "vxdevsim-", "devsim.log")
        self.usb_socket = os.path.join(self.dir, "usb.sock") if usb else None
        self.lan_addresses = []
        cmd = []
        if lan:
            ns = os.environ.get("VX_NETNS_LAN")
            addresses = os.environ.get("VX_LAN_ADDRESSES", "").split()
            if not ns or len(addresses) < lan:
                shutil.rmtree(self.dir, ignore_errors=True)
                raise DevSimError("LAN interfaces need scripts/netns (VX_NETNS_LAN, VX_LAN_ADDRESSES)")
            self.lan_addresses = addresses[:lan]
            cmd = ["ip", "netns", "exec", ns]
        cmd += [executable("VX_DEVSIM", "devsim", "vx417-devsim"), "--control", self.control_socket]
        cmd += ["--usb", self.usb_socket] if usb else ["--no-usb"]
        if self.lan_addresses:
            cmd += ["--lan", ",".join(self.lan_addresses)]
        for option, value in (("--interfaces", interfaces or None), ("--link-us", link_us),
                              ("--restart-ms", restart_ms), ("--join-ms", join_ms),
                              ("--scan-ms", scan_ms), ("--card-dir", card_dir)):
            if value is not None:
                cmd += [option, str(value)]
        if verbose:
            cmd.append("--verbose")
        cmd += list(args)
        self.cmd = cmd

    def ready(self):
        self.control("interfaces", timeout=1.0)

    # ------------------------------------------------------------ control

    def request(self, line, timeout=30.0):
        """The raw answer line to one request."""
        return self.raw(line, timeout)

    def status(self, interface=1):
        return self.control("status if=%d" % interface)

    def counter(self, name, interface=1):
        return int(self.control("counters if=%d" % interface).get(name, "0"))

    def file(self, path, interface=1):
        """Contents of a file on the interface's memory card."""
        return bytes.fromhex(self.control("file if=%d path=%s" % (interface, quote(path)))["data"])

    def ping_target(self, ip, name=None, times=None, pattern=None):
        """Adds (or replaces) a host the interface can ping: its reply times in
        ms, used in turn, and a pattern of replies '.' and losses 'x'."""
        line = "ping-target ip=%s" % ip
        if name:
            line += " name=%s" % quote(name)
        if times:
            line += " times=%s" % ",".join(str(t) for t in times)
        if pattern:
            line += " pattern=%s" % pattern
        return self.control(line)

    # ------------------------------------------------------------ the utility

    def utility_env(self, env=None):
        """`env` (default: this process's) for a utility that talks to the
        simulated interface on USB through the shim."""
        env = dict(os.environ if env is None else env)
        if self.usb_socket:
            env["VX_HIDSHIM_SOCKET"] = self.usb_socket
        shim = os.environ.get("VX_HIDSHIM_LIB")
        if shim:
            env["LD_PRELOAD"] = (shim + " " + env.get("LD_PRELOAD", "")).strip()
            if "ASAN_OPTIONS" in env:
                # An AddressSanitizer build refuses to start when a preloaded
                # library comes before its runtime; the shim replaces no
                # allocator, so the order does not matter here.
                env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env["ASAN_OPTIONS"]
        return env
