// A firmware image through the whole path, timed: the service simulator
// (script "firmware", a body of --image-size bytes behind the 20-byte "VXFW"
// header) sends it as "image.bin" over HTTPS on 127.0.0.1; the job base
// relays the conversation (PerformCommands with an EFWUpdate request, as the
// firmware-update job does) and writes the image by XModem through the HID
// port and the hidapi shim to the interface simulator, which moves one
// 64-byte report per link interval each way (1000 us by default, a
// full-speed interrupt endpoint).
//
// The link's bound. The HID port cuts a write into reports of 4 header bytes
// and at most 60 payload bytes, so a 133-byte CRC block takes 3 reports
// (60 + 60 + 13); the ACK comes back in 1 report, EOT goes in 1. The
// simulator reads an incoming report, then the next one only a link interval
// later; its outgoing reports are paced alike but independently. Counting
// from the first report of block 1 (read at 0), the k-th incoming report is
// read at (k - 1) x link at the earliest. The ACK of a block leaves as soon
// as its third report is read and reaches the host well within the interval
// that the simulator's reading side waits anyway, so the ACK's report
// overlaps: it costs nothing on the bound. The EOT is incoming report
// 3N + 1, read at 3N x link, and its ACK leaves then (the last ACK went out
// one interval earlier). With N = floor(L / 128) + 1 blocks for an image of
// L bytes (the sender always ends with a block that starts with CTRL-Z):
//
//     bound = 3 x N x link
//
// 512 KiB + 20 bytes: L = 524308, N = 4097, bound = 12291 ms at 1000 us.
//
// The transfer is timed on the sender's side through the notifications the
// relay receives from its XModem sender: from the start request ('C') that
// makes it write block 1 to the byte that acknowledges the EOT. The CPU time
// is this process's (getrusage RUSAGE_SELF, user + system) between the same
// two moments; the simulators are processes of their own and not in it. The
// whole conversation (both restarts of the interface with the relay's fixed
// waits, the data pack, the other file) is timed apart.
//
// It runs at the simulator's default pacing, in which every interval starts
// when the report actually moved, so each late wake-up of the simulator's
// host adds to the link's time, and with fixed report slots (link-slots=1),
// in which they do not add up: that figure is the one to hold against the
// bound.
//
//   firmware_transfer_bench [--runs N] [--pacing intervals|slots|both]
//                           [--image-size BYTES] [--link-us US]
//                           [--benchmark_filter=REGEX]
// Only loopback and Unix sockets are used; nothing is sent over UDP.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "norvcode/CHIDPort.h"
#include "norvcode/CRPCFuture.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"
#include "tests/support/ServiceSim.h"

namespace {

using Clock = std::chrono::steady_clock;
using norvcoderpc::pbRequest;
using norvcoderpc::pbResponse;
using vxtest::DevSim;
using vxtest::DevSimAnswer;
using vxtest::ServiceSim;

constexpr int kBlockData = 128;
constexpr int kReportPayload = 60; // 64-byte report less id, count, piece, pieces
constexpr int kCrcBlock = 133;
constexpr int kHeaderBytes = 20;   // the service's "VXFW" header before the body

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuMs(const rusage& from, const rusage& to, bool user)
{
    const timeval& a = user ? from.ru_utime : from.ru_stime;
    const timeval& b = user ? to.ru_utime : to.ru_stime;
    return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_usec - a.tv_usec) / 1e3;
}

double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// Stands in for the tray's progress dialog: counts the reports and notes
// when the image writer announced the image (its first report, position 0).
class ProgressProbe : public norvcode::MProgressHandler {
public:
    explicit ProgressProbe(int imageLength) : m_imageLength(imageLength) {}
    void PostProgressEvent(const wxString&, int max, int pos) const override
    {
        ++m_reports;
        if (max == m_imageLength && pos == 0 && !m_announced) {
            m_announced = true;
            m_announcedAt = Clock::now();
        }
    }
    int m_imageLength;
    mutable int m_reports = 0;
    mutable bool m_announced = false;
    mutable Clock::time_point m_announcedAt;
};

