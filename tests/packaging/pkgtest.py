"""Helpers of the packaging tests: installing the build tree into a
throwaway place, reading desktop entries and PNG headers.

The tests run from ctest with VX_BUILD_DIR (the configured and built tree)
and VX_SOURCE_DIR set."""
import configparser
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ.get("VX_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("VX_SOURCE_DIR", "")
PACKAGE = "vx417wifi-utility"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# The multiarch triplet, under which the program's own library lies.
LIBRARY_ARCHITECTURE = subprocess.run(["gcc", "-print-multiarch"], stdout=subprocess.PIPE, text=True).stdout.strip()

# What an install must hold, relative to the prefix: the program, its
# service library, its German catalog and its desktop integration; the
# command line with its manual page and bash completion.
EXPECTED_FILES = sorted(
    ["bin/vx417wifi-utility",
     "bin/vx417ctl",
     "share/man/man1/vx417ctl.1.gz",
     "share/bash-completion/completions/vx417ctl",
     "lib/%s/vx417wifi-utility/libvx417-service.so" % LIBRARY_ARCHITECTURE,
     "lib/udev/rules.d/70-vx417wifi-utility.rules",
     "share/applications/vx417wifi-utility.desktop",
     "share/vx417wifi-utility/autostart/vx417wifi-utility.desktop",
     "share/icons/hicolor/scalable/apps/vx417wifi-utility.svg",
     "share/man/man1/vx417wifi-utility.1.gz",
     "share/doc/vx417wifi-utility/copyright",
     "share/doc/vx417wifi-utility/changelog.Debian.gz",
     "share/locale/de/LC_MESSAGES/vx417wifi-utility.mo"]
    + ["share/icons/hicolor/%dx%d/apps/vx417wifi-utility.png" % (s, s) for s in ICON_SIZES])


def missing_programs(*names):
    """The reason to skip when one of the programs is missing, else None."""
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        return "skipped: %s not installed (scripts/install-deps installs it)" % ", ".join(missing)
    return None


def need_programs(*names):
    """Skips the calling test when one of the programs is missing."""
    reason = missing_programs(*names)
    if reason:
        raise unittest.SkipTest(reason)


def run(cmd, **kw):
    """Runs a command; on failure the assertion shows its output."""
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if p.returncode != 0:
        raise AssertionError("%s exited %d:\n%s" % (" ".join(cmd), p.returncode, p.stdout))
    return p.stdout


def files_under(root):
    """Every file and symbolic link below root, relative to it, sorted."""
    found = []
    for d, _, names in os.walk(root):
        for n in names:
            found.append(os.path.relpath(os.path.join(d, n), root))
    return sorted(found)


class TempDirTestCase(unittest.TestCase):
    def setUp(self):
        if not BUILD_DIR or not os.path.isfile(os.path.join(BUILD_DIR, "cmake_install.cmake")):
            self.fail("VX_BUILD_DIR does not name a configured build tree")
        self.tmp = tempfile.mkdtemp(prefix="vx-pkg-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def install(self, prefix, destdir=None):
        """cmake --install of the build tree; returns the folder that holds
        the prefix's files."""
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = destdir
        run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], env=env)
        return destdir + prefix if destdir else prefix


def read_desktop_entry(path):
    """The [Desktop Entry] group as a dict; keys keep their case and locale."""
    parser = configparser.RawConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return dict(parser["Desktop Entry"])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG file" % path)
    return struct.unpack(">II", head[16:24])


def exec_arguments(value):
    """The argument vector of an Exec value, undoing the value's escapes,
    the double-quote quoting and %% as the Desktop Entry Specification
    defines them."""
    plain, i = "", 0
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in escapes:
            plain += escapes[value[i + 1]]
            i += 2
        else:
            plain += value[i]
            i += 1
    args, word, quoted, in_word, i = [], "", False, False, 0
    while i < len(plain):
        c = plain[i]
        if quoted and c == "\\" and i + 1 < len(plain) and plain[i + 1] in '"`$\\':
            word += plain[i + 1]
            i += 1
        elif c == '"':
            quoted, in_word = not quoted, True
        elif c == " " and not quoted:
            if in_word:
                args.append(word)
            word, in_word = "", False
        else:
            word, in_word = word + c, True
        i += 1
    if quoted:
        raise AssertionError("unbalanced quote in Exec=%s" % value)
    if in_word:
        args.append(word)
    return [a.replace("%%", "%") for a in args]
