"""vx417ctl on the interface plugged into USB, against the simulated one:
`info` (text and JSON, the version gates, faults part-way through the read),
`wifi scan` (order, duplicates, names no terminal should obey) and
`wifi connect` (the record the interface receives, joined or not, the
password kept out of sight)."""
import os
import pty
import re
import termios
import unittest

from ctl import ctl, ctl_log_text, finish, start_ctl
from devsim import DevSim
from vxe2e import Home, wait_for

NO_DEVICE = "No device connected."
# A name no terminal should obey: a window-title OSC with its BEL, a colour,
# a C1 CSI (0x9B, in a name that is no UTF-8 and so shown as Latin-1) and a
# byte that starts no UTF-8 sequence.
HOSTILE = b"\x1b]0;owned\x07\x1b[31mRed\x9b2J\xff"


def fields(text):
    """The "Label: value" lines of a text output, as a dict."""
    out = {}
    for line in text.splitlines():
        label, sep, value = line.partition(": ")
        if sep:
            out[label] = value
    return out


def harmless(data):
    """What in `data` (bytes a command printed) a terminal would act on: ESC,
    BEL and the other C0 controls but line ends, DEL and the C1 controls in
    their UTF-8 form."""
    found = [b for b in data if (b < 0x20 and b not in (0x0A, 0x09)) or b == 0x7F]
    text = data.decode("utf-8", errors="replace")
    found += [c for c in text if 0x80 <= ord(c) <= 0x9F]
    return found


class CtlDeviceTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def run_ctl(self, sim, *args, **kw):
        return ctl(self.home, *args, env=sim.utility_env(self.home.env(**kw.pop("env_extra", {}))), **kw)

    # ----------------------------------------------------------------- info

    def test_info_shows_what_the_interface_holds(self):
        with DevSim() as sim:
            # Values of their own for every field, so that none matches by
            # chance the default of another.
            sim.control("set fw=1.300 cb=2.70 base=3.1-4.2-9 datapack=77 registered=1 mac=0a1b2c3d4e5f module=1.A "
                        "ip=10.1.2.3 netmask=255.255.0.0 gateway=10.1.0.1 dns1=10.1.0.2 dns2=10.1.0.3 wifi-mode=1 "
                        "ip-assignment=2 update-status=0102030405060708090a card-capacity-kib=31116288 "
                        "ssid=\"Shop & <Floor>\"")
            status = sim.status()

            run = self.run_ctl(sim, "info", "--json")
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual("", run.err, run.explain())
            info = run.json()
            self.assertEqual(status["serial"], info["serial_record"])
            self.assertEqual("VX1 123 456", info["serial"])
            self.assertEqual(status["serial"][-4:], info["checksum"])
            self.assertEqual("running", info["firmware_state"])
            self.assertEqual(status["fw"], info["firmware_version"])
            self.assertEqual(status["cb"], info["code_block_version"])
            self.assertEqual(status["base"], info["base_system_version"].replace(" - ", "-"))
            self.assertEqual(int(status["datapack"]), info["datapack_version"])
            self.assertEqual("registered", info["registration"])
            self.assertEqual(status["update-status"], info["update_status"])
            wifi = info["wifi"]
            self.assertTrue(wifi["joined"])
            self.assertEqual(status["ssid"], wifi["network"])
            self.assertEqual(status["ssid-hex"], wifi["network_hex"])
            self.assertEqual(("Ad Hoc", 1), (wifi["mode"], wifi["mode_code"]))
            self.assertEqual(("WPA/WPA2 phrase", 2), (wifi["encryption"], wifi["encryption_code"]))
            self.assertEqual(("AutoIP", 2), (wifi["ip_assignment"], wifi["ip_assignment_code"]))
            self.assertEqual((status["ip"], status["netmask"], status["gateway"], "10.1.0.2", "10.1.0.3"),
                             (wifi["ip_address"], wifi["netmask"], wifi["gateway"], wifi["dns1"], wifi["dns2"]))
            self.assertEqual("0A:1B:2C:3D:4E:5F", wifi["mac"])
            self.assertEqual("1.A", wifi["module_version"])
            self.assertEqual("read", info["memory_card_state"])
            self.assertEqual({"text": "3:SD:SC16G:6/19:10:80:30G", "manufacturer_id": 3, "oem_id": "SD",
                              "product_name": "SC16G", "revision": 0x80, "date": "6/19",
                              "capacity_kib": int(status["card-capacity-kib"]), "size_gib": 30},
                             info["memory_card"])

            # The text form: the window's labels and forms, one per line.
            run = self.run_ctl(sim, "info")
            self.assertEqual(0, run.code, run.explain())
            shown = fields(run.out)
            self.assertEqual({
                "Serial No.": "VX1 123 456", "Checksum": status["serial"][-4:], "Firmware state": "Working",
                "Firmware version": "1.300 - 2.70", "Base System version": "3.1 - 4.2 - 9",
                "Datapack version": "77", "Registration": "Registered", "WiFi status": "Connected",
                "Network": "Shop & <Floor>", "WiFi Mode": "Ad Hoc", "WiFi encryption": "WPA/WPA2 phrase",
                "IP assignment": "AutoIP", "IP Address": "10.1.2.3", "Primary DNS server": "10.1.0.2",
                "Secondary DNS server": "10.1.0.3", "Gateway address": "10.1.0.1", "Network mask": "255.255.0.0",
                "MAC address": "0A:1B:2C:3D:4E:5F", "Module version": "1.A",
                "Memory Card": "3:SD:SC16G:6/19:10:80:30G"}, shown, run.explain())

            # Off its network: no address yet, as the window says it.
            sim.control("set joined=0")
            run = self.run_ctl(sim, "info")
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual("Connecting\u2026", fields(run.out)["WiFi status"], run.explain())
            self.assertFalse(self.run_ctl(sim, "info", "--json").json()["wifi"]["joined"])

            # In German: the labels and texts of the window's catalog.
            run = self.run_ctl(sim, "info", env_extra={"LANG": "de_DE.UTF-8", "LANGUAGE": "de"})
            self.assertEqual(0, run.code, run.explain())
            shown = fields(run.out)
            self.assertEqual("VX1 123 456", shown.get("Seriennr."), run.explain())
            self.assertEqual("Ad-hoc", shown.get("WLAN-Modus"), run.explain())
            self.assertEqual("Funktioniert", shown.get("Firmware-Zustand"), run.explain())
            self.assertIn("Verbindung wird hergestellt\u2026", shown.values(), run.explain())

    def test_version_gates(self):
        # What the read asks for depends on the versions: registration from
        # code block 0.47, update status from 0.63, memory card from
        # firmware 0.247 (or any major above 0). What was not asked is said
        # so, never shown as a value.
        cases = [
            # cb, fw, registration, update status asked, card state
            ("0.46", "0.246", "not_asked", False, "not_supported"),
            ("0.47", "0.247", "not_registered", False, "read"),
            ("0.63", "0.246", "not_registered", True, "not_supported"),
            ("1.0", "1.0", "not_registered", True, "read"),
        ]
        with DevSim() as sim:
            for cb, fw, registration, update_status, card in cases:
                with self.subTest(cb=cb, fw=fw):
                    sim.control("set cb=%s fw=%s" % (cb, fw))
                    sim.control("reset-counters")
                    run = self.run_ctl(sim, "info", "--json")
                    self.assertEqual(0, run.code, run.explain())
                    info = run.json()
                    self.assertEqual(registration, info["registration"])
                    self.assertEqual(update_status, info["update_status"] is not None)
                    self.assertEqual(card, info["memory_card_state"])
                    self.assertEqual(card == "read", info["memory_card"] is not None)
                    self.assertEqual(0 if registration == "not_asked" else 1, sim.counter("cmd.04:0A"))
                    self.assertEqual(1 if update_status else 0, sim.counter("cmd.04:0D"))
                    self.assertEqual(1 if card == "read" else 0, sim.counter("cmd.53:63"))

                    text = fields(self.run_ctl(sim, "info").out)
                    self.assertEqual(card != "not_supported", "Memory Card" in text, text)
                    self.assertEqual({"not_asked": "Not asked (the code block is older than registration)",
                                      "not_registered": "Not registered"}[registration], text["Registration"])

    def test_no_interface_on_usb(self):
        with DevSim(args=("--unplugged",)) as sim:
            for args in (["info"], ["info", "--json"], ["wifi", "scan"], ["wifi", "scan", "--json"],
                         ["wifi", "connect", "OpenCafe"]):
                with self.subTest(args=args):
                    run = self.run_ctl(sim, *args)
                    self.assertEqual(3, run.code, run.explain())
                    self.assertEqual("vx417ctl: %s\n" % NO_DEVICE, run.err, run.explain())
                    self.assertEqual("", run.out, run.explain())
        # No simulator at all: the shim finds no interface either.
        env = self.home.env(VX_HIDSHIM_SOCKET=os.path.join(self.home.path, "no-such.sock"))
        if os.environ.get("VX_HIDSHIM_LIB"):
            env["LD_PRELOAD"] = os.environ["VX_HIDSHIM_LIB"]
            if "ASAN_OPTIONS" in env:
                # As DevSim.utility_env() does for a sanitizer build.
                env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env["ASAN_OPTIONS"]
        run = ctl(self.home, "info", env=env)
        self.assertEqual(3, run.code, run.explain())
        self.assertEqual("vx417ctl: %s\n" % NO_DEVICE, run.err, run.explain())

    def test_faults_part_way_through_the_read(self):
        cases = [
            # what, the fault, exit status, firmware state (None: nothing printed), log line
            ("WiFi details refused", "fault error channel=0x53 cmd=0xE2", 5, "damaged",
             "Failed to get Wifi info"),
            ("WiFi configuration silent", "fault silent channel=0x53 cmd=0xE1", 5, "damaged",
             "Failed to get Wifi info"),
            ("code block version refused", "fault error channel=4 cmd=0x05", 5, "damaged",
             "Failed to get CB version"),
            ("registration refused", "fault error channel=4 cmd=0x0A", 5, "damaged", "Failed to get CB version"),
            ("firmware damaged, only the bootloader answers", "set damaged=1", 5, "damaged",
             "Failed to get Wifi info"),
            ("serial number refused", "fault error channel=0x53 cmd=0x04", 5, None, "(E): Reading the interface"),
            ("serial number with a bad checksum", "fault bad-checksum count=3", 5, None,
             "(E): Reading the interface"),
            ("memory card refused", "fault error channel=0x53 cmd=0x63", 0, "running", "Failed to get SD details"),
        ]
        for what, fault, code, state, logged in cases:
            with self.subTest(what), DevSim() as sim:
                sim.control(fault)
                run = self.run_ctl(sim, "info", "--json")
                self.assertEqual(code, run.code, run.explain())
                self.assertIn(logged, ctl_log_text(self.home), run.explain())
                if state is None:
                    self.assertEqual("", run.out, run.explain())
                    self.assertIn("The interface did not answer properly", run.err, run.explain())
                    continue
                info = run.json()
                self.assertEqual(state, info["firmware_state"], run.explain())
                self.assertEqual(sim.status()["serial"], info["serial_record"])
                if state == "damaged":
                    self.assertEqual({"serial", "serial_record", "checksum", "firmware_state"}, set(info))
                    self.assertIn("firmware is corrupted", run.err, run.explain())
                    text = self.run_ctl(sim, "info")
                    self.assertEqual(5, text.code, text.explain())
                    self.assertEqual("Damaged", fields(text.out)["Firmware state"], text.explain())
                else:
                    # A card that did not answer is said so, not shown as one.
                    self.assertEqual(("not_read", None), (info["memory_card_state"], info["memory_card"]))
                    sim.control("fault error channel=0x53 cmd=0x63")
                    text = self.run_ctl(sim, "info")
                    self.assertTrue(fields(text.out)["Memory Card"].startswith("Not read"), text.explain())

    def test_interface_unplugged_during_the_read(self):
        with DevSim() as sim:
            # The read waits for the WiFi details, which never come, while
            # the cable is pulled.
            sim.control("fault silent channel=0x53 cmd=0xE2")
            proc = start_ctl(self.home, "info", env=sim.utility_env(self.home.env()))
            wait_for(lambda: sim.counter("cmd.53:E2") >= 1, what="the WiFi details asked for")
            sim.control("unplug")
            run = finish(proc, self.home, ("info",))
            self.assertEqual(5, run.code, run.explain())
            self.assertEqual("", run.out, run.explain())

    # ------------------------------------------------------------ wifi scan

    def test_scan_lists_strongest_first_each_name_once(self):
        with DevSim() as sim:
            sim.control("scan-clear")
            for line in ("ssid=Home key=30", "ssid=home key=50", "ssid-hex=486f6d6520 key=40",  # "Home "
                         "ssid=Zeta key=90 enc=0", "ssid=Hidden key=99 hidden=1", "ssid=Beta key=10 enc=1 pass=-",
                         "ssid-hex=436166e9 key=60 enc=3", "ssid-hex=2020 key=70"):  # Latin-1 "Café"; blanks
                sim.control("scan-add " + line)
            expected = [("Zeta", "5a657461", 90, 0), ("Caf\u00e9", "436166e9", 60, 3), ("home", "686f6d65", 50, 2),
                        ("Beta", "42657461", 10, 1)]

            run = self.run_ctl(sim, "wifi", "scan", "--json")
            self.assertEqual(0, run.code, run.explain())
            got = [(n["ssid"], n["ssid_hex"], n["signal"], n["security_code"]) for n in run.json()["networks"]]
            self.assertEqual(expected, got, run.explain())
            self.assertEqual(["None", "WPA/WPA2 pre-calculated key", "WPA/WPA2 phrase", "WEP"],
                             [n["security"] for n in run.json()["networks"]])

            run = self.run_ctl(sim, "wifi", "scan")
            self.assertEqual(0, run.code, run.explain())
            rows = [re.split(r"\s{2,}", line.strip()) for line in run.out.splitlines()[1:]]
            self.assertEqual([["90", "None", "Zeta"], ["60", "WPA/WPA2 pre-calculated key", "Caf\u00e9"],
                              ["50", "WPA/WPA2 phrase", "home"], ["10", "WEP", "Beta"]], rows, run.explain())

            sim.control("scan-clear")
            run = self.run_ctl(sim, "wifi", "scan", "--json")
            self.assertEqual({"networks": []}, run.json(), run.explain())
            run = self.run_ctl(sim, "wifi", "scan")
            self.assertEqual("No networks found.\n", run.out, run.explain())

    def test_scan_failure(self):
        with DevSim() as sim:
            sim.control("fault error channel=0x53 cmd=0xE3")
            run = self.run_ctl(sim, "wifi", "scan", "--json")
            self.assertEqual(5, run.code, run.explain())
            self.assertEqual("", run.out, run.explain())
            self.assertIn("could not scan", run.err, run.explain())

    def test_hostile_network_name(self):
        with DevSim() as sim:
            sim.control("scan-clear")
            sim.control("scan-add ssid-hex=%s enc=0 key=60" % HOSTILE.hex())
            shown = HOSTILE.decode("latin-1")

            run = self.run_ctl(sim, "wifi", "scan")
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual([], harmless(run.out_bytes), run.explain())
            self.assertIn("\\x1B]0;owned\\x07\\x1B[31mRed\\u009B2J\u00ff", run.out, run.explain())

            run = self.run_ctl(sim, "wifi", "scan", "--json")
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual([], harmless(run.out_bytes), run.explain())
            network = run.json()["networks"][0]
            self.assertEqual((shown, HOSTILE.hex()), (network["ssid"], network["ssid_hex"]))

            # Chosen by the name the scan shows, the interface gets the
            # scanned bytes back, joins, and `info` shows the name as
            # harmlessly as the scan did.
            run = self.run_ctl(sim, "wifi", "connect", shown)
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual([], harmless(run.out_bytes + run.err_bytes), run.explain())
            self.assertEqual(HOSTILE.hex(), sim.control("wifi-written")["ssid-hex"])
            for args in (["info"], ["info", "--json"]):
                run = self.run_ctl(sim, *args)
                self.assertEqual(0, run.code, run.explain())
                self.assertEqual([], harmless(run.out_bytes), run.explain())
            self.assertEqual(HOSTILE.hex(), run.json()["wifi"]["network_hex"])
            self.assertEqual(shown, run.json()["wifi"]["network"])
            self.assertEqual([], harmless(ctl_log_text(self.home).encode()), "the log")

    # --------------------------------------------------------- wifi connect

    def password_file(self, content):
        path = os.path.join(self.home.path, "wifi-password")
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_connect_writes_the_window_record_and_waits_for_the_join(self):
        cases = [
            # what, name, how the password comes (file/stdin/None), its bytes, extra options,
            # exit status, name written (bytes), security written, pass phrase, WEP key (hex)
            ("scanned WPA, password from a file", "Garage-5G", "file", b"motorbike\n", [], 0, b"Garage-5G", 2,
             "motorbike", ""),
            ("file with CR LF and more lines", "Garage-5G", "file", b"motorbike\r\nnot this\n", [], 0,
             b"Garage-5G", 2, "motorbike", ""),
            ("scanned WEP, key from standard input", "OldRouter", "stdin", b"1234567890\n", [], 0, b"OldRouter", 1,
             "", "1234567890"),
            ("scanned open network, no password", "OpenCafe", None, b"", [], 0, b"OpenCafe", 0, "", ""),
            ("hidden network typed, WPA", "Backoffice", "stdin", b"hidden-net", [], 0, b"Backoffice", 2,
             "hidden-net", ""),
            # Never joined: waited for as long as --wait says.
            ("wrong password: never joined", "Garage-5G", "stdin", b"not-the-password\n", ["--wait", "2"], 1,
             b"Garage-5G", 2, "not-the-password", ""),
            ("a typed name not in range, WEP", "Nowhere", "file", b"ABCDEF0123\n", ["--wep", "--wait=3"], 1,
             b"Nowhere", 1, "", "abcdef0123"),
        ]
        for what, name, source, secret, extra, code, written, security, phrase, wep in cases:
            with self.subTest(what), DevSim() as sim:
                args = ["wifi", "connect", name] + extra
                stdin = None
                if source == "file":
                    args += ["--password-file", self.password_file(secret)]
                elif source == "stdin":
                    args += ["--password-stdin"]
                    stdin = secret
                env = sim.utility_env(self.home.env())
                proc = start_ctl(self.home, *args, env=env)
                with open("/proc/%d/cmdline" % proc.pid, "rb") as f:
                    cmdline = f.read()
                if stdin is not None:
                    proc.stdin.write(stdin)
                proc.stdin.close()
                proc.stdin = None
                run = finish(proc, self.home, args)
                self.assertEqual(code, run.code, run.explain())

                got = sim.control("wifi-written")
                self.assertEqual(written.hex(), got["ssid-hex"])
                self.assertEqual(str(security), got["encryption"])
                self.assertEqual(phrase, got["passphrase"])
                self.assertEqual(wep, got["wep-key"].lower())
                self.assertEqual(str(len(wep) // 2), got["wep-key-length"])
                self.assertEqual(("1", "0", "VX417_3456"), (got["ip-assignment"], got["wifi-mode"], got["device-name"]))
                self.assertEqual(1, sim.counter("wifi-writes"))
                self.assertEqual("1" if code == 0 else "0", sim.status()["joined"])
                if code == 0:
                    self.assertIn("joined the network", run.out, run.explain())
                else:
                    waited = extra[extra.index("--wait") + 1] if "--wait" in extra else extra[-1].split("=")[1]
                    self.assertIn("did not join the network %s within %s seconds" % (name, waited), run.err,
                                  run.explain())
                    # Waited for as long as it says.
                    self.assertIn("Not joined within %d ms" % (int(waited) * 1000), ctl_log_text(self.home))

                password = secret.split(b"\n")[0].rstrip(b"\r")
                if password:
                    for where, data in (("stdout", run.out_bytes), ("stderr", run.err_bytes),
                                        ("the log", ctl_log_text(self.home).encode()), ("cmdline", cmdline)):
                        self.assertNotIn(password, data, where + run.explain())

    def test_password_typed_at_a_terminal_is_not_echoed(self):
        with DevSim() as sim:
            master, slave = pty.openpty()
            self.addCleanup(os.close, master)
            self.addCleanup(os.close, slave)
            args = ("wifi", "connect", "Garage-5G", "--password-stdin")
            proc = start_ctl(self.home, *args, env=sim.utility_env(self.home.env()), stdin=slave)
            wait_for(lambda: not termios.tcgetattr(slave)[3] & termios.ECHO or proc.poll() is not None,
                     what="the terminal's echo off")
            os.write(master, b"motorbike\n")
            run = finish(proc, self.home, args)
            self.assertEqual(0, run.code, run.explain())
            os.set_blocking(master, False)
            try:
                echoed = os.read(master, 4096)
            except BlockingIOError:
                echoed = b""
            self.assertNotIn(b"motorbike", echoed)
            self.assertIn("WiFi password: ", run.err, run.explain())
            # The terminal as it was.
            self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO)
            self.assertEqual("motorbike", sim.control("wifi-written")["passphrase"])

    def test_connect_refusals_write_nothing(self):
        cases = [
            # what, arguments, standard input, what stderr says
            ("WEP key of eleven digits", ["OldRouter", "--password-stdin"], b"12345678901\n",
             "Invalid WEP key entered"),
            ("WEP key with letters past F", ["OldRouter", "--password-stdin"], b"12345678G0\n",
             "Invalid WEP key entered"),
            ("--wep for a WPA network", ["Garage-5G", "--wep", "--password-stdin"], b"1234567890\n", "not WEP"),
            ("a secured network without a password", ["Garage-5G"], None, "needs a password"),
            ("both password options", ["Garage-5G", "--password-stdin", "--password-file", "/dev/null"], b"both-options-secret\n",
             "not both"),
            ("a password file that is not there", ["Garage-5G", "--password-file", "/nonexistent/pw"], None,
             "cannot be read"),
            ("the password as an argument", ["Garage-5G", "--password", "motorbike"], None, "unknown option --password"),
            ("no name", [], None, "Usage"),
            ("a wait of no time", ["OpenCafe", "--wait", "0"], None, "--wait takes a whole number from 1 to 300"),
            ("a wait past five minutes", ["OpenCafe", "--wait=301"], None, "--wait takes a whole number"),
        ]
        with DevSim() as sim:
            for what, args, stdin, says in cases:
                with self.subTest(what):
                    run = self.run_ctl(sim, "wifi", "connect", *args, input=stdin)
                    self.assertEqual(2, run.code, run.explain())
                    self.assertIn(says, run.err, run.explain())
                    self.assertEqual(0, sim.counter("wifi-writes"), run.explain())
                    if stdin:
                        self.assertNotIn(stdin.strip(), run.err_bytes + run.out_bytes, run.explain())
            self.assertNotIn(b"12345678901", ctl_log_text(self.home).encode())


if __name__ == "__main__":
    unittest.main()
