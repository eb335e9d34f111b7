"""The udev rule: the real udev reads it without complaint and tags the
interface's HID node and USB device (0483:a00f) for uaccess early enough for
73-seat-late.rules to act on it, and nothing else.

udevadm test runs on devices that umockdev emulates. As udevadm test also
writes what it would write for a real event (/dev/char links, /run/udev),
it runs in a private mount namespace with its own /dev, /run and
/etc/udev/rules.d, so the machine's own udev state is never touched."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import pkgtest

RULE_NAME = "70-vx417wifi-utility.rules"
RULE = os.path.join(pkgtest.SOURCE_DIR, "packaging", RULE_NAME)
SEEN_AS = "/etc/udev/rules.d/" + RULE_NAME

# One USB port per case: the interface itself, a sibling product of the same
# maker, another maker's device with the same product number.
PORTS = {"1-1": ("0483", "a00f"), "1-2": ("0483", "a00e"), "1-3": ("0484", "a00f")}
USB = "/devices/pci0000:00/0000:00:14.0/usb1/"


def umockdev_description():
    out = []
    for n, (port, (vendor, product)) in enumerate(sorted(PORTS.items())):
        usb = USB + port
        hid = "%s/%s:1.0/0003:%s:%s.%04d" % (usb, port, vendor.upper(), product.upper(), n + 1)
        out += ["P: " + usb, "N: bus/usb/001/%03d" % (n + 2), "E: DEVNAME=/dev/bus/usb/001/%03d" % (n + 2),
                "E: DEVTYPE=usb_device", "E: SUBSYSTEM=usb", "E: MAJOR=189", "E: MINOR=%d" % (n + 1),
                # As sysfs writes them: lower-case hex.
                "A: idVendor=" + vendor, "A: idProduct=" + product, "A: busnum=1", "A: devnum=%d" % (n + 2), "",
                "P: %s/%s:1.0" % (usb, port), "E: DEVTYPE=usb_interface", "E: SUBSYSTEM=usb",
                "A: bInterfaceClass=03", "",
                "P: " + hid, "E: SUBSYSTEM=hid", "E: HID_ID=0003:0000%s:0000%s" % (vendor.upper(), product.upper()), "",
                "P: %s/hidraw/hidraw%d" % (hid, n), "N: hidraw%d" % n, "E: DEVNAME=/dev/hidraw%d" % n,
                "E: SUBSYSTEM=hidraw", "E: MAJOR=240", "E: MINOR=%d" % n, ""]
    return "\n".join(out)


# Inside "unshare --mount": fresh /dev (with the few nodes programs need and a
# pty instance of its own, which umockdev uses), /run and rules folder; then
# udevadm test on each device named on the command line.
NAMESPACE_SCRIPT = r"""
set -e
mount --make-rprivate /
work=$1; shift
mkdir "$work/hostdev"
mount --bind /dev "$work/hostdev"
mount -t tmpfs tmpfs /dev
for n in null zero full random urandom tty; do
  touch "/dev/$n"; mount --bind "$work/hostdev/$n" "/dev/$n"
done
mkdir /dev/pts
mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts
ln -s pts/ptmx /dev/ptmx
umount "$work/hostdev"
mount -t tmpfs tmpfs /run
mkdir -p /etc/udev/rules.d
mount --bind "$work/rules" /etc/udev/rules.d
for dev in "$@"; do
  echo "vx-udev-run: $dev"
  umockdev-run -d "$work/devices.umockdev" -- udevadm test "$dev" 2>&1
