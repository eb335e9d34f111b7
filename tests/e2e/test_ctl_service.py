"""The command line's service commands against both simulators: update
check (text and JSON, offered or not, a hostile page, each kind of failure),
update install (the image the interface received, progress on a pipe and on
a terminal, Ctrl-C while the image goes out) and register (the address, the
confirmation, a refused address, cancelling)."""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

from ctl import CtlRun, ctl, ctl_log_text, executable, start_ctl
from devsim import DevSim
from servicesim import ServiceSim
from simproc import quote
import vxe2e
from vxe2e import wait_for

UP_TO_DATE = "Your VX-417wifi is up to date"
OFFER = "A firmware update is available"
OFFERED = "A firmware update is offered: vx417ctl update install installs it."
NOT_OFFERED = "No firmware update is offered."
DONE = "Firmware upgrade completed."
NO_DEVICE = ("No VX-417wifi device is currently connected to a USB port.\n"
             "Please connect a device to the USB port in order to check for updates.")
WARNING = "Stopping now leaves the interface in recovery mode"
IMAGE_LINE = re.compile(r"^Writing the firmware\.\.\. +(\d+)%$")
# The relay's wait for a restarted interface, at worst (see
# test_firmware_update.py); limits are generous multiples of it.
RECONNECT_LIMIT = 30.0


def messages(run):
    """What the run wrote on stderr, without the "vx417ctl: " of each line."""
    return "\n".join(l[len("vx417ctl: "):] if l.startswith("vx417ctl: ") else l for l in run.err.splitlines())


class Streams:
    """Reads a started run's stdout and stderr as they come, so that a test
    can wait for a line before it signals or answers the run."""

    def __init__(self, proc):
        self.proc = proc
        self.out = b""
        self.err = b""
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.pump, args=(proc.stdout, "out"), daemon=True),
                        threading.Thread(target=self.pump, args=(proc.stderr, "err"), daemon=True)]
        for t in self.threads:
            t.start()

    def pump(self, stream, name):
        for chunk in iter(lambda: stream.read1(4096), b""):
            with self.lock:
                setattr(self, name, getattr(self, name) + chunk)

    def text(self, name):
        with self.lock:
            return getattr(self, name).decode("utf-8", errors="replace")

    def finish(self, home, args, timeout=180.0):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for t in self.threads:
            t.join(timeout=10)
        return CtlRun(list(args), self.proc.returncode, self.out, self.err, home)


