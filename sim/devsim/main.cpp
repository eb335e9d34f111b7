// vx417-devsim: the interface simulator. See sim/README.md for its behaviour.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "sim/devsim/CSimulator.h"

namespace {

// Goes to stdout with exit status 0 for --help, and to stderr with status 2 for an unusable
// command line. The defaults named in it are plain text, so a default changed in the code has to
// be changed here as well.
const char ms_usage[] =
    "Usage: vx417-devsim --control PATH [OPTIONS]\n"
    "\n"
    "Simulates VX-417wifi interfaces on USB (behind the hidapi shim) and on the\n"
    "LAN (UDP port 777) for tests and the demo. Behaviour: sim/README.md.\n"
    "\n"
    "  --control PATH       control socket (Unix stream, one request per line); required\n"
    "  --usb PATH           put interface 1 on USB: listen for the hidapi shim on PATH\n"
    "                       (default: $VX_HIDSHIM_SOCKET when it is set)\n"
    "  --no-usb             no USB, even when VX_HIDSHIM_SOCKET is set\n"
    "  --lan ADDR[,ADDR]    put interfaces on the LAN: UDP port 777 on each address,\n"
    "                       the i-th address for interface i (repeatable); run the\n"
    "                       simulator inside the LAN namespace (ip netns exec)\n"
    "  --interfaces N       number of interfaces (default: one per LAN address, at least 1)\n"
    "  --card-dir DIR       memory cards as directories DIR/1, DIR/2, ... (default: in memory)\n"
    "  --link-us N          USB pace: one 64-byte report per N microseconds each way\n"
    "                       (default 1000, a full-speed interrupt endpoint; 0: unpaced)\n"
    "  --restart-ms N       time an interface stays off USB when it restarts (default 2000)\n"
    "  --join-ms N          time a WiFi join takes (default 2000)\n"
    "  --scan-ms N          time a WiFi scan takes (default 1500)\n"
    "  --serial SN          serial number of interface 1, PP-NNNNNN-CCCC (decimal,\n"
    "                       decimal, hexadecimal); the others count up from it\n"
    "  --unplugged          start with USB unplugged\n"
    "  --damaged            start interface 1 with damaged firmware, in its bootloader\n"
    "  --verbose            log every frame on stderr\n"
    "  --help               show this text\n"
    "\n"
    "Control requests, each answered by one line \"OK key=value ...\" or \"ERR text\";\n"
    "add if=N to address interface N (default 1):\n"
    "  status | set KEY=VALUE ... | plug | unplug | restart [off-ms=N] [into=app|upload]\n"
    "  fault KIND [KEY=VALUE ...] | fault clear | counters | reset-counters | seen\n"
    "  wifi-written | files | file path=P | put-file path=P data=HEX | card-clear\n"
    "  image [data=1] | scan-clear | scan-add ssid=S ... | ping-clear | ping-target ip=A ...\n"
    "  interfaces | quit\n";

// Writes `out` only on success. The bound must fit in unsigned, or the cast would drop high bits;
// the largest one used here is 3600000, an hour in milliseconds.
bool ParseNumberOption(const char* text, unsigned long long maximum, unsigned& out)
{
    unsigned long long v = 0;
    if (!devsim::ParseUnsigned(text, maximum, v))
        return false;
    out = static_cast<unsigned>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    devsim::TSimulatorOptions options;
    // Read before the options, so that --usb replaces this path and --no-usb clears it. Between
    // those two the last one wins: --no-usb --usb P ends with P.
    if (const char* shim = std::getenv("VX_HIDSHIM_SOCKET"))
        options.usb = shim;

    // The values start at 1000, clear of '?', which getopt_long() returns for an unknown option or
    // a missing argument. Their order must match longOptions, because the error message finds the
    // name by opt - OControl: OLinkUs is 1006, and entry 6 is link-us.
    enum { OControl = 1000, OUsb, ONoUsb, OLan, OInterfaces, OCardDir, OLinkUs, ORestartMs, OJoinMs, OScanMs,
           OSerial, OUnplugged, ODamaged, OVerbose, OHelp };
    static const option longOptions[] = {
        {"control", required_argument, nullptr, OControl},   {"usb", required_argument, nullptr, OUsb},
        {"no-usb", no_argument, nullptr, ONoUsb},            {"lan", required_argument, nullptr, OLan},
        {"interfaces", required_argument, nullptr, OInterfaces}, {"card-dir", required_argument, nullptr, OCardDir},
        {"link-us", required_argument, nullptr, OLinkUs},    {"restart-ms", required_argument, nullptr, ORestartMs},
        {"join-ms", required_argument, nullptr, OJoinMs},    {"scan-ms", required_argument, nullptr, OScanMs},
        {"serial", required_argument, nullptr, OSerial},     {"unplugged", no_argument, nullptr, OUnplugged},
        {"damaged", no_argument, nullptr, ODamaged},         {"verbose", no_argument, nullptr, OVerbose},
        {"help", no_argument, nullptr, OHelp},               {nullptr, 0, nullptr, 0},
    };

    int opt;
    unsigned n = 0;
    // The empty short-option string leaves long options only. They take effect in the order read,
    // so a later one overrides an earlier one, except --lan, which appends.
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        bool ok = true;
        switch (opt) {
        case OControl: options.control = optarg; break;
        case OUsb: options.usb = optarg; break;
        case ONoUsb: options.usb.clear(); break;
        case OLan: {
            std::stringstream list(optarg);
            std::string item;
            while (ok && std::getline(list, item, ',')) {
                uint32_t address = 0;
                ok = devsim::ParseIPv4(item, address) && address != 0;
                options.lan.push_back(address);
            }
            break;
        }
        case OInterfaces:
            // Accepts 1 to 64. The value is stored even when the check fails, which has no effect
            // because the exit below comes first.
            ok = ParseNumberOption(optarg, 64, n) && n > 0;
            options.interfaces = static_cast<int>(n);
            break;
        case OCardDir: options.cardDir = optarg; break;
        // A 0 is accepted here and for the three times below, unlike for --interfaces.
        case OLinkUs: ok = ParseNumberOption(optarg, 1000000, options.linkUs); break;
        case ORestartMs: ok = ParseNumberOption(optarg, 3600000, options.restartMs); break;
        case OJoinMs: ok = ParseNumberOption(optarg, 3600000, options.joinMs); break;
        case OScanMs: ok = ParseNumberOption(optarg, 3600000, options.scanMs); break;
        case OSerial: options.serial = optarg; break;
        case OUnplugged: options.unplugged = true; break;
        case ODamaged: options.damaged = true; break;
        case OVerbose: options.verbose = true; break;
        // Acts as soon as it is met: options after it are not read, while a bad value before it
        // has already ended the program.
        case OHelp: std::fputs(ms_usage, stdout); return 0;
        default: std::fputs(ms_usage, stderr); return 2;
        }
        if (!ok) {
            // optarg is set here, because only options with a required argument can make `ok`
            // false.
            std::fprintf(stderr, "vx417-devsim: bad value for --%s: %s\n", longOptions[opt - OControl].name, optarg);
            return 2;
        }
    }
    // getopt_long() moves arguments that are not options to the end, so this finds them wherever
    // they stood. An empty --control value counts as a missing one.
    if (optind < argc || options.control.empty()) {
        std::fputs(ms_usage, stderr);
        return 2;
    }

    devsim::CSimulator simulator(options);
    std::string error;
    // Status 1 means a start that failed, 2 a bad command line, so a calling script can tell them
    // apart.
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "vx417-devsim: %s\n", error.c_str());
        return 1;
    }
    simulator.Run();
    return 0;
}