done
"""


def tags(output):
    m = re.search(r"^TAGS=(.*)$", output, re.M)
    return set(filter(None, m.group(1).split(":"))) if m else set()


class UdevRuleTest(unittest.TestCase):
    skip_reason = None

    @classmethod
    def setUpClass(cls):
        # Skipped case by case (not the class as a whole), so that the run
        # counts them as skipped.
        cls.skip_reason = pkgtest.missing_programs("udevadm", "umockdev-run", "unshare")
        if not cls.skip_reason and os.geteuid() != 0:
            cls.skip_reason = "skipped: needs root for a private mount namespace"
        if cls.skip_reason:
            return
        cls.work = tempfile.mkdtemp(prefix="vx-udev-")
        os.mkdir(os.path.join(cls.work, "rules"))
        with open(RULE, encoding="utf-8") as src, open(os.path.join(cls.work, "rules", RULE_NAME), "w") as dst:
            dst.write(src.read())
        with open(os.path.join(cls.work, "devices.umockdev"), "w") as f:
            f.write(umockdev_description())
        devices = []
        for port in sorted(PORTS):
            n = sorted(PORTS).index(port)
            devices += ["/sys" + USB + port, "/sys/class/hidraw/hidraw%d" % n]
        p = subprocess.run(["unshare", "--mount", "sh", "-c", NAMESPACE_SCRIPT, "sh", cls.work] + devices,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        cls.output = p.stdout
        if p.returncode != 0:
            raise AssertionError("udevadm test run failed (%d):\n%s" % (p.returncode, p.stdout))
        # "vx-udev-run: device" heads each device's run.
        cls.runs = {}
        for part in cls.output.split("vx-udev-run: ")[1:]:
            name, _, text = part.partition("\n")
            cls.runs[name] = text

    @classmethod
    def tearDownClass(cls):
        if not cls.skip_reason:
            shutil.rmtree(cls.work, True)

    def setUp(self):
        if self.skip_reason:
            self.skipTest(self.skip_reason)

    def run_of(self, port, node):
        n = sorted(PORTS).index(port)
        return self.runs["/sys" + USB + port if node == "usb" else "/sys/class/hidraw/hidraw%d" % n]

    def test_rule_parses(self):
        for dev, text in self.runs.items():
            with self.subTest(device=dev):
                self.assertIn("Reading rules file: " + SEEN_AS, text)
                # udev names the file and line of every line it rejects or
                # doubts ("Invalid key", "Invalid operator", ...).
                complaints = [l for l in text.splitlines() if l.startswith(SEEN_AS + ":")]
                self.assertEqual(complaints, [])
        # udev 253 and later also check a rules file on its own.
        if subprocess.run(["udevadm", "verify", "--help"], capture_output=True).returncode == 0:
            pkgtest.run(["udevadm", "verify", RULE])

    def test_uaccess_for_the_interface_only(self):
        for port, ids in sorted(PORTS.items()):
            for node in ("hidraw", "usb"):
                with self.subTest(ids=ids, node=node):
                    text = self.run_of(port, node)
                    if ids == ("0483", "a00f"):
                        self.assertIn("uaccess", tags(text), text)
                        # The tag was there when 73-seat-late.rules ran, so
                        # the seat's user is given the node.
                        self.assertRegex(text, r"73-seat-late\.rules:\d+ RUN 'uaccess'")
                    else:
                        self.assertNotIn("uaccess", tags(text))


class RuleFileTest(unittest.TestCase):
    """What holds without udev: the name sorts before the file that acts on
    the tag, and each rule names the interface's ids as sysfs writes them."""

    def test_name_sorts_before_seat_late(self):
        self.assertLess(RULE_NAME, "73-seat-late.rules")

    def test_rules_name_the_ids(self):
        with open(RULE, encoding="utf-8") as f:
            rules = [l.strip() for l in f if l.strip() and not l.lstrip().startswith("#")]
        self.assertEqual(len(rules), 2)
        pair = re.compile(r'\s*([A-Z]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(?:,|$)')
        subsystems = set()
        for rule in rules:
            with self.subTest(rule=rule):
                pairs, pos = [], 0
                while pos < len(rule):
                    m = pair.match(rule, pos)
                    self.assertIsNotNone(m, "cannot read the rule from column %d" % pos)
                    pairs.append(m.groups())
                    pos = m.end()
                keys = {(k, a): (op, v) for k, a, op, v in pairs}
                subsystem = keys[("SUBSYSTEM", None)][1]
                subsystems.add(subsystem)
                attr = "ATTRS" if subsystem == "hidraw" else "ATTR"
                self.assertEqual(keys[(attr, "idVendor")], ("==", "0483"))
                self.assertEqual(keys[(attr, "idProduct")], ("==", "a00f"))
                self.assertEqual(keys[("TAG", None)], ("+=", "uaccess"))
        self.assertEqual(subsystems, {"hidraw", "usb"})
