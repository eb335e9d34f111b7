"""What the two simulators' test helpers share: the program in a temporary
directory of its own, its control channel (one request line, one answer
line: OK key=value ... or ERR message), start-up until the channel answers,
and an end that removes everything, also when a test failed.

A helper derives from SimProcess, builds `self.cmd` and may override
ready() (the control request that shows the program is up) and the error
class it raises."""
import os
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time


class SimError(AssertionError):
    pass


def parse_answer(line):
    """("OK"|"ERR", dict or message) of one answer line."""
    if line.startswith("ERR"):
        return "ERR", line[4:]
    tokens = shlex.split(line)
    if not tokens or tokens[0] != "OK":
        raise SimError("malformed answer: %r" % line)
    values = {}
    for token in tokens[1:]:
        key, _, value = token.partition("=")
        values[key] = value
    return "OK", values


def quote(value):
    """A control-channel value: quoted so that blanks and quotes survive."""
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def executable(env_name, folder, name):
    """$env_name, else the program in the utility's build tree ($VX_UTILITY),
    else `name` on the PATH."""
    if os.environ.get(env_name):
        return os.environ[env_name]
    utility = os.environ.get("VX_UTILITY")
    if utility:
        build = os.path.dirname(os.path.dirname(os.path.abspath(utility)))
        candidate = os.path.join(build, "sim", folder, name)
        if os.path.exists(candidate):
            return candidate
    return name


def _die_with_parent():
    import ctypes
    PR_SET_PDEATHSIG = 1
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except OSError:
        pass


class SimProcess:
    """One run of a simulator program."""

    name = "simulator"
    error = SimError

    def __init__(self, prefix, log_name):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.control_socket = os.path.join(self.dir, "control.sock")
        self.log_path = os.path.join(self.dir, log_name)
        self.proc = None
        self.cmd = []

    def ready(self):
        """Called until it returns without raising OSError or SimError."""
        self.control("status", timeout=1.0)

    def start(self, timeout=30.0):
        log = open(self.log_path, "wb")
        # The simulator must not outlive this test process, whatever ends it.
        self.proc = subprocess.Popen(self.cmd, stdout=log, stderr=subprocess.STDOUT,
                                     preexec_fn=_die_with_parent)
        log.close()
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise self.error("%s ended during start-up (%s):\n%s" %
                                 (self.name, self.proc.returncode, self.log()))
            try:
                self.ready()
                return self
            except (OSError, SimError):
                pass
            if time.monotonic() > deadline:
                raise self.error("%s did not become ready:\n%s" % (self.name, self.log()))
            time.sleep(0.02)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                self.control("quit", timeout=2.0)
            except (OSError, SimError):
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

    def raw(self, line, timeout=30.0):
        """The raw answer line to one request."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(self.control_socket)
            s.sendall(line.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    raise self.error("no answer to %r" % line)
                reply += chunk
        return reply[:-1].decode("utf-8", errors="replace")

    def control(self, line, timeout=30.0):
        """The values of an OK answer; the helper's error for ERR."""
        status, value = parse_answer(self.raw(line, timeout))
        if status != "OK":
            raise self.error("%s: %s" % (line, value))
        return value
