"""A fatal signal on any thread of the real program ends it, killed by that
signal, whatever its GUI thread is doing. The report's preview appears only
while the GUI thread waits in its event loop; agreeing keeps a compressed
report and logs where, declining keeps nothing. When the GUI thread is busy
(here: waiting for an X server that does not answer) the report is kept
without asking. A second fatal signal during the report ends the process at
once, and a watchdog ends a report that never finishes."""
import ctypes
import glob
import os
import platform
import re
import resource
import shutil
import signal
import stat
import tempfile
import time
import unittest
import zipfile

from vxe2e import ServerGrab, UtilityTestCase, find_window, press, wait_for, wayland_session

PREVIEW = 'Debug report "VX-417wifi Utility"'
WORKER = "vx-worker"  # the job runner's thread names itself so

# tgkill(2), and the calls in which a thread waits for descriptors: poll, ppoll.
_SYS_TGKILL, _SYS_POLLS = {
    "x86_64": (234, {"7", "271"}),
    "aarch64": (131, {"73"}),
}[platform.machine()]


def setUpModule():
    # Killed by a fatal signal, the program would leave a core file behind.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    # The common umask, under which files are readable by everyone unless the
    # program says otherwise.
    os.umask(0o022)


def main_thread_polled_fds(pid):
    """How many descriptors the main thread of `pid` is blocked polling, or
    None when it is not blocked in poll. The idle event loop polls several at
    once (the X connection, its wake-up, D-Bus); Xlib, waiting for a reply,
    polls the X connection alone."""
    try:
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
            fields = f.read().split()
    except OSError:
        return None
    # "number fds nfds timeout ..." while blocked in a call.
    if len(fields) > 2 and fields[0] in _SYS_POLLS:
        return int(fields[2], 16)
    return None


def main_thread_switches(pid):
    """How often the main thread of `pid` has been switched out so far: the
    count moves whenever it wakes."""
    try:
        with open("/proc/%d/task/%d/status" % (pid, pid)) as f:
            fields = dict(l.split(":", 1) for l in f.read().splitlines() if ":" in l)
    except OSError:
        return None
    return (int(fields["voluntary_ctxt_switches"]), int(fields["nonvoluntary_ctxt_switches"]))


def thread_named(pid, name):
    """The thread id of `pid`'s thread called `name`, or None."""
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(os.path.join(task, "comm")) as f:
                if f.read().strip() == name:
                    return int(os.path.basename(task))
        except OSError:
            continue
    return None


def signal_thread(pid, tid, sig):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syscall(_SYS_TGKILL, pid, tid, sig) != 0:
        raise OSError(ctypes.get_errno(), "tgkill failed")


@unittest.skipIf("TSAN_OPTIONS" in os.environ,
                 "ThreadSanitizer defers fatal signals to its own handler, so the program's never runs")
