// vx417-servicesim: the online service simulator. See sim/servicesim/README.md.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/servicesim/CServiceSim.h"

namespace {

// Reads the command line into one TServiceOptions, then hands it to a single CServiceSim, whose
// Start must succeed before Run is called. The exit status tells the outcomes apart: 2 for a bad
// command line, 1 when Start fails, 0 after Run returns or for --help. The usage text goes to
// stdout when asked for and to stderr after a mistake.
const char ms_usage[] =
    "Usage: vx417-servicesim --control PATH --cert PATH [OPTIONS]\n"
    "\n"
    "Stands in for the online update service: HTTPS on a loopback address, endpoint\n"
    "/upgrades/rpwifi, scripted conversations. Behaviour: sim/servicesim/README.md.\n"
    "\n"
    "  --control PATH       control socket (Unix stream, one request per line); required\n"
    "  --cert PATH          where to write the certificate made at start-up (PEM); required\n"
    "  --address ADDR       loopback address to listen on (default 127.0.0.1)\n"
    "  --port N             TCP port (default 0: any free one)\n"
    "  --port-file PATH     write the port there once listening\n"
    "  --host-name NAME     the certificate's host name (default localhost)\n"
    "  --script NAME        check, firmware, register or all (default all)\n"
    "  --cookie VALUE       a Set-Cookie value for the first answer (repeatable:\n"
    "                       one Set-Cookie line each; default a random session cookie)\n"
    "  --keep-alive-s N     how long an idle connection stays open (default 60)\n"
    "  --verbose            log every request on stderr\n"
    "  --help               show this text\n"
    "\n"
    "Control requests, each answered by one line \"OK key=value ...\" or \"ERR text\":\n"
    "  status | script name=NAME | set KEY=VALUE ... | fault KIND [KEY=VALUE ...]\n"
    "  fault clear | counters | reset-counters | requests | request n=K | file name=N | quit\n";

} // namespace

int main(int argc, char** argv)
{
    servicesim::TServiceOptions options;
    // Keep these in the same order as the rows of longOptions: the bad-value message below uses
    // opt - OControl as a row index. OPort is 1003, so it picks row 3, "port"; an option added to
    // only one list would shift the names.
    enum { OControl = 1000, OCert, OAddress, OPort, OPortFile, OHostName, OScript, OCookie, OKeepAlive, OVerbose,
           OHelp };
    static const option longOptions[] = {
        {"control", required_argument, nullptr, OControl},     {"cert", required_argument, nullptr, OCert},
        {"address", required_argument, nullptr, OAddress},     {"port", required_argument, nullptr, OPort},
        {"port-file", required_argument, nullptr, OPortFile},  {"host-name", required_argument, nullptr, OHostName},
        {"script", required_argument, nullptr, OScript},       {"cookie", required_argument, nullptr, OCookie},
        {"keep-alive-s", required_argument, nullptr, OKeepAlive}, {"verbose", no_argument, nullptr, OVerbose},
        {"help", no_argument, nullptr, OHelp},                 {nullptr, 0, nullptr, 0},
    };
    // Accepts a whole decimal number from 0 to maximum; on failure out keeps its old value, so the
    // default stays.
    auto number = [](const char* text, long maximum, int& out) {
        char* end = nullptr;
        const long v = std::strtol(text, &end, 10);
        // Empty text needs its own test, because strtol then leaves end at the terminator, just as
        // after a full match. "80x" fails on the leftover x, and a number too big for long is
        // clamped to LONG_MAX, which is above either maximum used here.
        if (*text == '\0' || *end != '\0' || v < 0 || v > maximum)
            return false;
        out = static_cast<int>(v);
        return true;
    };
    int opt;
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        bool ok = true;
        switch (opt) {
        case OControl: options.control = optarg; break;
        case OCert: options.certFile = optarg; break;
        case OAddress: options.address = optarg; break;
        case OPort: ok = number(optarg, 65535, options.port); break;
        case OPortFile: options.portFile = optarg; break;
        case OHostName: options.hostName = optarg; ok = !options.hostName.empty(); break;
        case OScript: options.script = optarg; break;
        // Repeats add up in the order given; for the other options that take a value, the last one
        // wins.
        case OCookie: options.cookies.push_back(optarg); break;
        case OKeepAlive: ok = number(optarg, 86400, options.keepAliveSeconds); break;
        case OVerbose: options.verbose = true; break;
        case OHelp: std::fputs(ms_usage, stdout); return 0;
        // getopt_long returns '?' for an unknown option or a missing argument, which lands here.
        default: std::fputs(ms_usage, stderr); return 2;
        }
        // Only options with a required argument can clear ok, so optarg is not null in the
        // message.
        if (!ok) {
            std::fprintf(stderr, "vx417-servicesim: bad value for --%s: %s\n", longOptions[opt - OControl].name,
                         optarg);
            return 2;
        }
    }
    // Leftover words are refused, and an explicit empty path counts as a missing one.
    if (optind < argc || options.control.empty() || options.certFile.empty()) {
        std::fputs(ms_usage, stderr);
        return 2;
    }

    servicesim::CServiceSim sim(options);
    std::string error;
    if (!sim.Start(error)) {
        std::fprintf(stderr, "vx417-servicesim: %s\n", error.c_str());
        return 1;
    }
    sim.Run();
    return 0;
}