// The job as the program's firmware-update job is, from the base up; it
// only watches the XModem sender's notifications go by.
class FirmwareJob : public norvcode::CRPCFuture {
public:
    FirmwareJob(std::string url, std::string certificate) : m_url(std::move(url)), m_certificate(std::move(certificate))
    {
        m_rx.reserve(8192);
        m_txAfterRx.reserve(8192);
    }
    std::string server() override { return m_url; }
    std::string userAgent() override { return "VX-417wifi Config Utility bench"; }
    std::string appVersion() override { return "2203.1"; }
    std::string appLanguage() override { return "en_GB"; }
    wxString trustedCertificates() override { return wxString::FromUTF8(m_certificate); }
    bool Exec() override { return true; }

    // Every byte the sender received: the start request, then the ACKs. The
    // process's CPU clock is read with each, so that the last one is at hand
    // when the EOT's ACK turns out to have been the last byte.
    void byteRxed() override
    {
        const Clock::time_point now = Clock::now();
        if (m_rx.empty())
            getrusage(RUSAGE_SELF, &m_cpuStart);
        else
            getrusage(RUSAGE_SELF, &m_cpuLast);
        m_rx.push_back(now);
        m_txPending = true;
    }
    // The first byte reported after a received one: the next block (or the
    // EOT) has been handed to the port.
    void byteTxed() override
    {
        if (m_txPending) {
            m_txPending = false;
            m_txAfterRx.push_back(Clock::now());
        }
        norvcode::CRPCFuture::byteTxed();
    }

    std::vector<Clock::time_point> m_rx;
    std::vector<Clock::time_point> m_txAfterRx;
    rusage m_cpuStart{};
    rusage m_cpuLast{};

private:
    std::string m_url;
    std::string m_certificate;
    bool m_txPending = false;
};

class DiscardLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

struct TRun {
    double transferMs = 0, boundMs = 0;
    double cpuUserMs = 0, cpuSysMs = 0;
    double periodMedianMs = 0, periodP99Ms = 0, periodMaxMs = 0;
    int stalls = 0;          // block periods of more than 3.5 intervals
    double stalledMs = 0;    // what those took beyond 3 intervals
    double turnMedianUs = 0, turnMaxUs = 0;
    double startWaitMs = 0;
    double wallMs = 0, wallCpuMs = 0;
    int progressReports = 0;
};

