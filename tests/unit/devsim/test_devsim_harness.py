"""tests/support/devsim.py, the harness Python black-box tests use: it starts
the simulator in the LAN namespace, reads its control channel (quoting
included) and leaves nothing behind. Runs inside scripts/netns."""
import os
import socket
import unittest

from devsim import DevSim, DevSimError, quote

DISCOVERY = bytes([0x53, 0x04, 0x04, 0x53])


@unittest.skipUnless(os.environ.get("VX_NETNS_LAN"), "needs scripts/netns")
class HarnessTest(unittest.TestCase):
    def test_lan_and_usb_interfaces_answer_and_the_harness_cleans_up(self):
        sim = DevSim(lan=2)
        with sim:
            computer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            computer.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            computer.bind(("0.0.0.0", 2777))
            computer.settimeout(10)
            computer.sendto(DISCOVERY, ("255.255.255.255", 777))
            senders = {computer.recvfrom(512)[1] for _ in range(2)}
            computer.close()
            self.assertEqual({(a, 777) for a in sim.lan_addresses}, senders)

            usb = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            usb.settimeout(10)
            usb.connect(sim.usb_socket)
            usb.send(b"VXH1E")
            hello = usb.recv(1024)
            usb.close()
            self.assertEqual(b"VXH1", hello[:4])
            serial = hello[10:].split(b"\0")[2].decode()
            self.assertEqual(sim.status()["serial"], serial)
            self.assertNotEqual(serial, sim.status(2)["serial"])

            env = sim.utility_env({})
            self.assertEqual(sim.usb_socket, env["VX_HIDSHIM_SOCKET"])
            directory, proc = sim.dir, sim.proc
        self.assertIsNotNone(proc.poll(), "the simulator has ended")
        self.assertFalse(os.path.exists(directory))

    def test_values_with_blanks_and_quotes_survive_the_control_channel(self):
        with DevSim() as sim:
            name = 'Bob\'s "Cafe" \\ 2'
            sim.control("set ssid=" + quote(name))
            self.assertEqual(name, sim.status()["ssid"])
            sim.control("put-file path=" + quote("dir one/a b.bin") + " data=00ff41")
            self.assertEqual(b"\x00\xffA", sim.file("dir one/a b.bin"))
            with self.assertRaises(DevSimError):
                sim.control("set fw=not-a-version")


if __name__ == "__main__":
    unittest.main(verbosity=2)
