"""A crash of the real program leaves a compressed debug report when the
user agrees, and nothing when the user declines."""
import os
import re
import signal
import unittest
import zipfile

from vxe2e import UtilityTestCase, find_window, press

PREVIEW = 'Debug report "VX-417wifi Utility"'


@unittest.skipIf("TSAN_OPTIONS" in os.environ,
                 "ThreadSanitizer defers fatal signals to its own handler, so the program's never runs")
class CrashReportTest(UtilityTestCase):
    def crash(self):
        run = self.start("-s")
        run.wait_log("(M): Icon installed.")
        # The crash is a real fatal signal, as a bad memory access raises.
        os.kill(run.pid, signal.SIGSEGV)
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
