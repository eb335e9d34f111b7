"""The real program against a service that sends too much, or pages that
ask for addresses outside the program."""
import ctypes
import os
import socket
import threading

from devsim import DevSim
from listener import Listener
from servicesim import ServiceSim
from vxe2e import UtilityTestCase, Utility, wait_for

from test_update_check import UP_TO_DATE, close_result, manual_check

PAGE_TOO_LARGE = "The server sent a page larger than 256 KiB."
PAGE_TOO_COMPLEX = "The server sent a page too complex to show."
ANSWER_TOO_LARGE = "Failed to connect to server: The server's answer is larger than 16 MiB"
TOO_MANY_COMMANDS = "The server sent more than 10000 commands in one answer."


class OpenWatch:
    """Opens and reads of one file, through inotify."""
    IN_ACCESS, IN_OPEN, IN_NONBLOCK = 0x1, 0x20, 0x800

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, path.encode(), self.IN_OPEN | self.IN_ACCESS) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def events(self):
        """Bytes of the events since the last call (0: none)."""
        total = 0
        while True:
            try:
                total += len(os.read(self.fd, 4096))
            except BlockingIOError:
                return total

    def close(self):
        os.close(self.fd)


class ServiceSizesTest(UtilityTestCase):
    def start_with(self, sim, svc):
        self.home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
        self.home.skip_weekly_check()
        # The main window shown: the interface is read every second.
        run = Utility(self.home, (), sim.utility_env(self.home.env()))
        self.runs.append(run)
        run.wait_log("(M): Icon installed.")
        return run

    def check(self, run, expected):
        text, dialog = manual_check(run)
        self.assertTrue(text.startswith(expected), "%r, not %r" % (text, expected))
        close_result(run, dialog, "OK")
        return text

    def test_outsized_answers_fail_with_their_reason(self):
        # Each fails with a text that names the bound it met, the next check
        # works, and the log stays a log: every line short, nothing of the
        # outsized texts in it beyond one cut line.
        with DevSim(usb=True) as sim, ServiceSim(script="check") as svc:
            run = self.start_with(sim, svc)
            for name, kind, keys, expected in (
                    ("a 10 MB result page", "page", dict(where="update", size=10 * 1000000, after=1), PAGE_TOO_LARGE),
                    ("a 1 MB progress page", "page", dict(size=1000000), PAGE_TOO_LARGE),
                    ("tables nested 7 deep", "page", dict(where="update", html="<table><tr><td>", size=105, after=1),
                     PAGE_TOO_COMPLEX),
                    ("a 256 KiB page of nested tables", "page",
                     dict(where="update", html="<table><tr><td>", size=256 * 1024, after=1), PAGE_TOO_COMPLEX),
                    ("a 50 MB error text", "error", dict(size=50 * 1000000), ANSWER_TOO_LARGE),
                    ("a 200 MB body", "garbage", dict(size=200 * 1000000), ANSWER_TOO_LARGE),
                    ("10 000 000 empty commands", "commands", dict(n=10000000), ANSWER_TOO_LARGE),
                    ("8 000 000 empty commands", "commands", dict(n=8000000), TOO_MANY_COMMANDS)):
                with self.subTest(case=name):
                    svc.fault(kind, **keys)
                    print("%s: %s" % (name, self.check(run, expected)))
                    self.check(run, UP_TO_DATE)

            # A long error text under the answer's bound reaches the user cut
            # to 2 KiB and an ellipsis (the log's line of the page says how
            # long the page's text was).
            svc.fault("error", text="Wartung ", size=3 * 1000000)
            text = self.check(run, "Wartung Wartung")
            self.assertTrue(text.endswith(" [... 2051 bytes]"), text[-40:])
            log = run.log_text()
            self.assertTrue(all(len(line) < 1200 for line in log.splitlines()),
                            max(log.splitlines(), key=len)[:200])
            self.assertIn(" [... 3000000 bytes]", log)
            self.assertLess(len(log), 64 * 1024)
            self.assertEqual(0, run.stop())

    def test_pages_open_nothing_outside_the_program(self):
        # Progress pages and the result page ask for an image on a local
        # listener, a file by address and by path: nothing connects, the
        # file is never opened, and the check ends as usual.
        listener = Listener()
        secret = os.path.join(self.home.path, "secret.png")
        with open(secret, "w") as f:
            f.write("not an image")
        watch = OpenWatch(secret)
        try:
            with DevSim(usb=True) as sim, ServiceSim(script="rounds") as svc:
                svc.control("set rounds=5")
                run = self.start_with(sim, svc)
                outside = ("<img src='http://127.0.0.1:%d/x.png'><img src='file://%s'>"
                           "<body background='%s'>" % (listener.port, secret, secret))
                svc.fault("page", html="<p>Working</p>" + outside, count=5)
                self.check(run, UP_TO_DATE)
                svc.script("check")
                svc.fault("page", where="update", html="<p>Offer</p>" + outside, after=1)
                self.check(run, "Offer")
                self.assertEqual(0, listener.count)
                self.assertEqual(0, watch.events())
                self.assertIn("(M): Page address refused: http://127.0.0.1:%d/x.png" % listener.port, run.log_text())
                self.assertEqual(0, run.stop())
        finally:
            watch.close()
            listener.close()


if __name__ == "__main__":
    import unittest
    unittest.main()
