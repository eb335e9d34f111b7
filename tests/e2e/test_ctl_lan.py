"""vx417ctl list and identify against simulated interfaces on the LAN, and
against a peer of the test's own that answers with hostile and malformed
datagrams: what is listed, in text and JSON, each interface once, the
time-out, the exit codes, and the beep."""
import os
import socket
import subprocess
import sys
import unittest

from ctl import ctl, ctl_log_text
from devsim import DevSim
from vxe2e import Home, wait_for

# A peer in the LAN namespace on the wildcard address, UDP port 777: it
# answers each discovery request with the datagrams given as hex on its
# command line, in that order, and ends when its standard input closes (or
# after a minute at the latest).
PEER = r"""
import select, socket, sys, time
answers = [bytes.fromhex(a) for a in sys.argv[1:]]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 777))
print("ready", flush=True)
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    readable, _, _ = select.select([s, sys.stdin], [], [], 0.5)
    if sys.stdin in readable:
        break
    if s in readable:
        data, sender = s.recvfrom(512)
        if data == bytes.fromhex("53040453"):
            for a in answers:
                s.sendto(a, sender)
"""


def answer(prefix, number, command=0x04, range_=0, check=b"\xab\xcd", kind=0x4D, extra=b""):
    """A serial-number answer: type, length, command, prefix, range, the
    number (big-endian), its check value (and `extra`), the checksum."""
    body = bytes([kind, 0, command, prefix, range_]) + number.to_bytes(4, "big") + check + extra
    frame = bytearray(body + b"\0")
    frame[1] = len(frame)
    chk = 0
    for b in frame[:-1]:
        chk ^= b
    frame[-1] = chk
    return bytes(frame)


def entry(prefix, number, address):
    digits = "%06d" % number
    return "VX%X %s %s : %s" % (prefix, digits[:3], digits[-3:], address)


