"""The states a hostile or broken service (or interface) can hold the
utility in during an update check, and how to bring a run into each: the
black-box test of ending in time and the benchmark of the time from SIGTERM
to exit (bench/hostile) share them.

Each state: setup(sim, svc) before the utility starts, then start(run) (the
check from the tray menu, or the automatic check of the first complete read)
and reached(run, sim, svc), true once the utility is in the state."""
from vxe2e import choose_tray_menu_item, window_named

CHECK = "Check for updates"
# 300 bytes, more than one write of the interface.
FILE_DATA = "5a" * 300


def _menu_check(run):
    run.wait_log("(M): Icon installed.")
    choose_tray_menu_item(run.pid, CHECK)


def _automatic(run):
    # The first complete read of the interface starts it (no check recorded).
    pass


def _holding(sim, svc, run):
    return svc.counter("holding") >= 1


def _logged(text):
    return lambda sim, svc, run: text in run.log_text()


class State:
    def __init__(self, name, service=(), device=(), start=_menu_check, reached=_holding, weekly=False, note="",
                 ended_by=None):
        self.name = name
        self.service = service
        self.device = device
        self.start = start
        self.reached = reached
        # The weekly check is left due, so that the first read starts it.
        self.weekly = weekly
        self.note = note
        # What the log says about how the program ended, when that matters.
        self.ended_by = ended_by

    def setup(self, sim, svc):
        for line in self.device:
            sim.control(line)
        for line in self.service:
            svc.control(line)


STATES = [
    State("never-answered", ["fault hang ms=600000"], note="the request accepted and never answered"),
    State("trickle", ["fault trickle ms=1000"], note="the answer at 1 byte/s"),
    State("short-body", ["fault short missing=100000 ms=600000"],
          note="Content-Length 100000 bytes above the body, the connection held open"),
    State("longest-pause", ["set sleep-ms=2147483647"],
          reached=_logged("The service asked for a pause of 2147483647 ms; pausing 60000 ms"),
          note="sleeptime 2147483647"),
    State("endless", ["script name=rounds", "set rounds=endless"],
          reached=lambda sim, svc, run: svc.counter("requests") >= 50, note="a conversation that never ends"),
    State("million-commands", ["script name=rounds", "set rounds=1 round-commands=1000000"],
          reached=_logged("refused: more than 10000 commands"),
          note="an answer with 1 000 000 commands (refused; the result is shown)"),
    State("nothing-taken", ["fault file name=x.bin data=" + FILE_DATA], device=["fault take-nothing"],
          reached=_logged("(E): The interface took nothing of x.bin in 3 writes in a row"),
          note="file writes answered with 0 bytes taken (the write fails; the result is shown)"),
    # Each relayed command waits out the port's 5 s read time-out: a call no
    # stop request reaches, which the shut-down leaves behind.
    State("interface-silent", ["script name=rounds", "set rounds=endless"], device=["fault silent channel=0x53 cmd=0x04"],
          reached=lambda sim, svc, run: sim.counter("silenced") >= 1,
          note="the interface answers no relayed command (a 5 s read each)",
          # The stop request ends the device read between its slices, so the
          # job fails and the worker is free: no need to leave it behind.
          ended_by="(M): Update check result:"),
    # Registered: the registration tip of an unregistered interface comes
    # instead of the check.
    State("automatic-silent", ["fault hang ms=600000"], device=["set registered=1"], start=_automatic, weekly=True,
          reached=lambda sim, svc, run: svc.counter("holding") >= 1 and "showing its progress" in run.log_text()
          and window_named(run.pid, CHECK) is not None,
          note="the weekly automatic check against a service that never answers, its progress shown"),
]
