"""The command line, vx417ctl, for black-box tests.

    home = vxe2e.Home()
    with DevSim() as sim:
        run = ctl(home, "info", "--json", env=sim.utility_env(home.env()))
        self.assertEqual(0, run.code, run.explain())
        info = run.json()

The executable is $VX_CTL, else vx417ctl in the utility's build tree
($VX_UTILITY). Every run has a bound (`timeout`); one that outlives it is
killed and fails the test with what it had printed. A test that needs the
program while it runs (Ctrl-C, the prompt of `register`) uses start_ctl().
"""
import glob
import json
import os
import signal
import subprocess

from vxe2e import LOG_TAIL_LINES, tail


def executable():
    if os.environ.get("VX_CTL"):
        return os.environ["VX_CTL"]
    utility = os.environ.get("VX_UTILITY")
    if utility:
        build = os.path.dirname(os.path.dirname(os.path.abspath(utility)))
        candidate = os.path.join(build, "ctl", "vx417ctl")
        if os.path.exists(candidate):
            return candidate
    return "vx417ctl"


def ctl_logs(home):
    """The command line's logs in `home`, oldest first."""
    return sorted(glob.glob(os.path.join(home.data_dir, "vx417ctl-*.log")))


def ctl_log_text(home):
    text = ""
    for path in ctl_logs(home):
        with open(path, errors="replace") as f:
            text += f.read()
    return text


class CtlRun:
    """One finished run: its exit code and what it printed (bytes and text)."""

    def __init__(self, args, code, out, err, home):
        self.args = args
        self.code = code
        self.out_bytes = out
        self.err_bytes = err
        self.out = out.decode("utf-8", errors="replace")
        self.err = err.decode("utf-8", errors="replace")
        self.home = home

    def json(self):
        return json.loads(self.out)

    def explain(self):
        """What a failed assertion prints: the run, its output and the tail
        of the command line's log."""
        return "\n---- vx417ctl %s: exit %s\n---- stdout:\n%s\n---- stderr:\n%s\n---- log, last %d lines:\n%s" % (
            " ".join(self.args), self.code, tail(self.out), tail(self.err), LOG_TAIL_LINES,
            tail(ctl_log_text(self.home)))


def ctl(home, *args, env=None, input=None, timeout=120.0):
    """Runs vx417ctl with `args` to its end; `input` (bytes) is its standard
    input (none: /dev/null)."""
    env = home.env() if env is None else env
    proc = subprocess.Popen([executable()] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL)
    try:
        out, err = proc.communicate(input, timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        run = CtlRun(list(args), None, out, err, home)
        raise AssertionError("vx417ctl did not end within %.0f s%s" % (timeout, run.explain()))
    return CtlRun(list(args), proc.returncode, out, err, home)


def start_ctl(home, *args, env=None, **popen):
    """Starts vx417ctl and returns its Popen (pipes for all three streams
    unless `popen` says otherwise); the caller ends it."""
    env = home.env() if env is None else env
    popen.setdefault("stdin", subprocess.PIPE)
    popen.setdefault("stdout", subprocess.PIPE)
    popen.setdefault("stderr", subprocess.PIPE)
    return subprocess.Popen([executable()] + list(args), env=env, **popen)


def finish(proc, home, args=(), timeout=120.0):
    """Waits for a started run (bounded) and returns its CtlRun."""
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.send_signal(signal.SIGKILL)
        out, err = proc.communicate()
        run = CtlRun(list(args), None, out, err, home)
        raise AssertionError("vx417ctl did not end within %.0f s%s" % (timeout, run.explain()))
    return CtlRun(list(args), proc.returncode, out, err, home)