bool Run(int imageSize, int linkUs, bool slots, TRun& out)
{
    DevSim::Options options;
    options.linkUs = linkUs;
    DevSim dev(options);
    if (!dev.Started()) {
        std::fprintf(stderr, "interface simulator: %s\n", dev.StartError().c_str());
        return false;
    }
    dev.ExportShimSocket();
    ServiceSim service({"--script", "firmware"});
    if (!service.Started() || !service.Control("set image-size=" + std::to_string(imageSize)).ok) {
        std::fprintf(stderr, "service simulator: %s\n", service.StartError().c_str());
        return false;
    }
    if (slots && !dev.Control("set link-slots=1").ok) {
        std::fprintf(stderr, "interface simulator: no fixed report slots\n");
        return false;
    }
    const long long link = dev.Control("status").Int("link-us");
    const int length = imageSize + kHeaderBytes;
    const int blocks = length / kBlockData + 1;
    const int reportsPerBlock = (kCrcBlock + kReportPayload - 1) / kReportPayload;
    out.boundMs = static_cast<double>(reportsPerBlock) * blocks * static_cast<double>(link) / 1000.0;

    norvcode::CRPC::m_cookie.clear();
    FirmwareJob job(service.Url("127.0.0.1"), service.CertFile());
    ProgressProbe progress(length);
    job.SetProgressHandler(&progress);
    norv::CHIDPort port;
    norvcode::REV3Interface device;
    pbResponse last;
    rusage cpu0{}, cpu1{};
    Clock::time_point start, end;
    try {
        // As the firmware-update job opens the interface.
        port.m_vid = norv::CHIDPort::ms_vid;
        port.m_pid = norv::CHIDPort::ms_pid;
        port.OpenL();
        device.setPort(&port);
        port.setTimeouts(5000, 0);
        pbRequest first;
        first.set_type(pbRequest::EFWUpdate);
        job.SetAppInfo(first);
        getrusage(RUSAGE_SELF, &cpu0);
        start = Clock::now();
        job.PerformCommands(device, first, last);
        end = Clock::now();
        getrusage(RUSAGE_SELF, &cpu1);
    } catch (const plkutil::Exception& e) {
        std::fprintf(stderr, "failed: %s\n%s\n", e.getMessage(), service.Log().c_str());
        device.setPort(nullptr);
        return false;
    }
    device.setPort(nullptr);

    const DevSimAnswer image = dev.Control("image");
    if (service.Counter("conversations-ended") != 1 || service.Counter("unexpected") != 0
        || last.type() != pbResponse::EAck || image.Get("result") != "installed" || image.Int("size") != length
        || image.Int("blocks") != blocks || image.Int("naks-sent") != 0 || image.Int("duplicates") != 0
        || image.Int("bad-blocks") != 0) {
        std::fprintf(stderr, "the update did not run cleanly:\n  image: %s\n%s\n", image.raw.c_str(),
                     service.Log().c_str());
        return false;
    }
    // 'C', one ACK per block, the EOT's ACK; a block after each but the last.
    if (job.m_rx.size() != static_cast<size_t>(blocks) + 2 || job.m_txAfterRx.size() != job.m_rx.size() - 1) {
        std::fprintf(stderr, "the sender received %zu bytes, expected %d\n", job.m_rx.size(), blocks + 2);
        return false;
    }

    const std::vector<Clock::time_point>& rx = job.m_rx;
    out.transferMs = Ms(rx.back() - rx.front());
    out.cpuUserMs = CpuMs(job.m_cpuStart, job.m_cpuLast, true);
    out.cpuSysMs = CpuMs(job.m_cpuStart, job.m_cpuLast, false);
    std::vector<double> periods, turns;
    for (size_t i = 2; i + 1 < rx.size(); ++i)
        periods.push_back(Ms(rx[i] - rx[i - 1]));
    for (size_t i = 0; i < job.m_txAfterRx.size(); ++i)
        turns.push_back(Ms(job.m_txAfterRx[i] - rx[i]) * 1000.0);
    const double nominal = reportsPerBlock * static_cast<double>(link) / 1000.0;
    for (const double p : periods) {
        if (p > nominal + static_cast<double>(link) / 2000.0) {
            ++out.stalls;
            out.stalledMs += p - nominal;
        }
    }
    out.periodMedianMs = Quantile(periods, 0.5);
    out.periodP99Ms = Quantile(periods, 0.99);
    out.periodMaxMs = Quantile(periods, 1.0);
    out.turnMedianUs = Quantile(turns, 0.5);
    out.turnMaxUs = Quantile(turns, 1.0);
    out.startWaitMs = progress.m_announced ? Ms(rx.front() - progress.m_announcedAt) : -1;
    out.wallMs = Ms(end - start);
    out.wallCpuMs = CpuMs(cpu0, cpu1, true) + CpuMs(cpu0, cpu1, false);
    out.progressReports = progress.m_reports;
    return true;
}

