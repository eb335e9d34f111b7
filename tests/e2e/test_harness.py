"""The black-box runner itself: a failed test explains itself from the
program's side."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# A test that fails while the program runs, after it has logged something of
# its own and written to its error output.
FAILING = '''
import os
import unittest
from vxe2e import UtilityTestCase

class Failing(UtilityTestCase):
    def test_fails_with_the_program_running(self):
        # GTK names a module it cannot load on the error output.
        run = self.start("-s", GTK_MODULES=os.environ.get("GTK_MODULES", "") + ":vx-no-such-module")
        run.wait_log("(M): Icon installed.")
        self.fail("on purpose")
'''


class FailureReportTest(unittest.TestCase):
    def test_a_failed_test_prints_the_log_tail_and_saves_a_screenshot(self):
        folder = tempfile.mkdtemp(prefix="vxharness-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "test_failing.py"), "w") as f:
            f.write(FAILING)
        shots = os.path.join(folder, "shots")
        env = dict(os.environ, VX_TEST_ARTIFACTS=shots)
        done = subprocess.run([sys.executable, "-m", "vxe2e", os.path.join(folder, "test_failing.py")], env=env,
                              capture_output=True, text=True, timeout=300)
        out = done.stdout
        self.assertEqual(1, done.returncode, out + done.stderr)
        self.assertIn("vx-cases: 0 passed, 1 failed, 0 skipped", out)

        # The log's tail, with the program's own lines in it.
        self.assertIn("---- the program's log (pid ", out)
        log = out[out.index("---- the program's log"):]
        self.assertIn("(M): Icon installed.", log)
        # The program's error output, once it was ended.
        self.assertIn("---- the program's error output (pid ", out)
        self.assertIn("vx-no-such-module", out[out.index("---- the program's error output"):])

        # The screenshot: a PNG of the display, in the folder named.
        line = [l for l in out.splitlines() if "failed; screenshot: " in l]
        self.assertEqual(1, len(line), out)
        path = line[0].split("failed; screenshot: ", 1)[1]
        self.assertEqual(shots, os.path.dirname(path))
        with open(path, "rb") as f:
            self.assertEqual(b"\x89PNG\r\n\x1a\n", f.read(8))


if __name__ == "__main__":
    unittest.main(verbosity=2)