class CtlServiceTest(unittest.TestCase):
    def setUp(self):
        self.home = vxe2e.Home()
        self.addCleanup(self.home.cleanup)

    def settings(self, svc):
        self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)

    def run_ctl(self, sim, *args, **kw):
        return ctl(self.home, *args, env=sim.utility_env(self.home.env()), **kw)

    def start(self, sim, *args, **popen):
        proc = start_ctl(self.home, *args, env=sim.utility_env(self.home.env()), **popen)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    # ------------------------------------------------------------ update check

    def test_update_check_prints_the_verdict_as_text_and_json(self):
        cases = [
            # script, offered, page text, latest version
            ("check", False, UP_TO_DATE, "0.251"),
            ("firmware", True, OFFER, "0.252"),
        ]
        with DevSim(usb=True) as sim, ServiceSim() as svc:
            self.settings(svc)
            for script, offered, page, latest in cases:
                with self.subTest(script=script):
                    svc.script(script)
                    svc.control("reset-counters")
                    run = self.run_ctl(sim, "update", "check")
                    self.assertEqual(0, run.code, run.explain())
                    lines = run.out.splitlines()
                    self.assertIn(page, run.out, run.explain())
                    self.assertEqual(OFFERED if offered else NOT_OFFERED, lines[-1], run.explain())
                    self.assertNotIn("<", run.out, run.explain())
                    self.assertEqual("", run.err, run.explain())
                    first = svc.request(1)
                    self.assertEqual("EUpdate", first["type"])
                    self.assertRegex(first["decoded"], r"\bsn: ")

                    run = self.run_ctl(sim, "update", "check", "--json")
                    self.assertEqual(0, run.code, run.explain())
                    document = run.json()
                    self.assertIs(offered, document["firmware_offered"], run.explain())
                    self.assertIs(offered, document["update_available"], run.explain())
                    self.assertEqual(latest, document["latest_version"])
                    self.assertIs(False, document["firmware_corrupt"])
                    self.assertIn(page, document["text"])
                    self.assertNotIn("<", document["text"])
                    self.assertIn("<", document["html"])
                    self.assertIn(page, document["html"])
                    self.assertEqual(2, svc.counter("conversations-ended"))

    def test_a_damaged_interface_gets_the_recovery_tip(self):
        with DevSim(usb=True, args=("--damaged",)) as sim, ServiceSim(script="firmware") as svc:
            self.settings(svc)
            run = self.run_ctl(sim, "update", "check", "--json")
            self.assertEqual(0, run.code, run.explain())
            self.assertIs(True, run.json()["firmware_corrupt"], run.explain())
            self.assertIs(True, run.json()["firmware_offered"], run.explain())
            self.assertIn("Interface recovery: The interface firmware is corrupted", run.err, run.explain())
            self.assertRegex(svc.request(1)["decoded"], r"\bcbcorrupt: true\b")

    def test_a_hostile_page_reaches_the_terminal_harmless(self):
        # Escape sequences (a title change in C0 bytes, a C1 CSI), a script
        # and a style in the service's page: the text keeps the words,
        # decodes the entities, drops the script and the style, and no
        # control character reaches the terminal (nor the JSON's bytes).
        html = ("<h1>Update\x1b]0;owned\x07 notes</h1><p>a\u009b2Jb</p><script>alert('x')</script>"
                "<style>p{}</style><ul><li>one &amp; two</li><li>three&nbsp;four</li></ul>")
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            self.settings(svc)
            svc.fault("page", where="update", html=html, count=0)
            for json_output in (False, True):
                with self.subTest(json=json_output):
                    args = ("update", "check") + (("--json",) if json_output else ())
                    run = self.run_ctl(sim, *args)
                    self.assertEqual(0, run.code, run.explain())
                    for byte in (b"\x1b", b"\x07", b"\xc2\x9b"):
                        self.assertNotIn(byte, run.out_bytes, run.explain())
                    if json_output:
                        lines = run.json()["text"].split("\n")
                        self.assertEqual("a\u009b2Jb", lines[1], run.explain())
                    else:
                        lines = run.out.splitlines()
                        self.assertEqual("a\\u009B2Jb", lines[1], run.explain())
                    self.assertRegex(lines[0], r"^Update.*notes$")
                    self.assertNotRegex(lines[0], "[\x00-\x1f]")
                    self.assertEqual(["one & two", "three\u00a0four"], lines[2:4], run.explain())
                    self.assertNotIn("alert", "\n".join(lines))
                    self.assertNotIn("p{}", "\n".join(lines))

    def test_each_kind_of_failure_has_its_exit_code(self):
        cases = [
            # what, service fault, interface fault, usb, trusted, exit code, text on stderr
            ("service error text", ("error", {"text": "The update service is down (simulated)"}), None, True,
             True, 6, "The update service is down (simulated)"),
            ("HTTP error", ("status", {"code": 503}), None, True, True, 6,
             "Failed to connect to server: server error (503)"),
            ("not an answer", ("garbage", {}), None, True, True, 6, "Failed to parse server response"),
            ("certificate not trusted", None, None, True, False, 6, "Failed to connect to server: "),
            ("interface silent", None, "fault silent channel=0x53 cmd=0x04", True, True, 5,
             "Unable to communicate with the VX-417wifi device: "),
            ("no interface", None, None, False, True, 3, NO_DEVICE),
        ]
        for what, service_fault, device_fault, usb, trusted, code, text in cases:
            with self.subTest(what=what), DevSim(usb=usb) as sim, ServiceSim(script="check") as svc:
                if trusted:
                    self.settings(svc)
                else:
                    self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate="")
                if service_fault:
                    svc.fault(service_fault[0], count=0, **service_fault[1])
                if device_fault:
                    sim.control(device_fault)
                for args in (("update", "check", "--json"), ("update", "install")):
                    run = self.run_ctl(sim, *args)
                    self.assertEqual(code, run.code, run.explain())
                    self.assertIn(text, messages(run), run.explain())
                    if args[-1] == "--json":
                        self.assertEqual("", run.out, run.explain())
                if code == 3:
                    self.assertEqual(0, svc.counter("requests"))

    def test_only_a_service_command_loads_the_service_libraries(self):
        # The dynamic loader names every library it opens: none of the
        # service's for a command that does not talk to it.
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            self.settings(svc)
            env = sim.utility_env(self.home.env(LD_DEBUG="files"))
            quiet = ctl(self.home, "update", "check", "--help", env=env)
            self.assertEqual(0, quiet.code, quiet.explain())
            talking = ctl(self.home, "update", "check", env=env)
            self.assertEqual(0, talking.code, talking.explain())
            for name in ("libvx417-service.so", "libcurl.so", "libprotobuf.so", "libxml2.so"):
                self.assertNotIn("file=" + name, quiet.err)
                self.assertRegex(talking.err, r"file=\S*%s" % re.escape(name))

    def test_without_its_service_library_a_command_fails_with_its_reason(self):
        # A copy of the command line where no library lies beside its
        # prefix, as an installation that lost it: the window's text, the
        # loader's reason in the log, nothing sent to the service.
        prefix = tempfile.mkdtemp(prefix="vxctl-prefix-")
        self.addCleanup(shutil.rmtree, prefix, ignore_errors=True)
        os.makedirs(os.path.join(prefix, "bin"))
        copy = os.path.join(prefix, "bin", "vx417ctl")
        shutil.copy(executable(), copy)
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            self.settings(svc)
            env = sim.utility_env(self.home.env(VX_CTL=copy))
            for args in (("update", "check"), ("update", "install"), ("register",)):
                proc = subprocess.run([copy] + list(args), env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                run = CtlRun(list(args), proc.returncode, proc.stdout, proc.stderr, self.home)
                self.assertEqual(1, run.code, run.explain())
                self.assertEqual("The part of the program that talks to the update service could not be loaded. "
                                 "Please install the program again.", messages(run), run.explain())
                self.assertIn("The service library could not be loaded: ", ctl_log_text(self.home))
            self.assertEqual(0, svc.counter("requests"))

    # ------------------------------------------------------------ update install

    def install_progress(self, sim, svc, terminal):
        """An update install end to end, stdout a pipe or a terminal; the run
        and what it printed on stdout."""
        svc.control("set image-size=90000")
        sim.control("set link-us=2000")
        args = ("update", "install")
        if not terminal:
            return self.run_ctl(sim, *args, timeout=300)
        master, slave = pty.openpty()
        proc = self.start(sim, *args, stdout=slave, stdin=subprocess.DEVNULL)
        os.close(slave)
        out = b""
        while True:
            ready, _, _ = select.select([master], [], [], 300)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(master)
        err = proc.stderr.read()
        proc.wait(timeout=60)
        return CtlRun(list(args), proc.returncode, out, err, self.home)

    def test_update_install_writes_the_offered_image_with_its_progress(self):
        for terminal in (False, True):
            with self.subTest(terminal=terminal), DevSim(usb=True) as sim, ServiceSim(script="firmware") as svc:
                self.settings(svc)
                run = self.install_progress(sim, svc, terminal)
                self.assertEqual(0, run.code, run.explain())
                received = sim.control("image")
                self.assertEqual("installed", received.get("result"), received)
                self.assertEqual(svc.control("file name=image.bin")["crc32"], received.get("crc32"))
                self.assertEqual(svc.file("pack.bin"), sim.file("/5.bin"))
                self.assertEqual(["EUpdate", "EFWUpdate"],
                                 [r["type"] for r in svc.requests() if r["type"] in ("EUpdate", "EFWUpdate")])
                self.assertEqual(("app", "0.252"), (sim.status()["mode"], sim.status()["fw"]))
                lines = [l.strip("\r") for l in run.out.splitlines()]
                self.assertEqual(DONE, lines[-1], run.explain())
                if terminal:
                    # One line redrawn in place: a carriage return before
                    # each state of the bar, and the bar filling up.
                    bars = re.findall(r"\rWriting the firmware\.\.\. \[([# ]{30})\] +(\d+)%", run.out)
                    self.assertGreaterEqual(len(bars), 2, run.explain())
                    for bar, percent in bars:
                        self.assertEqual(int(percent) * 30 // 100, bar.count("#"), bars)
                    percents = [int(p) for _, p in bars]
                    self.assertEqual(sorted(percents), percents, run.explain())
                else:
                    self.assertNotIn("\r", run.out)
                    self.assertNotIn("\x1b", run.out)
                    percents = [int(m.group(1)) for m in map(IMAGE_LINE.match, lines) if m]
                    self.assertGreaterEqual(len(percents), 2, run.explain())
                    self.assertEqual(sorted(percents), percents, run.explain())
                    self.assertIn("The update is complete.", lines, run.explain())

    def test_update_install_with_nothing_offered_installs_nothing(self):
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            self.settings(svc)
            run = self.run_ctl(sim, "update", "install")
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual("No firmware update is offered: nothing was installed.", run.out.splitlines()[-1])
            self.assertEqual(["EUpdate", "EResponses"], [r["type"] for r in svc.requests()])
            self.assertEqual(0, sim.counter("xmodem-transfers"))

    def test_update_install_failures_end_with_the_windows_texts(self):
        cases = [
            # what, interface fault, service fault or control line, exit code, text, interface left in
            ("the interface gone in the middle of the image", "fault xmodem cut-at=2048 cut-ack=0", None, 5,
             "Failed to update firmware", ("boot", "upload")),
            ("the service's error in the update", None, ("fault", "error", {"text": "Firmware\x1b[2J unavailable", "after": 2}), 6,
             "Firmware\\x1B[2J unavailable", ("app",)),
            ("an image larger than the interface holds", None, ("control", "set image-size=5000000", {}), 6,
             "The firmware image from the server is larger than the interface can hold (4096 KiB): it was not "
             "written.", ("boot", "upload")),
        ]
        for what, device_line, service_line, code, text, modes in cases:
            with self.subTest(what=what), DevSim(usb=True) as sim, ServiceSim(script="firmware") as svc:
                self.settings(svc)
                if device_line:
                    sim.control(device_line)
                if service_line and service_line[0] == "fault":
                    svc.fault(service_line[1], **service_line[2])
                elif service_line:
                    svc.control(service_line[1])
                run = self.run_ctl(sim, "update", "install", timeout=4 * RECONNECT_LIMIT + 120)
                self.assertEqual(code, run.code, run.explain())
                self.assertIn(text, messages(run), run.explain())
                self.assertNotIn(b"\x1b[2J", run.err_bytes)
                self.assertNotIn(DONE, run.out, run.explain())
                self.assertIn(wait_for(lambda: sim.status()["mode"] if sim.status()["mode"] != "off" else None,
                                       timeout=RECONNECT_LIMIT, what="the interface back"), modes)

    def test_ctrl_c_while_the_image_is_written(self):
        # One Ctrl-C warns and the update goes on to its end; a second one
        # stops it, and the interface is left in its bootloader.
        for presses in (1, 2):
            with self.subTest(presses=presses), DevSim(usb=True) as sim, ServiceSim(script="firmware") as svc:
                self.settings(svc)
                svc.control("set image-size=262144")
                args = ("update", "install")
                proc = self.start(sim, *args, stdin=subprocess.DEVNULL)
                streams = Streams(proc)
                wait_for(lambda: sim.status()["mode"] == "upload", timeout=120, what="the interface ready for the image")
                reports = sim.counter("usb-reports-in")
                wait_for(lambda: sim.counter("usb-reports-in") > reports + 300, timeout=60,
                         what="the transfer under way")
                proc.send_signal(signal.SIGINT)
                wait_for(lambda: WARNING in streams.text("err"), timeout=30, what="the warning")
                if presses == 2:
                    proc.send_signal(signal.SIGINT)
                run = streams.finish(self.home, args, timeout=4 * RECONNECT_LIMIT + 120)
                if presses == 1:
                    self.assertEqual(0, run.code, run.explain())
                    self.assertEqual(DONE, run.out.splitlines()[-1], run.explain())
                    self.assertEqual("installed", sim.control("image").get("result"))
                    self.assertEqual("app", sim.status()["mode"])
                else:
                    self.assertEqual(1, run.code, run.explain())
                    self.assertIn("Stopped. The interface is left in recovery mode", run.err, run.explain())
                    self.assertNotIn(DONE, run.out)
                    self.assertIn(sim.status()["mode"], ("boot", "upload"))
                    self.assertNotIn("EFWWritten", [r["type"] for r in svc.requests()])

    def test_ctrl_c_outside_the_image_stops_at_once(self):
        with DevSim(usb=True) as sim, ServiceSim(script="firmware") as svc:
            self.settings(svc)
            # The check's answer is held back: the run waits on the service.
            svc.fault("hang", ms=600000)
            args = ("update", "install")
            proc = self.start(sim, *args, stdin=subprocess.DEVNULL)
            streams = Streams(proc)
            wait_for(lambda: svc.counter("holding") == 1, timeout=60, what="the request held")
            proc.send_signal(signal.SIGINT)
            run = streams.finish(self.home, args, timeout=30)
            self.assertEqual(1, run.code, run.explain())
            self.assertEqual("vx417ctl: Stopped.", run.err.strip(), run.explain())
            self.assertNotIn(WARNING, run.err)
            self.assertEqual("app", sim.status()["mode"])

    # ------------------------------------------------------------ register

    def test_register_prints_the_page_and_confirms_after_enter(self):
        with DevSim(usb=True) as sim, ServiceSim(script="register") as svc:
            self.settings(svc)
            args = ("register",)
            proc = self.start(sim, *args)
            streams = Streams(proc)
            address = "https://%s/upgrades/register?sn=" % svc.host_port
            wait_for(lambda: address in streams.text("out"), timeout=60, what="the registration address")
            wait_for(lambda: "Press Enter" in streams.text("err"), timeout=30, what="the prompt")
            # Waiting for the user: the service library is loaded now.
            with open("/proc/%d/maps" % proc.pid) as f:
                maps = f.read()
            self.assertIn("libvx417-service.so", maps)
            self.assertIn("libcurl.so", maps)
            self.assertEqual(["ERegister", "EResponses"], [r["type"] for r in svc.requests()])
            proc.stdin.write(b"\n")
            proc.stdin.flush()
            run = streams.finish(self.home, args, timeout=120)
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual("Registered.", run.out.splitlines()[-1], run.explain())
            line = [l for l in run.out.splitlines() if l.startswith(address)]
            self.assertEqual(1, len(line), run.explain())
            self.assertRegex(line[0], r"sn=[0-9a-fA-F]{16}$")
            self.assertEqual(["ERegister", "EResponses", "EGetRegData", "EResponses"],
                             [r["type"] for r in svc.requests()])

    def test_register_refuses_an_address_that_cannot_be_opened(self):
        for address in ("file:///etc/passwd", "https://", "https://host/\x1b]0;x\x07"):
            with self.subTest(address=address), DevSim(usb=True) as sim, ServiceSim(script="register") as svc:
                self.settings(svc)
                svc.control("set register-url=%s" % quote(address))
                run = self.run_ctl(sim, "register", input=b"\n")
                self.assertEqual(6, run.code, run.explain())
                self.assertIn("The service sent a registration page address that cannot be opened.", run.err)
                self.assertEqual("", run.out, run.explain())
                self.assertNotIn(b"\x1b", run.err_bytes)
                self.assertEqual(["ERegister", "EResponses"], [r["type"] for r in svc.requests()])

    def test_register_is_cancelled_by_end_of_input_or_ctrl_c(self):
        for how in ("end of input", "Ctrl-C"):
            with self.subTest(how=how), DevSim(usb=True) as sim, ServiceSim(script="register") as svc:
                self.settings(svc)
                args = ("register",)
                proc = self.start(sim, *args)
                streams = Streams(proc)
                wait_for(lambda: "Press Enter" in streams.text("err"), timeout=60, what="the prompt")
                if how == "Ctrl-C":
                    proc.send_signal(signal.SIGINT)
                else:
                    proc.stdin.close()
                run = streams.finish(self.home, args, timeout=30)
                self.assertEqual(1, run.code, run.explain())
                self.assertIn("Registration cancelled.", run.err, run.explain())
                self.assertNotIn("Registered.", run.out)
                self.assertEqual(["ERegister", "EResponses"], [r["type"] for r in svc.requests()])


if __name__ == "__main__":
    unittest.main()
