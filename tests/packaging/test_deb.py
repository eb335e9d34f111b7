"""The Debian package: CPack builds it, its file list and control fields
are right, lintian finds no error in it, its program is built with Debian's
hardening, and it installs into and purges out of a throwaway dpkg root
(never the machine that runs the test)."""
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import pkgtest
from pkgtest import EXPECTED_FILES, PACKAGE


def control_fields(info):
    fields, key = {}, None
    for line in info.splitlines():
        m = re.match(r"^ ([A-Za-z-]+): (.*)$", line)
        if m:
            key = m.group(1)
            fields[key] = m.group(2)
        elif key == "Description" and line.startswith("  "):
            fields[key] += "\n" + line[2:]
    return fields


def depends_names(field):
    """Package names of a Depends field, alternatives included."""
    return {re.split(r"[\s(]", alt.strip())[0] for dep in field.split(",") for alt in dep.split("|")}



def build_settings():
    """The build tree's CMake cache entries, name to value."""
    values = {}
    with open(os.path.join(os.environ["VX_BUILD_DIR"], "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^([A-Za-z_][A-Za-z0-9_]*):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                values[m.group(1)] = m.group(2)
    return values

class DebPackageTest(unittest.TestCase):
    skip_reason = None

    @classmethod
    def setUpClass(cls):
        # Skipped case by case (not the class as a whole), so that the run
        # counts them as skipped.
        cls.skip_reason = pkgtest.missing_programs("cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "lintian",
                                                   "readelf")
        if cls.skip_reason:
            return
        if not os.path.isfile(os.path.join(pkgtest.BUILD_DIR, "CPackConfig.cmake")):
            raise AssertionError("VX_BUILD_DIR has no CPackConfig.cmake")
        cls.tmp = tempfile.mkdtemp(prefix="vx-deb-")
        # Its own output folder: the package build stages its files there,
        # apart from any other install of the same build tree.
        pkgtest.run(["cpack", "-G", "DEB", "--config", os.path.join(pkgtest.BUILD_DIR, "CPackConfig.cmake"),
                     "-B", os.path.join(cls.tmp, "out")])
        debs = glob.glob(os.path.join(cls.tmp, "out", "*.deb"))
        if len(debs) != 1:
            raise AssertionError("expected one .deb, found %s" % debs)
        cls.deb = debs[0]
        cls.arch = pkgtest.run(["dpkg", "--print-architecture"]).strip()

    @classmethod
    def tearDownClass(cls):
        if not cls.skip_reason:
            shutil.rmtree(cls.tmp, True)

    def setUp(self):
        if self.skip_reason:
            self.skipTest(self.skip_reason)

    def test_control_fields(self):
        fields = control_fields(pkgtest.run(["dpkg-deb", "-I", self.deb]))
        self.assertEqual(fields["Package"], PACKAGE)
        self.assertEqual(fields["Version"], "2203.1-1")
        self.assertEqual(fields["Architecture"], self.arch)
        self.assertEqual(fields["Section"], "utils")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        self.assertIn("\n", fields["Description"], "no long description")
        self.assertEqual(os.path.basename(self.deb), "%s_2203.1-1_%s.deb" % (PACKAGE, self.arch))
        # From dpkg-shlibdeps: the libraries the program is linked against.
        names = depends_names(fields["Depends"])
        for lib in ("libc6", "libhidapi-hidraw0", "libcurl4", "libdbusmenu-glib4"):
            self.assertIn(lib, names)
        self.assertTrue(any(n.startswith("libwxgtk3.2") for n in names), fields["Depends"])
        self.assertTrue(any(n.startswith("libprotobuf") for n in names), fields["Depends"])

    def test_file_list(self):
        listing = pkgtest.run(["dpkg-deb", "-c", self.deb])
        entries = {}
        for line in listing.splitlines():
            parts = line.split(None, 5)
            entries[parts[5].split(" -> ")[0]] = (parts[0], parts[1])
        files = {p[len("./usr/"):] for p, (mode, _) in entries.items() if not mode.startswith("d")}
        self.assertEqual(sorted(set(EXPECTED_FILES) - files), [])
        # Nothing outside /usr, everything owned by root.
        self.assertEqual([p for p in entries if not p.startswith("./usr/")], [])
        self.assertEqual({owner for _, owner in entries.values()}, {"root/root"})
        self.assertTrue(entries["./usr/bin/" + PACKAGE][0].startswith("-rwxr-xr-x"))
        self.assertTrue(entries["./usr/bin/vx417ctl"][0].startswith("-rwxr-xr-x"))
        self.assertIn("share/lintian/overrides/" + PACKAGE, files)

    def test_service_library_apart(self):
        # The program loads neither HTTPS, TLS nor protobuf itself; its
        # service library does, and lies where the program looks for it
        # (<prefix>/<libdir>/vx417wifi-utility beside <prefix>/bin).
        root = os.path.join(self.tmp, "apart")
        pkgtest.run(["dpkg-deb", "-x", self.deb, root])
        program = os.path.join(root, "usr/bin", PACKAGE)
        libraries = glob.glob(os.path.join(root, "usr/lib/**/libvx417-service.so"), recursive=True)
        self.assertEqual(len(libraries), 1, libraries)
        needed = lambda path: re.findall(r"\(NEEDED\).*\[(.*)\]", pkgtest.run(["readelf", "-d", "-W", path]))
        for lib in needed(program):
            self.assertFalse(lib.startswith(("libcurl", "libssl", "libcrypto", "libprotobuf")), needed(program))
        # The command line the same way, and without the GUI toolkit: it
        # runs where there is no display and no GTK.
        command_line = os.path.join(root, "usr/bin/vx417ctl")
        for lib in needed(command_line):
            self.assertFalse(lib.startswith(("libcurl", "libssl", "libcrypto", "libprotobuf", "libgtk", "libgdk",
                                             "libwx_gtk", "libX11", "libwayland")), needed(command_line))
        for prefix in ("libcurl", "libssl", "libprotobuf"):
            self.assertTrue(any(lib.startswith(prefix) for lib in needed(libraries[0])), needed(libraries[0]))
        relative = os.path.relpath(libraries[0], os.path.join(root, "usr"))
        with open(program, "rb") as f:
            looked_for = (b"/" + relative.encode() + b"\0") in f.read()
        self.assertTrue(looked_for, "the program does not look for its library at /usr/%s" % relative)

    def test_lintian(self):
        p = subprocess.run(["lintian", "--display-level", ">=warning", "--no-tag-display-limit", self.deb],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        tags = [l for l in p.stdout.splitlines() if re.match(r"^[EW]: ", l)]
        # Warnings are let through but shown; the ones known to be harmless
        # are overridden in the package, with the reason.
        errors = [l for l in tags if l.startswith("E: ")]
        self.assertEqual(errors, [], p.stdout)
        self.assertEqual(p.returncode, 0, p.stdout)
        for w in tags:
            print("lintian: " + w)

    def test_hardening(self):
        cache = build_settings()
        if cache.get("VX_SANITIZE") or cache.get("VX_HARDENING", "ON").upper() in ("OFF", "0", "FALSE", "NO"):
            self.skipTest("a build without the hardening flags (sanitizer build, or VX_HARDENING off)")
        # lintian's hardening tags are informational: shown only when asked,
        # and an override in the package would hide them without --show-overrides.
        p = subprocess.run(["lintian", "--display-level", ">=info", "--show-overrides", "--no-tag-display-limit",
                            self.deb], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertIn(p.returncode, (0, 1), p.stdout)
        for tag in ("hardening-no-bindnow", "hardening-no-fortify-functions", "hardening-no-relro",
                    "hardening-no-pie"):
            with self.subTest(tag=tag):
                self.assertNotRegex(p.stdout, r"(?m)^[EWIPO]: %s: %s\b" % (PACKAGE, tag), p.stdout)

        root = os.path.join(self.tmp, "contents")
        pkgtest.run(["dpkg-deb", "-x", self.deb, root])
        for name in (PACKAGE, "vx417ctl"):
            with self.subTest(program=name):
                self.check_hardened(os.path.join(root, "usr/bin", name))

    def check_hardened(self, program):
        header = pkgtest.run(["readelf", "-h", "-W", program])
        dynamic = pkgtest.run(["readelf", "-d", "-W", program])
        segments = pkgtest.run(["readelf", "-l", "-W", program])
        symbols = pkgtest.run(["readelf", "--dyn-syms", "-W", program])
        self.assertRegex(header, r"Type:\s+DYN\b", "not a position-independent executable")
        self.assertRegex(dynamic, r"\(FLAGS_1\).*\bPIE\b", dynamic)
        self.assertRegex(dynamic, r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b", dynamic)
        self.assertRegex(segments, r"\bGNU_RELRO\b", segments)
        # What fortification and the stack protector leave in the program:
        # checked forms of the C library's calls, and the protector's failure.
        self.assertRegex(symbols, r"\b__\w+_chk@", "no fortified call")
        self.assertRegex(symbols, r"\b__stack_chk_fail@", "no stack protector")

    def test_install_and_purge_in_throwaway_root(self):
        root = os.path.join(self.tmp, "root")
        for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
            os.makedirs(os.path.join(root, d))
        for f in ("status", "available"):
            open(os.path.join(root, "var/lib/dpkg", f), "w").close()
        # The root holds no libraries, so the dependencies cannot be met
        # there; the package has no maintainer scripts to run.
        dpkg = ["dpkg", "--root=" + root, "--force-depends", "--force-script-chrootless", "--log=/dev/null"]
        pkgtest.run(dpkg + ["--install", self.deb])
        status = pkgtest.run(["dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"),
                              "-W", "-f=${Status} ${Version}", PACKAGE])
        self.assertEqual(status, "install ok installed 2203.1-1")
        installed = set(pkgtest.files_under(os.path.join(root, "usr")))
        self.assertEqual(sorted(set(EXPECTED_FILES) - installed), [])
        for entry, args in (("applications/%s.desktop" % PACKAGE, []),
                            ("%s/autostart/%s.desktop" % (PACKAGE, PACKAGE), ["-s"])):
            fields = pkgtest.read_desktop_entry(os.path.join(root, "usr/share", entry))
            self.assertEqual(pkgtest.exec_arguments(fields["Exec"]), ["/usr/bin/" + PACKAGE] + args)

        pkgtest.run(dpkg + ["--purge", PACKAGE])
        self.assertFalse(os.path.exists(os.path.join(root, "usr")) and pkgtest.files_under(os.path.join(root, "usr")),
                         "files left after purge: %s" % pkgtest.files_under(os.path.join(root, "usr")))
        status = subprocess.run(["dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"),
                                 "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True)
        self.assertNotIn("installed", status.stdout.replace("not-installed", ""))

