"""Start-up, command line, per-run log and single instance of the real program."""
import os
import re
import subprocess
import sys
import unittest

from vxe2e import LOG_LINE, UTILITY, Utility, UtilityTestCase, find_window, press, texts, wait_for

STARTING = "(M): VX-417wifi Utility V2203.1 starting..."


class StartupTest(UtilityTestCase):
    def test_first_line_format_and_clean_stop(self):
        run = self.start()
        # The signal handlers are in place once the main window is shown; a
        # SIGTERM before them would simply kill the process.
        run.wait_log("(M): System language:en_US")
        run.wait_log("(M): Showing frame.")
        self.assertEqual(0, run.stop())
        lines = run.log_text().splitlines()
        self.assertTrue(lines[0].endswith(STARTING), lines)
        for line in lines:
            self.assertRegex(line, LOG_LINE)
        self.assertNotIn("-s switch", run.log_text())
        self.assertIn("(M): End session", [l[l.index("(M)"):] for l in lines if "(M)" in l])
        self.assertTrue(lines[-1].endswith("(M): Exiting system tray."), lines)
        # The log lies in the XDG data directory of the application name.
        self.assertEqual(os.path.join(self.home.path, ".local/share/VX-417wifi Utility"),
                         os.path.dirname(run.log_path()))

    def test_silent_switch_in_both_forms(self):
        for switch in ("-s", "--silent"):
            with self.subTest(switch=switch):
                run = self.start(switch)
                run.wait_log("(M): -s switch")
                self.assertEqual(0, run.stop())

    def test_bad_command_lines_fail_after_the_usage_text(self):
        for args in (["--bogus"], ["positional"], ["-x"], ["-s", "extra"], ["-s", "--", "--help"]):
            with self.subTest(args=args):
                run = self.start(*args)
                self.assertNotEqual(0, run.wait())
                self.assertIn("Usage:", run.err)
                self.assertEqual([], self.home.logs(), "nothing else may start")

    def run_without_display(self, args, **env):
        """A run with neither an X nor a Wayland display to open."""
        env = self.home.env(**env)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return subprocess.run([UTILITY, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=60)

    def test_help_and_version_anywhere(self):
        # Answered before the toolkit starts: without a display, and without
        # touching the home folder (no log, no settings).
        help_cases = (["--help"], ["-h"], ["-s", "--help"], ["--bogus", "--help"], ["--version", "--help"])
        for args in help_cases + (["--version"], ["-s", "--version"]):
            with self.subTest(args=args):
                p = self.run_without_display(args)
                self.assertEqual((0, ""), (p.returncode, p.stderr), p.stdout)
                if args in help_cases:
                    lines = p.stdout.splitlines()
                    self.assertEqual("Usage: vx417wifi-utility [-s]", lines[0], p.stdout)
                    self.assertRegex(p.stdout, r"(?m)^  -s, --silent +start without showing the main window", p.stdout)
                    self.assertRegex(p.stdout, r"(?m)^  -h, --help +show this help and exit$", p.stdout)
                    self.assertRegex(p.stdout, r"(?m)^      --version +show the version and exit$", p.stdout)
                else:
                    self.assertEqual("VX-417wifi Utility 2203.1\n", p.stdout)
        self.assertEqual([], sorted(os.listdir(self.home.path)))

    def test_help_in_the_users_language(self):
        p = self.run_without_display(["--help"], LANG="de_DE.UTF-8")
        self.assertEqual((0, ""), (p.returncode, p.stderr), p.stdout)
        self.assertEqual("Aufruf: vx417wifi-utility [-s]", p.stdout.splitlines()[0], p.stdout)
        self.assertRegex(p.stdout, r"(?m)^  -s, --silent +ohne das Hauptfenster starten", p.stdout)
        self.assertRegex(p.stdout, r"(?m)^  -h, --help +diese Hilfe zeigen und beenden$", p.stdout)

    def test_three_runs_a_day_and_a_gap_is_filled(self):
        names = []
        for _ in range(3):
            run = self.start("-s")
            run.wait_log("(M): -s switch")
            self.assertEqual(0, run.stop())
            names.append(os.path.basename(run.log_path()))
        dates = {re.match(r"vx417wifiUtility-(\d{4}-\d\d-\d\d)", n).group(1) for n in names}
        if len(dates) != 1:
            self.skipTest("the runs straddled midnight: %s" % names)
        date = dates.pop()
        self.assertEqual(["vx417wifiUtility-%s.log" % date, "vx417wifiUtility-%s-1.log" % date,
                          "vx417wifiUtility-%s-2.log" % date], names)

        os.remove(os.path.join(self.home.data_dir, names[1]))
        run = self.start("-s")
        run.wait_log("(M): -s switch")
        self.assertEqual(0, run.stop())
        if date in os.path.basename(run.log_path()):
            self.assertEqual(names[1], os.path.basename(run.log_path()))

    def test_data_directory_that_cannot_be_created(self):
        # Root ignores permission bits, so the unwritable home is a plain file.
        blocker = os.path.join(self.home.path, "not-a-directory")
        open(blocker, "w").close()
        run = Utility(self.home, ["-s"], self.home.env(HOME=blocker))
        self.runs.append(run)
        box = find_window(run.pid, "VX-417wifi Utility Error", proc=run.proc)
        self.assertIn("Failed to create data directory!", texts(box))
        press(box, "OK")
        self.assertNotEqual(0, run.wait())
        self.assertEqual([], self.home.logs())

    def test_second_instance_is_refused_and_the_first_goes_on(self):
        first = self.start("-s")
        first.wait_log("(M): -s switch")
        second = self.start("-s")
        box = find_window(second.pid, "Error", proc=second.proc)
        self.assertIn("Another instance of VX-417wifi Utility is already running in the system tray! "
                      "Application will exit.", texts(box))
        # The refused run has its own log with the start-up lines.
        wait_for(lambda: STARTING in second.log_text(), what="second log")
        press(box, "OK")
        self.assertNotEqual(0, second.wait())
        self.assertNotIn("-s switch", second.log_text())
        self.assertIsNone(first.proc.poll())
        self.assertEqual(0, first.stop())

    def test_right_to_left_language_falls_back_to_english(self):
        run = self.start("-s", LANG="he_IL.UTF-8", LC_ALL="he_IL.UTF-8")
        run.wait_log("(M): No rtl locale support for he_IL, using ENGLISH...")
        run.wait_log("(M): -s switch")
        self.assertEqual(0, run.stop())


if __name__ == "__main__":
    unittest.main(verbosity=2)
