"""cmake --install: the program and its desktop integration land under any
prefix, with DESTDIR too, and the menu and autostart entries are valid and
name the installed program and icon."""
import os
import stat

import pkgtest
from pkgtest import EXPECTED_FILES, ICON_SIZES, PACKAGE


class InstallTest(pkgtest.TempDirTestCase):
    def check_tree(self, root, prefix):
        installed = pkgtest.files_under(root)
        missing = sorted(set(EXPECTED_FILES) - set(installed))
        self.assertEqual(missing, [], "not installed under %s" % root)
        mode = os.stat(os.path.join(root, "bin", PACKAGE)).st_mode
        self.assertTrue(mode & stat.S_IXOTH, "the program is not executable for everyone")
        # Both entries run the program by the path it has once installed
        # (without DESTDIR, which is only a staging place).
        for entry, args in (("share/applications/%s.desktop" % PACKAGE, []),
                            ("share/%s/autostart/%s.desktop" % (PACKAGE, PACKAGE), ["-s"])):
            with self.subTest(entry=entry):
                fields = pkgtest.read_desktop_entry(os.path.join(root, entry))
                self.assertEqual(pkgtest.exec_arguments(fields["Exec"]),
                                 [os.path.join(prefix, "bin", PACKAGE)] + args)

    def test_prefix(self):
        # Characters that the entries must quote.
        prefix = os.path.join(self.tmp, 'a "new" prefix for $2 at 100%')
        self.check_tree(self.install(prefix), prefix)

    def test_destdir(self):
        destdir = os.path.join(self.tmp, "stage")
        root = self.install("/opt/vx417", destdir)
        self.check_tree(root, "/opt/vx417")
        # Nothing is written beside the prefix.
        self.assertEqual(os.listdir(destdir), ["opt"])
        self.assertEqual(os.listdir(os.path.join(destdir, "opt")), ["vx417"])


class DesktopEntryTest(pkgtest.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.prefix = os.path.join(self.tmp, "usr")
        self.install(self.prefix)
        self.menu = os.path.join(self.prefix, "share/applications/%s.desktop" % PACKAGE)
        self.autostart = os.path.join(self.prefix, "share/%s/autostart/%s.desktop" % (PACKAGE, PACKAGE))

    def test_entries_validate(self):
        pkgtest.need_programs("desktop-file-validate")
        for path in (self.menu, self.autostart):
            with self.subTest(entry=path):
                out = pkgtest.run(["desktop-file-validate", path])
                # Hints and warnings are printed with exit status 0.
                self.assertEqual(out.strip(), "", out)

    def test_menu_entry(self):
        fields = pkgtest.read_desktop_entry(self.menu)
        self.assertEqual(fields["Type"], "Application")
        self.assertEqual(fields["Name"], "VX-417wifi Config Utility")
        for key in ("Name[de]", "Comment", "Comment[de]", "Keywords", "Keywords[de]"):
            self.assertTrue(fields.get(key, "").strip(), "%s missing" % key)
        self.assertEqual(fields["Terminal"], "false")
        self.assertEqual(fields["StartupNotify"], "true")
        self.assertIn("Utility", fields["Categories"].split(";"))

    def test_autostart_entry(self):
        fields = pkgtest.read_desktop_entry(self.autostart)
        self.assertEqual(fields["Name"], "VX-417wifi Config Utility")
        self.assertEqual(fields.get("NoDisplay"), "true")
        # A status-area program shows no window at login, so no start-up
        # notification that would wait for one.
        self.assertNotEqual(fields.get("StartupNotify"), "true")
        self.assertNotIn("Hidden", fields)

    def test_icon_in_every_size(self):
        for entry in (self.menu, self.autostart):
            self.assertEqual(pkgtest.read_desktop_entry(entry)["Icon"], PACKAGE)
        theme = os.path.join(self.prefix, "share/icons/hicolor")
        for size in ICON_SIZES:
            with self.subTest(size=size):
                path = os.path.join(theme, "%dx%d/apps/%s.png" % (size, size, PACKAGE))
                self.assertEqual(pkgtest.png_size(path), (size, size))
        with open(os.path.join(theme, "scalable/apps/%s.svg" % PACKAGE), encoding="utf-8") as f:
            self.assertIn("<svg", f.read())
