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
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time


class DevSimError(AssertionError):
    pass


def _executable():
    if os.environ.get("VX_DEVSIM"):
        return os.environ["VX_DEVSIM"]
    utility = os.environ.get("VX_UTILITY")
    if utility:
        build = os.path.dirname(os.path.dirname(os.path.abspath(utility)))
        candidate = os.path.join(build, "sim", "devsim", "vx417-devsim")
        if os.path.exists(candidate):
            return candidate
    return "vx417-devsim"


def parse_answer(line):
    """("OK"|"ERR", dict or message) of one answer line."""
    if line.startswith("ERR"):
        return "ERR", line[4:]
    tokens = shlex.split(line)
    if not tokens or tokens[0] != "OK":
        raise DevSimError("malformed answer: %r" % line)
    values = {}
    for token in tokens[1:]:
        key, _, value = token.partition("=")
        values[key] = value
    return "OK", values


def quote(value):
    """A control-channel value: quoted so that blanks and quotes survive."""
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


class DevSim:
    def __init__(self, usb=True, lan=0, interfaces=0, link_us=None, restart_ms=None,
                 join_ms=None, scan_ms=None, card_dir=None, verbose=False, args=()):
        self.dir = tempfile.mkdtemp(prefix="vxdevsim-")
        self.control_socket = os.path.join(self.dir, "control.sock")
        self.usb_socket = os.path.join(self.dir, "usb.sock") if usb else None
        self.log_path = os.path.join(self.dir, "devsim.log")
        self.lan_addresses = []
        self.proc = None
        cmd = []
        if lan:
            ns = os.environ.get("VX_NETNS_LAN")
            addresses = os.environ.get("VX_LAN_ADDRESSES", "").split()
            if not ns or len(addresses) < lan:
                shutil.rmtree(self.dir, ignore_errors=True)
                raise DevSimError("LAN interfaces need scripts/netns (VX_NETNS_LAN, VX_LAN_ADDRESSES)")
            self.lan_addresses = addresses[:lan]
            cmd = ["ip", "netns", "exec", ns]
        cmd += [_executable(), "--control", self.control_socket]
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

    # ------------------------------------------------------------ life cycle

    def start(self, timeout=30.0):
        log = open(self.log_path, "wb")
        # The simulator must not outlive this test process, whatever ends it.
        self.proc = subprocess.Popen(self.cmd, stdout=log, stderr=subprocess.STDOUT,
                                     preexec_fn=_die_with_parent)
        log.close()
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise DevSimError("vx417-devsim ended during start-up (%s):\n%s" %
                                  (self.proc.returncode, self.log()))
            try:
                self.control("interfaces", timeout=1.0)
                return self
            except (OSError, DevSimError):
                pass
            if time.monotonic() > deadline:
                raise DevSimError("vx417-devsim did not become ready:\n" + self.log())
            time.sleep(0.02)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                self.control("quit", timeout=2.0)
            except (OSError, DevSimError):
                pass
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self.proc = None
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ------------------------------------------------------------ control

    def request(self, line, timeout=30.0):
        """The raw answer line to one request."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(self.control_socket)
            s.sendall(line.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    raise DevSimError("no answer to %r" % line)
                reply += chunk
        return reply[:-1].decode("utf-8", errors="replace")

    def control(self, line, timeout=30.0):
        """The values of an OK answer; DevSimError for ERR."""
        status, value = parse_answer(self.request(line, timeout))
        if status != "OK":
            raise DevSimError("%s: %s" % (line, value))
        return value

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


def _die_with_parent():
    import ctypes
    PR_SET_PDEATHSIG = 1
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except OSError:
        pass
