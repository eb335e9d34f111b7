// The relay's own cost per round: a conversation of N rounds with the service
// simulator over HTTPS on 127.0.0.1 (script "rounds": one serial-number
// request 53:04 relayed per round), through the program's job base and its
// USB link to the interface simulator (hidapi shim, CHIDPort,
// REV3Interface).
//
// Figures per job object: TLS handshakes (the simulator's counter), and the
// time per round beyond the device's own time. The device's own time is the
// same exchange (writeChannel 53:04, readChannelResponse) timed alone on the
// same port against the same simulator, averaged over N; the overhead is
//   (conversation time - N x device time) / N,
// where the conversation time covers all N + 1 posts (the first with its
// handshake, the last answer without commands). It runs twice: at the
// simulator's USB pace, and unpaced. At the pace, part of the time between
// two commands falls inside the link's report interval that the device time
// alone includes, so that figure is the lower one; the unpaced run's is the
// one to hold against the goal.
//
//   rpc_rounds_bench [--rounds N] [--jobs J] [--benchmark_filter=REGEX]
// Only loopback and Unix sockets are used; nothing is sent over UDP.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "norvcode/CHIDPort.h"
#include "norvcode/CRPCFuture.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/CBuffer.h"
#include "plkutil/Exception.h"
#include "tests/support/ServiceSim.h"

namespace {

using Clock = std::chrono::steady_clock;
using norvcoderpc::pbRequest;
using norvcoderpc::pbResponse;
using vxtest::DevSim;
using vxtest::ServiceSim;

class RoundsJob : public norvcode::CRPCFuture {
public:
    RoundsJob(std::string url, std::string certificate) : m_url(std::move(url)), m_certificate(std::move(certificate))
    {
    }
    std::string server() override { return m_url; }
    std::string userAgent() override { return "VX-417wifi Config Utility bench"; }
    std::string appVersion() override { return "2203.1"; }
    std::string appLanguage() override { return "en_GB"; }
    wxString trustedCertificates() override { return wxString::FromUTF8(m_certificate); }
    bool Exec() override { return true; }

private:
    std::string m_url;
    std::string m_certificate;
};

class DiscardLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The device's own time for 53:04: the relay's device calls, alone.
double DeviceMs(norvcode::REV3Interface& device, int rounds)
{
    auto once = [&device]() {
        plkutil::CBuffer bytes;
        const char code = 0x04;
        bytes.copyData(&code, 1);
        device.writeChannel(norvcode::REV3Interface::EChannelMain, bytes);
        device.readChannelResponse(norvcode::REV3Interface::EChannelMain);
    };
    for (int i = 0; i < 10; ++i)
        once();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        once();
    return Ms(Clock::now() - start) / rounds;
}

bool Run(int linkUs, int rounds, int jobs)
{
    DevSim::Options options;
    options.linkUs = linkUs;
    DevSim dev(options);
    if (!dev.Started()) {
        std::fprintf(stderr, "interface simulator: %s\n", dev.StartError().c_str());
        return false;
    }
    dev.ExportShimSocket();
    ServiceSim service({"--script", "rounds"});
    if (!service.Started() || !service.Control("set rounds=" + std::to_string(rounds)).ok) {
        std::fprintf(stderr, "service simulator: %s\n", service.StartError().c_str());
        return false;
    }

    norv::CHIDPort port;
    norvcode::REV3Interface device;
    std::vector<double> overhead, total;
    std::vector<long long> handshakes;
    double deviceMs = 0;
    try {
        port.OpenL();
        port.setTimeouts(10000, 0);
        device.setPort(&port);
        deviceMs = DeviceMs(device, rounds);
        for (int j = 0; j < jobs; ++j) {
            service.Control("reset-counters");
            RoundsJob job(service.Url("127.0.0.1"), service.CertFile());
            pbRequest first;
            first.set_type(pbRequest::EUpdate);
            pbResponse last;
            const Clock::time_point start = Clock::now();
            job.PerformCommands(device, first, last);
            const double ms = Ms(Clock::now() - start);
            if (service.Counter("requests") != rounds + 1 || service.Counter("conversations-ended") != 1
                || last.type() != pbResponse::EUpdateResponse) {
                std::fprintf(stderr, "the conversation did not run as scripted:\n%s\n", service.Log().c_str());
                return false;
            }
            total.push_back(ms);
            overhead.push_back((ms - rounds * deviceMs) / rounds);
            handshakes.push_back(service.Counter("handshakes"));
        }
    } catch (const plkutil::Exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.getMessage());
        device.setPort(nullptr);
        return false;
    }
    device.setPort(nullptr);

    std::printf("USB pace %d us per report (%s)\n", linkUs < 0 ? 1000 : linkUs,
                linkUs < 0 ? "the simulator's default" : "no pacing");
    std::printf("  device's own time for 53:04, alone:      %8.3f ms (mean of %d)\n", deviceMs, rounds);
    for (int j = 0; j < jobs; ++j)
        std::printf("  job %d: %d rounds in %8.1f ms, TLS handshakes %lld, beyond the device %6.3f ms per round\n",
                    j + 1, rounds, total[j], handshakes[j], overhead[j]);
    std::printf("  median beyond the device:                %8.3f ms per round (goal <= 2 ms)\n", Median(overhead));
    std::printf("  TLS handshakes per job object:           %lld..%lld (goal 1)\n",
                *std::min_element(handshakes.begin(), handshakes.end()),
                *std::max_element(handshakes.begin(), handshakes.end()));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 200, jobs = 3;
    std::string filter = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--jobs" && i + 1 < argc)
            jobs = std::max(1, std::atoi(argv[++i]));
        else if (a.compare(0, 19, "--benchmark_filter=") == 0)
            filter = a.substr(19);
    }
    // Named like the Google Benchmark programs' cases so that scripts/bench's
    // filter selects or skips it alike.
    if (!std::regex_search("BM_RpcRelayRounds", std::regex(filter)))
        return 0;
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    DiscardLog quiet;
    wxLog::SetActiveTarget(&quiet);
    std::printf("Relay rounds: %d rounds of 53:04 over HTTPS on 127.0.0.1, %d job objects\n", rounds, jobs);
    const bool ok = Run(-1, rounds, jobs) && Run(0, rounds, jobs);
    wxLog::SetActiveTarget(nullptr);
    return ok ? 0 : 1;
}
