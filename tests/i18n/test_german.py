"""The real program under a German language: installed under any prefix, and
as built, it finds its catalogs; its tray menu, dialogs and main window speak
German while its log stays English."""
import os
import shutil
import subprocess
import tempfile
import unittest

import vxe2e
from vxe2e import UtilityTestCase, choose_tray_menu_item, find_window, press, texts, wait_for, x_window_exists

GERMAN = {"LANG": "de_DE.UTF-8", "LC_ALL": "de_DE.UTF-8", "LANGUAGE": ""}
MAIN = "VX-417wifi Config Utility V2203.1"
ABOUT = "Über VX-417wifi Config Utility"
# A prefix that the toolkit itself never looks in.
PREFIX = "/opt/vx417wifi-utility"


class GermanTest(UtilityTestCase):
    def setUp(self):
        super().setUp()
        self.built = vxe2e.UTILITY
        self.root = tempfile.mkdtemp(prefix="vxroot-")
        # Into a throwaway root: nothing lands on the machine itself.
        subprocess.run(["cmake", "--install", os.environ["VX_BUILD_DIR"], "--prefix", PREFIX],
                       env=dict(os.environ, DESTDIR=self.root), check=True, stdout=subprocess.DEVNULL)
        vxe2e.UTILITY = self.root + PREFIX + "/bin/vx417wifi-utility"

    def tearDown(self):
        super().tearDown()
        vxe2e.UTILITY = self.built
        shutil.rmtree(self.root, ignore_errors=True)

    def test_program_in_the_build_tree_finds_its_catalogs(self):
        # As the demo runs it: from the build tree, never installed.
        vxe2e.UTILITY = self.built
        run = self.start("-s", **GERMAN)
        run.wait_log("(M): Icon installed.")
        # The catalogs are added before the icon is.
        self.assertNotIn("Catalog failed to load.", run.log_text())
        choose_tray_menu_item(run.pid, "Beenden")
        self.assertEqual(0, run.wait())

    def test_installed_program_speaks_german_and_logs_english(self):
        self.assertTrue(os.path.isfile(self.root + PREFIX + "/share/locale/de/LC_MESSAGES/vx417wifi-utility.mo"))
        run = self.start("-s", **GERMAN)
        run.wait_log("(M): Icon installed.")

        choose_tray_menu_item(run.pid, "Über")
        about = find_window(run.pid, ABOUT, proc=run.proc)
        wait_for(lambda: x_window_exists(run.pid, ABOUT), what="About box's X window")
        press(about, "OK")
        wait_for(lambda: not x_window_exists(run.pid, ABOUT), what="About box closed")

        choose_tray_menu_item(run.pid, "Geräte suchen")
        main = find_window(run.pid, MAIN, proc=run.proc)
        run.wait_log("(M): Showing frame.")
        labels = texts(main)
        for label in ("Seriennummer", "IP-Adresse", "WLAN-Netzwerk"):
            self.assertIn(label, labels)
        buttons = texts(main, "push button")
        for button in ("Nach Updates suchen", "Geräteliste aktualisieren", "Hilfe"):
            self.assertIn(button, buttons)

        choose_tray_menu_item(run.pid, "Beenden")
        self.assertEqual(0, run.wait())
        log = run.log_text()
        self.assertIn("(M): System language:de_DE", log)
        self.assertNotIn("Catalog failed to load.", log)
        self.assertTrue(log.rstrip().endswith("(M): Exiting system tray."), log)


if __name__ == "__main__":
    unittest.main()
