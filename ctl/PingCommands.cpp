// `ping`: the WiFi tests window's run on the command line. The interface on
// USB pings a host over its own WiFi; each ping's line and the summary are
// the window's. Ctrl-C ends the run within its current ping and prints the
// summary of the pings made, as ping(8) does.

#include <algorithm>
#include <atomic>
#include <cstring>

#include <hidapi/hidapi.h>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "ctl/Ctl.h"
#include "ctl/Interrupts.h"
#include "ctl/Output.h"
#include "norvcode/CHIDPort.h"
#include "norvcode/CLinkException.h"
#include "norvcode/IPAddressToString.h"
#include "norvcode/PingStatistics.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"
#include "plkutil/StopRequest.h"

namespace vxctl {

namespace {

// The WiFi tests window's choices and their bounds.
constexpr long kDefaultCount = 10;
constexpr long kMaxCount = 100;
constexpr long kDefaultTimeoutMs = 1000;
constexpr long kMinTimeoutMs = 50;
constexpr long kMaxTimeoutMs = 2000;
// The window pauses this long after each ping; the command line lets the
// user choose, up to ten seconds.
constexpr long kDefaultIntervalMs = 1000;
constexpr long kMaxIntervalMs = 10000;
constexpr unsigned kPingSize = 64;
// The request's host field.
constexpr size_t kMaxHost = sizeof(norvcode::TPingReqTag::host);

bool InterfaceOnUsb()
{
    hid_device_info* devices = hid_enumerate(norv::CHIDPort::ms_vid, norv::CHIDPort::ms_pid);
    const bool found = devices != nullptr;
    hid_free_enumeration(devices);
    return found;
}

wxString PingSummaryLine()
{
    return _("Ping a host over the interface's WiFi (WiFi tests)");
}

wxString PingHelp()
{
    return wxString::Format(
        _("The interface on USB pings HOST (a name or an address) over its WiFi network, as the utility's WiFi tests "
          "do; one line per ping, then the summary. Ctrl-C ends the run and prints the summary of the pings made.\n"
          "\n"
          "  -c, --count COUNT   pings, 1 to %ld (default %ld)\n"
          "  -W, --timeout MS    time-out of each ping, %ld to %ld milliseconds (default %ld)\n"
          "  -i, --interval MS   pause after each ping, 0 to %ld milliseconds (default %ld)\n"
          "\n"
          "Exit status 1 when no ping was answered, the interface refused the ping or the run was stopped; 3 when no "
          "interface is on USB; 5 when the interface failed."),
        kMaxCount, kDefaultCount, kMinTimeoutMs, kMaxTimeoutMs, kDefaultTimeoutMs, kMaxIntervalMs, kDefaultIntervalMs);
}

// The lines of a text (the window's, which end in line ends) on standard
// output.
void OutLines(const wxString& text)
{
    wxStringTokenizer lines(text, "\n", wxTOKEN_RET_EMPTY);
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        if (!line.empty() || lines.HasMoreTokens())
            Out(line);
    }
}

int RunPing(Context& context)
{
    long count = 0, timeoutMs = 0, intervalMs = 0;
    wxString error;
    if (!context.args.Number("count", 1, kMaxCount, kDefaultCount, count, error) ||
        !context.args.Number("timeout", kMinTimeoutMs, kMaxTimeoutMs, kDefaultTimeoutMs, timeoutMs, error) ||
        !context.args.Number("interval", 0, kMaxIntervalMs, kDefaultIntervalMs, intervalMs, error)) {
        Err(error);
        return KExitUsage;
    }
    const std::string& host = context.args.operands[0];
    // The window's rule for its address box: at least three characters
    // before any trailing blanks.
    const size_t used = host.find_last_not_of(" \t");
    if (used == std::string::npos || used + 1 < 3 || host.size() > kMaxHost) {
        Err(wxString::Format(_("HOST must have 3 to %u characters"), static_cast<unsigned>(kMaxHost)));
        return KExitUsage;
    }

    norvcode::TPingReqTag request;
    std::memset(&request, 0, sizeof request);
    request.address = 0;
    // As given; a name that fills the field has no terminator.
    std::memcpy(request.host, host.data(), std::min(host.size(), sizeof request.host));
    request.timeout = static_cast<uint16_t>(timeoutMs);
    request.interval = static_cast<uint16_t>(intervalMs);
    request.count = 1;
    request.size = kPingSize;
    request.counted = 1;

    const wxString hostText = TerminalSafe(host);
    wxLogMessage("Ping %s: %ld pings, time-out %ld ms, pause %ld ms", hostText, count, timeoutMs, intervalMs);

    if (!InterfaceOnUsb()) {
        wxLogMessage("Device not detected");
        Err(_("Device not detected"));
        return KExitNoInterface;
    }

    norvcode::CPingStatistics statistics;
    int status = KExitOk;
    {
        // Never guarded: the first Ctrl-C (or SIGTERM) ends the run, within
        // one slice of the reply's wait, and the summary so far is printed.
        Interrupts interrupts([](const wxString&) {});
        try {
            norv::CHIDPort port;
            port.m_vid = norv::CHIDPort::ms_vid;
            port.m_pid = norv::CHIDPort::ms_pid;
            try {
                port.OpenL();
            } catch (const plkutil::Exception& e) {
                wxLogMessage("%s", wxString(e.getMessageW()));
                Err(TerminalSafe(wxString(e.getMessageW())));
                return KExitInterfaceError;
            }
            norvcode::REV3Interface device;
            device.setPort(&port);
            device.setTrace(false);
            port.setTimeouts(2000, 2000);
            norvcode::RunPings(device, request, static_cast<uint32_t>(count), interrupts.StopFlag(), statistics,
                               [](unsigned seq, const norvcode::TPingRspTag& response) {
                                   OutLines(norvcode::PingReplyLine(
                                       kPingSize, norvcode::IPAddressToString(response.address), seq, response.time));
                               });
            port.Close();
        } catch (const plkutil::Throwable& e) {
            const wxString text = e.getMessageW();
            wxLogMessage("%s", text);
            if (!interrupts.Stopped()) {
                Err(TerminalSafe(text));
                // The interface's refusals of the ping itself (a name it
                // cannot resolve, no network joined) are the run's result;
                // everything else is the interface failing.
                const auto* link = dynamic_cast<const norvcode::CLinkException*>(&e);
                return link != nullptr && link->getErrorCode() == -1 ? KExitFailed : KExitInterfaceError;
            }
        }
        if (interrupts.Stopped()) {
            wxLogMessage("Stopped by a signal after %u pings", statistics.m_sent);
            status = KExitFailed;
        }
    }
    OutLines(norvcode::PingSummary(hostText, static_cast<unsigned>(timeoutMs),
                                   statistics.Average(static_cast<uint32_t>(count)), statistics.m_min,
                                   statistics.m_max, statistics.Loss()));
    wxLogMessage("%u sent, %u lost", statistics.m_sent, statistics.m_lost);
    if (statistics.m_sent == 0 || statistics.m_lost == statistics.m_sent)
        status = KExitFailed;
    return status;
}

} // namespace

std::vector<Command> PingCommands()
{
    return {
        {"ping", "HOST [-c COUNT] [-W MS] [-i MS]", PingSummaryLine, PingHelp,
         {{"count", 'c', true}, {"timeout", 'W', true}, {"interval", 'i', true}}, 1, 1, true, RunPing},
    };
}

} // namespace vxctl
