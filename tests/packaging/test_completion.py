"""The command line's bash completion, loaded the way bash-completion loads
it for a user's shell: the commands, each command's options, files after
--password-file; and every option it offers is one the program takes."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import pkgtest

COMPLETION = os.path.join(pkgtest.SOURCE_DIR, "packaging", "vx417ctl.bash-completion")
FRAMEWORK = "/usr/share/bash-completion/bash_completion"
PROGRAM = os.path.join(pkgtest.BUILD_DIR, "ctl", "vx417ctl")

# Completes the words of a command line as bash would at its end.
COMPLETE = r'''
source "$1" || exit 3
source "$2" || exit 3
COMP_LINE="$3"; COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<< "$COMP_LINE"
[[ "$COMP_LINE" == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
_vx417ctl vx417ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''

COMMANDS = ("list", "identify", "info", "wifi scan", "wifi connect", "ping", "update check", "update install",
            "register")


def complete(line, cwd=None):
    p = subprocess.run(["bash", "-c", COMPLETE, "complete", FRAMEWORK, COMPLETION, line], cwd=cwd,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    if p.returncode != 0 or p.stderr.strip():
        raise AssertionError("completing %r: exit %d\n%s" % (line, p.returncode, p.stderr))
    return sorted(w for w in p.stdout.split("\n") if w)


class CompletionTest(unittest.TestCase):
    def setUp(self):
        reason = pkgtest.missing_programs("bash")
        if reason is None and not os.path.exists(FRAMEWORK):
            reason = "skipped: bash-completion not installed (scripts/install-deps installs it)"
        if reason:
            self.skipTest(reason)

    def test_words(self):
        cases = [
            ("vx417ctl ", ["--help", "--version", "identify", "info", "list", "ping", "register", "update", "wifi"]),
            ("vx417ctl wi", ["wifi"]),
            ("vx417ctl wifi ", ["connect", "scan"]),
            ("vx417ctl update ", ["check", "install"]),
            ("vx417ctl wifi connect --pa", ["--password-file", "--password-stdin"]),
            ("vx417ctl wifi connect Garage --", ["--help", "--password-file", "--password-stdin", "--wait", "--wep"]),
            ("vx417ctl list --", ["--help", "--json", "--timeout"]),
            ("vx417ctl ping 10.0.0.1 -", ["--help", "-W", "-c", "-i"]),
            ("vx417ctl update check --j", ["--json"]),
            # A value is the user's to type.
            ("vx417ctl list --timeout ", []),
            ("vx417ctl ping host -c ", []),
            ("vx417ctl wifi connect Garage --wait ", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(expected, complete(line))

    def test_files_after_password_file(self):
        with tempfile.TemporaryDirectory() as d:
            for name in ("garage.psk", "shop.psk"):
                open(os.path.join(d, name), "w").close()
            self.assertEqual(["garage.psk", "shop.psk"], complete("vx417ctl wifi connect Garage --password-file ", d))
            self.assertEqual(["shop.psk"], complete("vx417ctl wifi connect Garage --password-file sh", d))

    def test_options_are_the_programs(self):
        """What the completion offers for a command is what its usage line
        names: an option added to one and not the other fails here."""
        if not os.path.exists(PROGRAM):
            self.fail("no program at %s" % PROGRAM)
        home = tempfile.mkdtemp(prefix="vx-pkg-")
        self.addCleanup(shutil.rmtree, home, True)
        for command in COMMANDS:
            with self.subTest(command=command):
                p = subprocess.run([PROGRAM] + command.split() + ["--help"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, timeout=60,
                                   env=dict(os.environ, LANG="C.UTF-8", HOME=home))
                self.assertEqual(0, p.returncode, p.stderr)
                usage = p.stdout.splitlines()[0]
                self.assertTrue(usage.startswith("Usage: vx417ctl " + command), usage)
                named = set(re.findall(r"(?<![\w-])(--?[A-Za-z][a-z-]*)", usage[len("Usage: vx417ctl "):]))
                offered = set(complete("vx417ctl %s -" % command)) - {"--help"}
                self.assertEqual(sorted(named), sorted(offered), usage)


if __name__ == "__main__":
    unittest.main()
