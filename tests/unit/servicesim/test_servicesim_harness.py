"""tests/support/servicesim.py, the harness Python black-box tests use: it
starts the simulator, trusts its certificate, reads its control channel and
request log, and leaves nothing behind. Loopback only."""
import os
import ssl
import unittest

from servicesim import ServiceSim, ServiceSimError, request_bytes


class HarnessTest(unittest.TestCase):
    def test_a_conversation_through_the_harness_and_its_clean_up(self):
        sim = ServiceSim(script="firmware", cookies=["s=1; Path=/upgrades"])
        with sim:
            self.assertEqual("localhost:%d" % sim.port, sim.host_port)
            conn = sim.connection()
            status, headers, body = sim.post(request_bytes("EFWUpdate"), connection=conn)
            self.assertEqual(200, status)
            self.assertIn(("Set-Cookie", "s=1; Path=/upgrades"), headers)
            status, headers, body = sim.post(request_bytes("EResponses"), connection=conn,
                                             cookie="s=1; Path=/upgrades")
            status, headers, body = sim.post(request_bytes("EResponses"), connection=conn,
                                             cookie="s=1; Path=/upgrades")
            self.assertIn(("fn", "image.bin"), headers)
            self.assertEqual(sim.file("image.bin"), body)
            self.assertEqual(b"VXFW", body[:4])
            conn.close()

            log = sim.requests()
            self.assertEqual(["EFWUpdate", "EResponses", "EResponses"], [r["type"] for r in log])
            self.assertEqual(["none", "returned", "returned"], [r["cookie"] for r in log])
            self.assertEqual({"1"}, {r["connection"] for r in log})
            first = sim.request(1)
            self.assertEqual(request_bytes("EFWUpdate"), first["call"])
            self.assertIn(("User-Agent", "VX417 WiFi"), first["headers"])
            self.assertEqual(1, sim.counter("handshakes"))
            self.assertEqual(2, sim.counter("cookie-returned"))

            sim.fault("status", code=500)
            self.assertEqual(500, sim.post(request_bytes("EUpdate"))[0])
            with self.assertRaises(ServiceSimError):
                sim.fault("no-such-fault")
            directory, proc = sim.dir, sim.proc
        self.assertIsNotNone(proc.poll(), "the simulator has ended")
        self.assertFalse(os.path.exists(directory))

    def test_the_certificate_is_needed(self):
        with ServiceSim() as sim:
            conn = sim.connection()
            conn.close()
            import http.client
            untrusted = http.client.HTTPSConnection("localhost", sim.port, timeout=30,
                                                    context=ssl.create_default_context())
            with self.assertRaises(ssl.SSLCertVerificationError):
                untrusted.request("POST", "/upgrades/rpwifi", body=b"")
            untrusted.close()
            self.assertEqual(0, sim.counter("handshakes"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
