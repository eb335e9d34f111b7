"""The service simulator (vx417-servicesim) for black-box tests of the utility.

    with ServiceSim(script="firmware") as svc:
        home.write_settings(ServiceHost=svc.host_port, ServiceCertificate=svc.cert_file)
        ...
        wait_for(lambda: svc.counter("conversations-ended") == 1)
        first = svc.request(1)          # dict: type, decoded, call (hex), headers ...

The simulator runs in a temporary directory of its own (control socket,
certificate, port file, its log), listens on 127.0.0.1 on a free port and
writes its certificate there; start() returns once the control channel
answers, stop() (or leaving the with block) ends it and removes the
directory, also when the test failed. Run inside scripts/netns when the
utility under test must reach it: loopback is per namespace.

The executable is $VX_SERVICESIM, else vx417-servicesim beside the utility's
build ($VX_UTILITY). post() is a small HTTPS client of its own that speaks
like the utility (multipart part "call", the certificate as the only extra
trust), for tests of the simulator and for checks beside the utility.
"""
import http.client
import os
import ssl

from simproc import SimError, SimProcess, executable, quote


class ServiceSimError(SimError):
    pass


# The request types of the conversation envelope.
REQUEST_TYPES = {"EUpdate": 0, "EResponses": 1, "ERegister": 2, "EGetRegData": 3,
                 "EFWUpdate": 4, "EFWWritten": 5, "EPackWritten": 6, "EFileWritten": 7}


def request_bytes(type_name):
    """A serialized request that carries only its type (field 1, varint)."""
    return bytes([0x08, REQUEST_TYPES[type_name]])


class ServiceSim(SimProcess):
    name = "vx417-servicesim"
    error = ServiceSimError

    def __init__(self, script=None, host_name=None, cookies=(), port=0, verbose=False, args=()):
        SimProcess.__init__(self, "vxsvcsim-", "servicesim.log")
        self.cert_file = os.path.join(self.dir, "service.pem")
        self.port_file = os.path.join(self.dir, "port")
        self.host_name = host_name or "localhost"
        self.port = None
        cmd = [executable("VX_SERVICESIM", "servicesim", "vx417-servicesim"), "--control", self.control_socket,
               "--cert", self.cert_file,
               "--port-file", self.port_file, "--port", str(port)]
        if script:
            cmd += ["--script", script]
        if host_name:
            cmd += ["--host-name", host_name]
        for cookie in cookies:
            cmd += ["--cookie", cookie]
        if verbose:
            cmd.append("--verbose")
        cmd += list(args)
        self.cmd = cmd

    def ready(self):
        self.port = int(self.control("status", timeout=1.0)["port"])

    @property
    def host_port(self):
        """The utility's ServiceHost setting for this simulator."""
        return "%s:%d" % (self.host_name, self.port)

    @property
    def url(self):
        return "https://%s/upgrades/rpwifi" % self.host_port

    # ------------------------------------------------------------ control

    def script(self, name):
        return self.control("script name=%s" % quote(name))

    def fault(self, kind, **keys):
        """fault("error", text="down"), fault("status", code=500), fault("clear")."""
        line = "fault " + kind
        for key, value in keys.items():
            line += " %s=%s" % (key, quote(str(value)))
        return self.control(line)

    def counter(self, name):
        return int(self.control("counters").get(name, "0"))

    def requests(self):
        """The request log in short: one dict per request, in order."""
        values = self.control("requests")
        out = []
        for i in range(1, int(values["count"]) + 1):
            out.append({key: values.get("%s.%d" % (key, i), "")
                        for key in ("type", "status", "answer", "connection", "cookie")})
        return out

    def request(self, n=-1):
        """One request in full: its fields, `headers` as a list of (name, value)
        and `call` as bytes."""
        values = self.control("request n=%d" % n)
        headers = []
        for i in range(1, int(values.get("headers", "0")) + 1):
            name, _, value = values["header.%d" % i].partition(": ")
            headers.append((name, value))
        values["headers"] = headers
        values["call"] = bytes.fromhex(values.get("call", ""))
        return values

    def file(self, name):
        """The bytes the firmware conversation sends as `name`."""
        return bytes.fromhex(self.control("file name=%s" % quote(name))["data"])

    # ------------------------------------------------------------ a client

    def context(self):
        """A TLS context that trusts this simulator's certificate only."""
        return ssl.create_default_context(cafile=self.cert_file)

    def connection(self, host=None):
        return http.client.HTTPSConnection(host or "localhost", self.port, context=self.context(),
                                           timeout=60)

    def post(self, call, connection=None, cookie=None, part="call"):
        """Posts `call` (bytes) as the utility does; (status, headers, body),
        headers as a list of (name, value) in the order they came."""
        own = connection is None
        conn = connection or self.connection()
        boundary = "vxsvcsimboundary7d2f"
        body = (("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n"
                 "Content-Type: application/octet-stream\r\n\r\n" % (boundary, part)).encode()
                + call + ("\r\n--%s--\r\n" % boundary).encode())
        headers = {"Content-Type": "multipart/form-data; boundary=" + boundary,
                   "User-Agent": "VX417 WiFi"}
        if cookie is not None:
            headers["Cookie"] = cookie
        try:
            conn.request("POST", "/upgrades/rpwifi", body=body, headers=headers)
            response = conn.getresponse()
            return response.status, response.getheaders(), response.read()
        finally:
            if own:
                conn.close()

