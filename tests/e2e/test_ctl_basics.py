"""vx417ctl as a whole: its help and version, the usage errors and their
exit code, messages on stderr in the locale's language, outside text in a
message escaped, and the log of the day."""
import os
import unittest

from ctl import ctl, ctl_log_text
from vxe2e import Home

COMMANDS = ("list", "identify", "info", "wifi scan", "wifi connect", "ping", "update check", "update install",
            "register")
USAGE_ERROR = 2


class CtlTestCase(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)


class HelpTest(CtlTestCase):
    def test_overview_lists_every_command(self):
        run = ctl(self.home, "--help")
        self.assertEqual(0, run.code, run.explain())
        self.assertEqual("", run.err, run.explain())
        listed = [line.strip().split("  ")[0] for line in run.out.splitlines() if line.startswith("  ")]
        self.assertEqual(list(COMMANDS), listed, run.explain())
        # Without a command: the same overview, as a usage error.
        bare = ctl(self.home)
        self.assertEqual(USAGE_ERROR, bare.code, bare.explain())
        self.assertEqual(run.out, bare.out)

    def test_version(self):
        run = ctl(self.home, "--version")
        self.assertEqual((0, "vx417ctl 2203.1\n"), (run.code, run.out), run.explain())

    def test_every_command_has_its_help(self):
        for command in COMMANDS:
            for lang, usage in (("en_US.UTF-8", "Usage: vx417ctl "), ("de_DE.UTF-8", "Aufruf: vx417ctl ")):
                with self.subTest(command=command, lang=lang):
                    run = ctl(self.home, *command.split(), "--help", env=self.home.env(LANG=lang))
                    self.assertEqual(0, run.code, run.explain())
                    lines = run.out.splitlines()
                    self.assertTrue(lines and lines[0].startswith(usage + command), run.explain())
                    # A paragraph of its own after the usage line.
                    self.assertGreater(len("".join(lines[2:]).strip()), 20, run.explain())

    def test_a_group_lists_its_commands(self):
        run = ctl(self.home, "wifi")
        self.assertEqual(USAGE_ERROR, run.code, run.explain())
        listed = [line.strip().split("  ")[0] for line in run.out.splitlines() if line.startswith("  ")]
        self.assertEqual(["wifi scan", "wifi connect"], listed, run.explain())


class UsageErrorTest(CtlTestCase):
    def test_usage_errors(self):
        cases = [
            (("frobnicate",), "unknown command frobnicate"),
            (("list", "--bogus"), "unknown option --bogus"),
            (("list", "--timeout"), "the option --timeout needs a value"),
            (("info", "--json=yes"), "the option --json takes no value"),
            (("identify",), "Usage: vx417ctl identify"),
            (("info", "surplus"), "Usage: vx417ctl info"),
            # A password is never an argument: there is no such option.
            (("wifi", "connect", "Garage", "--password", "secret"), "unknown option --password"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = ctl(self.home, *args)
                self.assertEqual(USAGE_ERROR, run.code, run.explain())
                self.assertIn(message, run.err, run.explain())
                self.assertEqual("", run.out, run.explain())

    def test_messages_in_the_locales_language(self):
        run = ctl(self.home, "frobnicate", env=self.home.env(LANG="de_DE.UTF-8"))
        self.assertEqual(USAGE_ERROR, run.code, run.explain())
        self.assertIn("unbekannter Befehl frobnicate", run.err, run.explain())
        run = ctl(self.home, "--help", env=self.home.env(LANG="de_DE.UTF-8"))
        self.assertIn("Aufruf: vx417ctl BEFEHL [OPTIONEN]", run.out, run.explain())

    def test_a_word_from_the_command_line_is_escaped_in_a_message(self):
        # Pasted from somewhere: a name that would clear the screen.
        run = ctl(self.home, "\x1b[2Jx\x9b", "--json")
        self.assertEqual(USAGE_ERROR, run.code, run.explain())
        self.assertNotIn(b"\x1b", run.err_bytes)
        self.assertNotIn("\x9b".encode(), run.err_bytes)
        self.assertIn("\\x1B[2Jx\\u009B", run.err, run.explain())


class LogTest(CtlTestCase):
    def test_each_run_appends_to_the_log_of_the_day(self):
        for _ in range(2):
            run = ctl(self.home, "info", "--help")
            self.assertEqual(0, run.code, run.explain())
        ctl(self.home, "wifi", "connect", "--bogus")
        # Help and usage errors are answered before anything is logged.
        self.assertEqual("", ctl_log_text(self.home))
        ctl(self.home, "info", env=self.home.env(VX_HIDSHIM_SOCKET=os.path.join(self.home.path, "none")))
        ctl(self.home, "info", env=self.home.env(VX_HIDSHIM_SOCKET=os.path.join(self.home.path, "none")))
        log = ctl_log_text(self.home)
        self.assertEqual(2, log.count("vx417ctl V2203.1: info"), log)

    def test_runs_without_a_data_folder(self):
        # A data folder that cannot be made (below a file; root may write
        # anywhere else): the command runs all the same, unlogged.
        env = self.home.env(XDG_DATA_HOME="/proc/version/data",
                            VX_HIDSHIM_SOCKET=os.path.join(self.home.path, "none"))
        run = ctl(self.home, "info", env=env)
        self.assertEqual(3, run.code, run.explain())
