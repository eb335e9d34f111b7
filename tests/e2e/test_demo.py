"""scripts/demo, headless: the utility it starts reads the interface on USB,
lists the interfaces of the simulated LAN, reaches the simulated service and
hands web pages to the demo's browser; SIGTERM ends everything it started,
namespaces included.

The demo makes its own namespaces and virtual display, so this test runs
outside both; the accessibility checks run in a child that joins the
utility's network namespace, where the display's session bus lives."""
import ctypes
import json
import os
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from simproc import parse_answer
from vxe2e import (button_named, descendants, find_window, is_enabled, press, press_showing,
                   showing_button, wait_for, window_named)

SOURCE = os.environ.get("VX_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = "VX-417wifi Config Utility V2203.1"
CHECK = "Check for updates"
OPEN_WEB = "Open diagnostic web app in browser"
CLONE_NEWNET = 0x40000000


def control(path, line):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(30)
        s.connect(path)
        s.sendall(line.encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    status, values = parse_answer(answer.decode().strip())
    if status != "OK":
        raise AssertionError("%s: %s" % (line, values))
    return values


def read_session(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = shlex.split(value)[0] if value else ""
    return values


def in_namespace(namespace, env, check):
    """Runs `check()` in a child process that has joined the network
    namespace `namespace` with `env` added to its environment; raises what
    it raised."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        status = 1
        try:
            os.environ.update(env)
            libc = ctypes.CDLL("libc.so.6", use_errno=True)
            fd = os.open("/run/netns/" + namespace, os.O_RDONLY)
            if libc.setns(fd, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
            os.close(fd)
            check()
            status = 0
        except BaseException as e:  # whatever it is goes back to the parent
            os.write(write, ("%s: %s" % (type(e).__name__, e)).encode())
        finally:
            os._exit(status)
    os.close(write)
    with os.fdopen(read, "rb") as f:
        message = f.read().decode(errors="replace")
    _, status = os.waitpid(pid, 0)
    if status != 0:
        raise AssertionError(message or "the check in the namespace failed")


def device_entries(window):
    for node in descendants(window):
        try:
            if node.getRoleName() in ("table", "tree table", "list", "list box"):
                cells = [node.getChildAtIndex(i) for i in range(node.childCount)]
                names = [c.name for c in cells if c is not None and c.getRoleName() == "table cell"]
                if any(" : " in n for n in names):
                    return names
        except Exception:
            continue
    return []


def labels(window):
    try:
        return {n.name for n in descendants(window) if n.getRoleName() == "label"}
    except Exception:
        return set()


def processes_with(marker):
    """The processes whose environment holds `marker`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def namespaces():
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, check=True).stdout
    return {line.split()[0] for line in out.splitlines() if line.strip()}


class DemoTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vxdemo-")
        self.output = os.path.join(self.dir, "output.txt")
        self.marker = ("VX_DEMO_DIR=" + self.dir).encode()
        self.demo = None

    def start(self, *args):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(VX_DEMO_HEADLESS="1", VX_DEMO_NO_BUILD="1", VX_DEMO_DIR=self.dir)
        with open(self.output, "w") as out:
            self.demo = subprocess.Popen([os.path.join(SOURCE, "scripts", "demo")] + list(args), env=env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

    def ctl(self, *args):
        """The demo's own vx417ctl (in its namespace and home)."""
        return subprocess.run([os.path.join(self.dir, "bin", "vx417ctl")] + list(args), capture_output=True,
                              text=True, timeout=120)

    def ended_cleanly(self, names):
        left = namespaces() & set(names)
        self.assertEqual(set(), left)
        try:
            wait_for(lambda: not processes_with(self.marker), timeout=30, what="every process of the demo ended")
        except AssertionError:
            raise AssertionError("still running: %s" % ", ".join(
                open("/proc/%d/cmdline" % p, "rb").read().replace(b"\0", b" ").decode() for p in
                processes_with(self.marker)))

    def tearDown(self):
        if self.demo is not None and self.demo.poll() is None:
            self.demo.send_signal(signal.SIGTERM)
            try:
                self.demo.wait(120)
            except subprocess.TimeoutExpired:
                self.demo.kill()
                self.demo.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def text(self):
        with open(self.output, errors="replace") as f:
            return f.read()

    def started(self, name):
        path = os.path.join(self.dir, "run", name)

        def there():
            if self.demo.poll() is not None:
                raise AssertionError("the demo ended (%s):\n%s" % (self.demo.returncode, self.text()))
            return os.path.exists(path) and os.path.getsize(path) > 0
        wait_for(there, timeout=120, interval=0.1, what="the demo's %s" % name)
        return path

    def test_demo(self):
        self.start()
        session = read_session(self.started("session.env"))
        with open(self.started("utility.pid")) as f:
            pid = int(f.read())
        devsim = os.path.join(self.dir, "devsim.ctl")
        interfaces = control(devsim, "interfaces")
        self.assertEqual("3", interfaces["count"])
        shown = ["VX%s %s %s" % (s[1], s[3:6], s[6:9]) for s in (interfaces["serial.%d" % i] for i in (1, 2, 3))]
        usb = control(devsim, "status if=1")
        listed = sorted("%s : %s" % (s, a) for s, a in zip(shown, ("10.77.0.10", "10.77.0.11", "10.77.0.12")))
        service = os.path.join(self.dir, "service.ctl")
        browser_log = os.path.join(self.dir, "browser.log")

        def check():
            main = find_window(pid, MAIN)
            wait_for(lambda: {shown[0], usb["ip"], usb["ssid"]} <= labels(main), what="the interface on USB read")
            wait_for(lambda: sorted(device_entries(main)) == listed, what="the three interfaces listed")
            # The service the settings name: its update check offers the
            # firmware; the offer is declined.
            # (A press while a read of the interface holds the window
            # disabled is lost: pressed again until the check starts.)
            def check_started():
                if window_named(pid, CHECK) is not None:
                    return True
                if is_enabled(button_named(main, CHECK)):
                    press(main, CHECK)
                return False
            wait_for(check_started, interval=2.0, what="the update check started")
            wait_for(lambda: showing_button(pid, CHECK, "Update"), what="the offered update")
            press_showing(showing_button(pid, CHECK, "Cancel"), "Cancel")
            wait_for(lambda: showing_button(pid, CHECK, "Update") is None, what="the offer closed")
            # The demo's browser takes the selected interface's page.
            press(main, OPEN_WEB)
            wait_for(lambda: os.path.exists(browser_log) and open(browser_log).read().startswith("http://10.77.0.1"),
                     what="the web page handed to the demo's browser")
        in_namespace(session["VX_NETNS_PC"], {k: session[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                                      "XDG_RUNTIME_DIR")}, check)
        self.assertEqual("1", control(service, "counters")["conversations-ended"])
        self.assertIn("web page http://10.77.0.1", self.text())
        self.assertIn("DISPLAY=%s import -window root" % session["DISPLAY"], self.text())
        # The demo's command line meets the running utility as a user's
        # would: the interface on USB is the utility's.
        busy = self.ctl("info")
        self.assertEqual(4, busy.returncode, busy.stdout + busy.stderr)

        self.demo.send_signal(signal.SIGTERM)
        self.assertEqual(128 + signal.SIGTERM, self.demo.wait(120))
        self.assertIn("the utility ended (exit status 0)", self.text())
        self.ended_cleanly({session["VX_NETNS_PC"], session["VX_NETNS_LAN"]})

    def test_command_line_mode(self):
        """scripts/demo ctl: the simulators without the utility, every
        command of the demo's vx417ctl against them."""
        self.start("ctl")
        wait_for(lambda: "Ctrl-C here ends the demo." in self.text() or self.demo.poll() is not None, timeout=120,
                 what="the demo's simulators up")
        self.assertIsNone(self.demo.poll(), self.text())
        self.assertFalse(os.path.exists(os.path.join(self.dir, "run", "utility.pid")), "a utility was started")
        with open(os.path.join(self.dir, "bin", "vx417ctl")) as f:
            pc = f.read().split("ip netns exec ")[1].split()[0]
        listed = self.ctl("list", "--json", "--timeout", "1000")
        self.assertEqual(0, listed.returncode, listed.stderr)
        self.assertEqual(["10.77.0.10", "10.77.0.11", "10.77.0.12"],
                         sorted(i["address"] for i in json.loads(listed.stdout)))
        info = self.ctl("info", "--json")
        self.assertEqual(0, info.returncode, info.stderr)
        self.assertEqual(json.loads(listed.stdout)[0]["serial"], json.loads(info.stdout)["serial"])
        check = self.ctl("update", "check", "--json")
        self.assertEqual(0, check.returncode, check.stderr)
        self.assertTrue(json.loads(check.stdout)["firmware_offered"])

        self.demo.send_signal(signal.SIGTERM)
        self.assertEqual(128 + signal.SIGTERM, self.demo.wait(120))
        self.assertIn("ending the simulators and the namespaces", self.text())
        self.ended_cleanly({pc, pc.replace("vxpc-", "vxlan-")})


if __name__ == "__main__":
    unittest.main(verbosity=2)