class Peer:
    def __init__(self, answers):
        ns = os.environ["VX_NETNS_LAN"]
        self.proc = subprocess.Popen(["ip", "netns", "exec", ns, sys.executable, "-c", PEER] +
                                     [a.hex() for a in answers],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if line.strip() != b"ready":
            self.close()
            raise AssertionError("the LAN peer did not start: %r" % line)

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class CtlLanTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def expected_interfaces(self, sim):
        """(prefix, number, address) of each simulated interface, from its
        own serial number ("PP-NNNNNN-CCCC") and LAN address."""
        interfaces = sim.control("interfaces")
        found = []
        for i in range(1, int(interfaces["count"]) + 1):
            prefix, number, _ = interfaces["serial.%d" % i].split("-")
            found.append((int(prefix), int(number), interfaces["lan.%d" % i]))
        return found

    def test_list_text_and_json_name_each_interface_once(self):
        with DevSim(usb=False, lan=3) as sim:
            interfaces = self.expected_interfaces(sim)
            self.assertEqual(3, len(interfaces))
            self.assertEqual(sorted(sim.lan_addresses), sorted(a for _, _, a in interfaces))

            run = ctl(self.home, "list")
            self.assertEqual(0, run.code, run.explain())
            # Both passes reached every interface, and each answered both:
            # still one line each.
            for i in (1, 2, 3):
                self.assertEqual(2, sim.counter("cmd.53:04", i), run.explain())
            self.assertEqual(sorted(entry(*i) for i in interfaces), sorted(run.out.splitlines()), run.explain())
            self.assertEqual("", run.err, run.explain())

            run = ctl(self.home, "list", "--json")
            self.assertEqual(0, run.code, run.explain())
            listed = run.json()
            self.assertIsInstance(listed, list, run.explain())
            got = sorted((i["prefix"], i["number"], i["address"]) for i in listed)
            self.assertEqual(sorted(interfaces), got, run.explain())
            for item in listed:
                self.assertEqual(entry(item["prefix"], item["number"], item["address"]), item["entry"])
                self.assertEqual(item["entry"].split(" : ")[0], item["serial"])
                self.assertEqual({"serial", "prefix", "number", "address", "entry"}, set(item))

    def test_timeout_ends_the_run_before_the_second_pass(self):
        with DevSim(usb=False, lan=3) as sim:
            run = ctl(self.home, "list", "--timeout", "200", timeout=60)
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual(3, len(run.out.splitlines()), run.explain())
            self.assertIn("interfaces listed in 200 ms", ctl_log_text(self.home), run.explain())
            # The second pass is half a second after the first: a run of
            # 200 ms has ended before it.
            for i in (1, 2, 3):
                self.assertEqual(1, sim.counter("cmd.53:04", i), run.explain())

    def test_no_answer_is_exit_3_with_an_empty_array(self):
        run = ctl(self.home, "list", "--timeout", "300")
        self.assertEqual(3, run.code, run.explain())
        self.assertEqual("", run.out, run.explain())
        self.assertIn("No VX-417wifi interface answered within 300 ms", run.err, run.explain())
        run = ctl(self.home, "list", "--timeout", "300", "--json")
        self.assertEqual(3, run.code, run.explain())
        self.assertEqual([], run.json(), run.explain())

    def test_a_taken_discovery_port_is_busy(self):
        # As the utility's window holds it while it runs.
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", 2777))
        with DevSim(usb=False, lan=1) as sim:
            run = ctl(self.home, "list", "--timeout", "300")
            self.assertEqual(4, run.code, run.explain())
            self.assertEqual("", run.out, run.explain())
            self.assertIn("The discovery port 2777 is in use", run.err, run.explain())
            self.assertIn("(E): Failed to create socket.", ctl_log_text(self.home), run.explain())
            self.assertEqual(0, sim.counter("cmd.53:04"), run.explain())

    def test_bad_timeouts_are_usage_errors(self):
        for value in ("99", "60001", "abc", "", "-5"):
            with self.subTest(value=value):
                run = ctl(self.home, "list", "--timeout=" + value)
                self.assertEqual(2, run.code, run.explain())
                self.assertEqual("", run.out, run.explain())

    def test_hostile_and_malformed_answers_are_never_printed(self):
        hostile = b"\x1b]0;owned\x07\x1b[2J\n\x9b31m\r"
        good = [
            # Escape sequences, C1 and line ends in the bytes that the entry
            # does not show: the check value, a tail, the frame type.
            answer(1, 111111, check=b"\x1b\x9b", extra=hostile),
            answer(0x1B, 222222, kind=0x9B),
            answer(0x0A, 42),
            # The same interface again: one entry.
            answer(0x0A, 42, check=b"\x1b\n"),
        ]
        bad_checksum = bytearray(answer(3, 333333, extra=hostile))
        bad_checksum[-1] ^= 0x40
        length_past = bytearray(answer(4, 444444))
        length_past[1] = 200
        malformed = [
            bytes(bad_checksum),
            answer(5, 555555, command=0x05, extra=hostile),
            answer(6, 666666, range_=1),
            bytes(length_past),
            answer(7, 777777)[:6],
            b"",
        ]
        with Peer(malformed + good) as peer:
            address = os.environ["VX_LAN_ADDRESSES"].split()[0]
            expected = sorted([entry(1, 111111, address), entry(0x1B, 222222, address), entry(0x0A, 42, address)])
            run = ctl(self.home, "list", "--timeout", "1000")
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual(sorted(run.out.splitlines()), expected, run.explain())
            for raw in (b"\x1b", b"\x9b", b"\xc2\x9b", b"\r", b"\x07"):
                self.assertNotIn(raw, run.out_bytes, run.explain())
                self.assertNotIn(raw, run.err_bytes, run.explain())
            log = ctl_log_text(self.home)
            for rejection in ("Checksum failed", "Invalid response", "Malformed response", "Socket rcv error."):
                self.assertIn("(E): " + rejection, log, run.explain())
            self.assertNotIn("\x1b", log)

            run = ctl(self.home, "list", "--timeout", "1000", "--json")
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual(expected, sorted(i["entry"] for i in run.json()), run.explain())
            self.assertNotIn(b"\x1b", run.out_bytes, run.explain())

    def test_identify_beeps_the_interface_at_the_address(self):
        with DevSim(usb=False, lan=3) as sim:
            second = sim.lan_addresses[1]
            run = ctl(self.home, "identify", second)
            self.assertEqual(0, run.code, run.explain())
            self.assertEqual("", run.out, run.explain())
            wait_for(lambda: sim.counter("beeps", 2) == 1, what="a beep of the second interface")
            self.assertEqual([0, 0], [sim.counter("beeps", i) for i in (1, 3)])

            for address in ("10.77.0", "10.77.0.300", "1.2.3.4.5", "localhost", "10.77.0.11 ", "",
                            "\x1b[2J10.77.0.11"):
                with self.subTest(address=address):
                    run = ctl(self.home, "identify", address)
                    self.assertEqual(2, run.code, run.explain())
                    self.assertNotIn(b"\x1b", run.err_bytes, run.explain())
            self.assertEqual([0, 1, 0], [sim.counter("beeps", i) for i in (1, 2, 3)])

            # An address where nothing listens: no interface found.
            silent = os.environ["VX_LAN_ADDRESSES"].split()[3]
            run = ctl(self.home, "identify", silent)
            self.assertEqual(3, run.code, run.explain())
            self.assertIn("Failed to send identify command", run.err, run.explain())

            # An interface that answers with an error.
            sim.control("fault if=1 error channel=0x53 cmd=0x16 number=4")
            run = ctl(self.home, "identify", sim.lan_addresses[0])
            self.assertEqual(5, run.code, run.explain())
            self.assertIn("Failed to send identify command", run.err, run.explain())


if __name__ == "__main__":
    unittest.main(verbosity=2)
