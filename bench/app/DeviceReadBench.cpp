// One complete device read, as the main window's poll makes it (the device
// job's Exec() of kind 0), against the interface simulator over the hidapi
// shim. The figure that matters is the time beyond the 50 ms pause the
// protocol prescribes after each command: "overhead_ms".
//
// Arguments: the simulator's link pace in microseconds per report (0: pure
// overhead; 1000: the full-speed HID model), and whether the read includes
// the memory-card query (the first read of a session does; later ones keep
// its answer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/snglinst.h>

#include "norvcode/CHIDPort.h"
#include "norvcode/REV3Interface.h"
#include "tests/support/DevSim.h"

namespace {

class DiscardLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

vxtest::DevSim* g_sim = nullptr;

// The steps of the job's read, in its order: the other application's lock,
// open, serial number, WiFi details and configuration, code-block version
// and versions, registration and update status, and the memory card.
void ReadOnce(bool withCard)
{
    {
        wxSingleInstanceChecker checker;
        if (!checker.Create("VX-417") || checker.IsAnotherRunning())
            throw std::runtime_error("the VX-417 lock is held");
    }
    norv::CHIDPort port;
    norvcode::REV3Interface device;
    port.OpenL();
    port.setTimeouts(5000, 0);
    device.setPort(&port);
    device.setTrace(false);

    std::string serial;
    norvcode::TWifiDetailTag wifiDetail;
    norvcode::TCurrentWifiConfigTag wifiConfig;
    norvcode::TCBVerResponseTag cbVersion;
    norvcode::TVersionsTag versions;
    norvcode::TUpdateStatusResponseTag updateStatus;
    norvcode::TSDDetailTag sdDetail;
    device.getSerialNo(serial);
    device.getWifiDetail(&wifiDetail);
    device.getWifiConfig(&wifiConfig);
    device.getCBVersion(&cbVersion);
    device.getVersions(&versions);
    if (cbVersion.cbMajor != 0 || cbVersion.cbMinor.get() >= 47)
        benchmark::DoNotOptimize(device.isRegistered());
    if (cbVersion.cbMajor != 0 || cbVersion.cbMinor.get() >= 63)
        device.getUpdateStatus(&updateStatus);
    if (withCard && !(versions.fwMajor == 0 && versions.fwMinor.get() < 247))
        device.getSDDetail(&sdDetail);
}

// The requests of one read as the simulator saw them ("CC:XX", channel and
// first byte): commands on the command channels, each followed by the pause,
// and requests on the data channel, which have none.
void CountRequests(bool withCard, int& commands, int& dataRequests, std::string& seen)
{
    g_sim->Control("reset-counters");
    ReadOnce(withCard);
    seen = g_sim->Control("seen").Get("last");
    commands = dataRequests = 0;
    std::istringstream in(seen);
    std::string request;
    while (in >> request) {
        if (request.compare(0, 2, "04") == 0 || request.compare(0, 2, "0A") == 0)
            ++dataRequests;
        else
            ++commands;
    }
}

void BM_DeviceRead(benchmark::State& state)
{
    const int linkUs = static_cast<int>(state.range(0));
    const bool withCard = state.range(1) != 0;
    if (!g_sim->Control("set link-us=" + std::to_string(linkUs)).ok) {
        state.SkipWithError("the simulator refused the link pace");
        return;
    }
    int commands = 0;
    int dataRequests = 0;
    std::string seen;
    try {
        CountRequests(withCard, commands, dataRequests, seen);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    } catch (...) {
        state.SkipWithError("the read failed");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        try {
            ReadOnce(withCard);
        } catch (...) {
            state.SkipWithError("the read failed");
            break;
        }
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(spent.count());
        total += spent.count();
    }
    const double pauseMs = 50.0 * commands;
    const double readMs = 1000.0 * total / static_cast<double>(state.iterations());
    state.counters["commands"] = commands;
    state.counters["data_requests"] = dataRequests;
    state.counters["pauses_ms"] = pauseMs;
    state.counters["read_ms"] = readMs;
    state.counters["overhead_ms"] = readMs - pauseMs;
    state.SetLabel(seen);
}
BENCHMARK(BM_DeviceRead)
    ->ArgNames({"link_us", "card"})
    ->Args({0, 0})
    ->Args({1000, 0})
    ->Args({0, 1})
    ->Args({1000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    // The other application's lock lives in the home folder: keep this
    // run's out of the user's.
    char home[] = "/tmp/vxreadbench-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("HOME", home, 1);
    wxInitializer toolkit;
    delete wxLog::SetActiveTarget(new DiscardLog);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int rc = 0;
    {
        vxtest::DevSim sim;
        if (!sim.Started()) {
            std::fprintf(stderr, "simulator: %s\n", sim.StartError().c_str());
            rc = 1;
        } else {
            sim.ExportShimSocket();
            g_sim = &sim;
            benchmark::RunSpecifiedBenchmarks();
            g_sim = nullptr;
        }
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return rc;
}