class CrashReportTest(UtilityTestCase):
    def start_idle(self, **env):
        """A run whose GUI thread waits in its event loop. Its temporary
        folder, where the report goes, is its own: run.tmp."""
        tmp = tempfile.mkdtemp(prefix="vxtmp-")
        self.addCleanup(shutil.rmtree, tmp, True)
        run = self.start("-s", TMPDIR=tmp, **env)
        run.tmp = tmp
        run.wait_started()
        self.wait_idle(run)
        return run

    def wait_idle(self, run):
        # Idle and settled: blocked in the event loop's poll, and not woken
        # once for a while. A window just shown keeps waking its loop for a
        # moment (drawing, the accessibility bus taking in its widgets, the
        # compositor's configure and frame events on Wayland); a request for
        # the preview that comes then finds the GUI thread busy.
        def settled():
            if not all((main_thread_polled_fds(run.pid) or 0) > 1 for _ in range(3)):
                return False
            before = main_thread_switches(run.pid)
            time.sleep(0.3)
            return (main_thread_polled_fds(run.pid) or 0) > 1 and main_thread_switches(run.pid) == before
        wait_for(settled, timeout=60, what="main loop idle")

    def tid(self, run, thread):
        """The thread id of "gui" (the main thread) or "worker"."""
        if thread == "gui":
            return run.pid
        return wait_for(lambda: thread_named(run.pid, WORKER), what="thread %s" % WORKER)

    def crash(self, run, thread, sig=signal.SIGSEGV):
        """A real fatal signal, as a bad memory access raises, to one thread."""
        signal_thread(run.pid, self.tid(run, thread), sig)

    def assert_nothing_left(self, run):
        self.assertEqual([], sorted(os.listdir(run.tmp)))

    # A frame that only the crashed thread's stack shows: the toolkit's event
    # loop on the GUI thread; the job runner's wait for work on the worker.
    STACK = {"gui": "wxGUIEventLoop::DoRun", "worker": "pthread_cond_wait"}

    def assert_report(self, run, thread):
        """The run logged its report; it is a zip holding the context, whose
        stack is that of the crashed thread. The zip and the folder of its
        files beside it hold the program's memory and stacks: only the user
        may read them, whatever the umask the program was started with."""
        match = re.search(r'\(M\): Report generated in "(.+)"\.$', run.wait_log('".', timeout=60))
        path = match.group(1)
        self.assertEqual(run.tmp, os.path.dirname(path))
        self.assertTrue(path.endswith(".zip"), path)
        modes = {}
        for top, dirs, files in os.walk(run.tmp):
            for name in dirs + files:
                entry = os.path.join(top, name)
                modes[os.path.relpath(entry, run.tmp)] = oct(stat.S_IMODE(os.lstat(entry).st_mode))
        self.assertEqual({name: oct(0o700 if os.path.isdir(os.path.join(run.tmp, name)) else 0o600)
                          for name in modes}, modes)
        self.assertGreater(len(modes), 1, "the report's folder is kept beside the zip")
        with zipfile.ZipFile(path) as report:
            xml = [n for n in report.namelist() if n.endswith(".xml")]
            self.assertEqual(1, len(xml), report.namelist())
            context = report.read(xml[0]).decode("utf-8", "replace")
        stack = re.search(r"<stack>.*</stack>", context, re.S)
        self.assertIsNotNone(stack, context[-2000:])
        for other, frame in self.STACK.items():
            (self.assertIn if other == thread else self.assertNotIn)(frame, stack.group(0))

    def test_agreeing_writes_the_report_and_logs_where(self):
        for thread in ("gui", "worker"):
            with self.subTest(thread=thread):
                run = self.start_idle()
                self.crash(run, thread)
                press(find_window(run.pid, PREVIEW, proc=run.proc), "OK")
                self.assert_report(run, thread)
                self.assertEqual(-signal.SIGSEGV, run.wait())
                self.assertIn("(E): Fatal signal %d." % signal.SIGSEGV, run.log_text())

    def test_declining_leaves_nothing(self):
        for thread in ("gui", "worker"):
            with self.subTest(thread=thread):
                run = self.start_idle()
                self.crash(run, thread)
                press(find_window(run.pid, PREVIEW, proc=run.proc), "Cancel")
                self.assertEqual(-signal.SIGSEGV, run.wait())
                self.assertNotIn("Report generated", run.log_text())
                self.assert_nothing_left(run)

    @unittest.skipIf(wayland_session(), "holds an X server, and there is none on Wayland")
    def test_crash_while_the_gui_thread_waits_for_the_x_server(self):
        # The GUI thread is inside Xlib, holding the display's lock, waiting
        # for a reply that does not come while the test holds the server: no
        # preview can be shown, and none is waited for.
        for thread in ("gui", "worker"):
            with self.subTest(thread=thread):
                run = self.start_idle()
                with ServerGrab() as grab:
                    grab.announce_manager("_XSETTINGS_S0")
                    wait_for(lambda: all(main_thread_polled_fds(run.pid) == 1 for _ in range(3)),
                             what="main thread waiting for the X server")
                    self.crash(run, thread)
                    self.assertEqual(-signal.SIGSEGV, run.wait(timeout=60))
                self.assertIn("(M): The report is written without a preview: the GUI thread was not idle.",
                              run.log_text())
                self.assert_report(run, thread)

    def test_second_fatal_signal_during_the_report_ends_the_process_at_once(self):
        # Both signals are taken while the preview waits for an answer. The
        # watchdog would end the process only after two minutes, with the
        # first signal; a second SIGBUS shows by the status that it ended it.
        for first, second, sig in (("gui", "gui", signal.SIGSEGV), ("gui", "worker", signal.SIGBUS),
                                   ("worker", "gui", signal.SIGBUS), ("worker", "worker", signal.SIGSEGV)):
            with self.subTest(first=first, second=second, signal=sig.name):
                run = self.start_idle()
                self.crash(run, first)
                find_window(run.pid, PREVIEW, proc=run.proc)
                self.crash(run, second, sig)
                self.assertEqual(-sig, run.wait(timeout=60))
                self.assertNotIn("Report generated", run.log_text())
                self.assert_nothing_left(run)

    def test_watchdog_ends_a_report_that_never_finishes(self):
        # Nobody answers the preview. The bound is shortened for the test.
        bound = 3
        run = self.start_idle(VX_TEST_CRASH_WATCHDOG_SECONDS=str(bound))
        sent = time.monotonic()
        self.crash(run, "worker")
        self.assertEqual(-signal.SIGSEGV, run.wait(timeout=60))
        self.assertGreaterEqual(time.monotonic() - sent, bound)
        self.assertIn("The crash report did not finish in time", run.err)
        self.assertIn("(E): Fatal signal %d." % signal.SIGSEGV, run.log_text())
        self.assertNotIn("Report generated", run.log_text())
        self.assert_nothing_left(run)


if __name__ == "__main__":
    unittest.main(verbosity=2)