void Print(int index, const TRun& r)
{
    const double cpu = r.cpuUserMs + r.cpuSysMs;
    std::printf("run %d\n", index);
    std::printf("  transfer, first block to EOT acknowledged: %9.1f ms = %.4f x bound (goal <= 1.05)\n",
                r.transferMs, r.transferMs / r.boundMs);
    std::printf("  CPU in the transfer (user %.1f + sys %.1f):  %9.1f ms = %.2f %% of its wall time (goal < 5 %%)\n",
                r.cpuUserMs, r.cpuSysMs, cpu, 100.0 * cpu / r.transferMs);
    std::printf("  block period, ACK to ACK:                   median %.3f, p99 %.3f, max %.3f ms\n",
                r.periodMedianMs, r.periodP99Ms, r.periodMaxMs);
    std::printf("  periods over 3.5 intervals:                 %d, %.1f ms beyond 3 intervals\n", r.stalls,
                r.stalledMs);
    std::printf("  sender's turn-around, ACK to next write:    median %.1f, max %.1f us\n", r.turnMedianUs,
                r.turnMaxUs);
    std::printf("  image announced to start request ('C'):     %9.1f ms (not in the transfer)\n", r.startWaitMs);
    std::printf("  whole conversation:                         %9.1f ms wall, %.1f ms CPU = %.2f %%\n", r.wallMs,
                r.wallCpuMs, 100.0 * r.wallCpuMs / r.wallMs);
    std::printf("  progress reports to the dialog:             %9d\n", r.progressReports);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3, imageSize = 512 * 1024, linkUs = -1;
    std::string pacing = "both", filter = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--image-size" && i + 1 < argc)
            imageSize = std::max(0, std::atoi(argv[++i]));
        else if (a == "--link-us" && i + 1 < argc)
            linkUs = std::max(0, std::atoi(argv[++i]));
        else if (a == "--pacing" && i + 1 < argc)
            pacing = argv[++i];
        else if (a.compare(0, 19, "--benchmark_filter=") == 0)
            filter = a.substr(19);
    }
    // Named like the Google Benchmark programs' cases so that scripts/bench's
    // filter selects or skips it alike.
    if (!std::regex_search("BM_FirmwareTransfer", std::regex(filter)))
        return 0;
    std::vector<bool> pacings;
    if (pacing == "intervals" || pacing == "both")
        pacings.push_back(false);
    if (pacing == "slots" || pacing == "both")
        pacings.push_back(true);
    if (pacings.empty()) {
        std::fprintf(stderr, "--pacing intervals, slots or both\n");
        return 2;
    }
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    DiscardLog quiet;
    wxLog::SetActiveTarget(&quiet);

    const int length = imageSize + kHeaderBytes;
    const int blocks = length / kBlockData + 1;
    std::printf("Firmware transfer: image of %d + %d bytes, %d XModem blocks of %d bytes, %d runs per pacing\n",
                imageSize, kHeaderBytes, blocks, kCrcBlock, runs);
    for (const bool slots : pacings) {
        std::printf("\n%s\n", slots ? "pacing: fixed report slots (link-slots=1), late wake-ups of the simulator "
                                       "do not add up"
                                     : "pacing: the simulator's default, each interval from the report's actual move");
        std::vector<TRun> results;
        for (int i = 0; i < runs; ++i) {
            TRun r;
            if (!Run(imageSize, linkUs, slots, r)) {
                wxLog::SetActiveTarget(nullptr);
                return 1;
            }
            if (i == 0)
                std::printf("bound: 3 reports per block x %d blocks x %.0f us = %.1f ms "
                            "(the ACK's report overlaps; EOT read at 3N x link)\n",
                            blocks, r.boundMs * 1000.0 / (3.0 * blocks), r.boundMs);
            Print(i + 1, r);
            std::fflush(stdout);
            results.push_back(r);
        }
        if (runs > 1) {
            std::vector<double> ratio, share;
            for (const TRun& r : results) {
                ratio.push_back(r.transferMs / r.boundMs);
                share.push_back(100.0 * (r.cpuUserMs + r.cpuSysMs) / r.transferMs);
            }
            std::printf("median of %d runs: %.4f x bound, CPU %.2f %% of the transfer\n", runs,
                        Quantile(ratio, 0.5), Quantile(share, 0.5));
        }
    }
    wxLog::SetActiveTarget(nullptr);
    return 0;
}
