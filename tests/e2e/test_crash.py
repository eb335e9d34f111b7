"""A crash of the real program leaves a compressed debug report when the
user agrees, and nothing when the user declines."""
import ctypes
import os
import platform
import re
import signal
import unittest
import zipfile

from vxe2e import UtilityTestCase, find_window, press, wait_for

PREVIEW = 'Debug report "VX-417wifi Utility"'

# tgkill(2), and the calls in which an idle event loop waits: poll, ppoll.
_SYS_TGKILL, _SYS_POLLS = {
    "x86_64": (234, {"7", "271"}),
    "aarch64": (131, {"73"}),
}[platform.machine()]


def main_thread_waits_in_poll(pid):
    """True when the main thread of `pid` is blocked in the event loop's poll.
    Elsewhere it may hold locks that the report's dialog, run inside the
    signal handler, would need: a busy X server, for one, leaves it in Xlib's
    own poll on the one X connection with the display locked. The event loop
    polls several descriptors at once (the X connection, its wake-up, D-Bus)."""
    try:
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
            fields = f.read().split()
    except OSError:
        return False
    # "number fds nfds timeout ..." while blocked in a call.
    return len(fields) > 2 and fields[0] in _SYS_POLLS and int(fields[2], 16) > 1


def crash_main_thread(pid):
    """Sends SIGSEGV to the main thread of `pid` (its thread id is the pid)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syscall(_SYS_TGKILL, pid, pid, signal.SIGSEGV) != 0:
        raise OSError(ctypes.get_errno(), "tgkill failed")


@unittest.skipIf("TSAN_OPTIONS" in os.environ,
                 "ThreadSanitizer defers fatal signals to its own handler, so the program's never runs")
class CrashReportTest(UtilityTestCase):
    def crash(self):
        run = self.start("-s")
        run.wait_log("(M): Icon installed.")
        # The crash is a real fatal signal, as a bad memory access raises. It
        # goes to the GUI thread while its event loop waits, because the
        # report's dialog runs inside the signal handler, on that thread.
        wait_for(lambda: all(main_thread_waits_in_poll(run.pid) for _ in range(3)), what="main loop idle")
        crash_main_thread(run.pid)
        return run, find_window(run.pid, PREVIEW, proc=run.proc)

    def test_agreeing_writes_the_report_and_logs_where(self):
        run, preview = self.crash()
        press(preview, "OK")
        line = run.wait_log('".', timeout=60)
        match = re.search(r'\(M\): Report generated in "(.+)"\.$', line)
        self.assertIsNotNone(match, line)
        path = match.group(1)
        try:
            self.assertTrue(path.endswith(".zip"), path)
            with zipfile.ZipFile(path) as report:
                names = report.namelist()
            self.assertTrue(any(n.endswith(".xml") for n in names), names)
        finally:
            if os.path.exists(path):
                os.remove(path)
        self.assertNotEqual(0, run.wait())

    def test_declining_leaves_nothing(self):
        run, preview = self.crash()
        press(preview, "Cancel")
        self.assertNotEqual(0, run.wait())
        self.assertNotIn("Report generated", run.log_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
