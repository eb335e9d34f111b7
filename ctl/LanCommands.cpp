// The interfaces on the LAN: `list` runs the main window's discovery (its
// request, the checks of each answer, its entries, each interface once) for
// a bounded time; `identify` makes one interface beep, as the window's
// "Identify (beep) device" does.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/socket.h>
#include <wx/time.h>

#include "ctl/Ctl.h"
#include "ctl/Output.h"
#include "norvcode/CLinkException.h"
#include "norvcode/DiscoveryList.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/CUDPPort.h"
#include "plkutil/Exception.h"

namespace vxctl {

namespace {

using Clock = std::chrono::steady_clock;

// The window's second pass of a discovery comes this long after the first;
// a list that lasts long enough sends both, as the window does.
constexpr long kSecondPassMs = 500;
// The default lasts past the second pass by as much again as the window's
// two passes are apart, and then some: answers to the second pass from a
// busy interface still come in.
constexpr long kDefaultListMs = 2000;
constexpr long kMinListMs = 100;
constexpr long kMaxListMs = 60000;

long long NowMs()
{
    return wxGetLocalTimeMillis().GetValue();
}

struct SocketCloser {
    void operator()(wxDatagramSocket* socket) const
    {
        // Not Destroy(): that defers the deletion to idle time, which this
        // program never reaches. Events are off, so nothing is pending.
        socket->Close();
        delete socket;
    }
};

// One datagram off the socket into `list`. The toolkit reports an empty
// datagram as a failed read, and may find nothing there after a wake-up (a
// datagram the kernel dropped on a bad checksum): both are seen to here, so
// that the blocking read never waits.
void TakeDatagram(wxDatagramSocket& socket, norvcode::CDiscoveryList& list)
{
    const int fd = static_cast<int>(socket.GetSocket());
    char probe;
    const ssize_t peeked = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (peeked == 0) {
        ::recv(fd, &probe, 1, MSG_DONTWAIT);
        list.LogRejected("Socket rcv error.", NowMs());
        return;
    }
    unsigned char datagram[norvcode::kDiscoveryMaxDatagram];
    wxIPV4address sender;
    socket.RecvFrom(sender, datagram, sizeof datagram);
    if (socket.Error()) {
        list.LogRejected("Socket rcv error.", NowMs());
        return;
    }
    // Never more than the buffer, whatever the socket reports.
    const size_t received = std::min<size_t>(socket.LastCount(), sizeof datagram);
    if (list.Take(datagram, received, sender.IPAddress().ToStdString(), NowMs()) ==
        norvcode::CDiscoveryList::EAdded)
        wxLogMessage("Listed %s", list.Entries().back().text);
}

wxString ListSummary()
{
    return _("List the interfaces on the network");
}

wxString ListHelp()
{
    return wxString::Format(
        _("Asks every VX-417wifi interface on the local network for its serial number, as the utility's window does, "
          "and lists each one that answers once: its serial number and address.\n"
          "\n"
          "  --timeout MS  how long answers are taken, %ld to %ld milliseconds (default %ld)\n"
          "  --json        the list as a JSON array\n"
          "\n"
          "Exit status 3 when no interface answered, 4 when the utility's window holds the discovery port."),
        kMinListMs, kMaxListMs, kDefaultListMs);
}

int RunList(Context& context)
{
    long timeoutMs = 0;
    wxString error;
    if (!context.args.Number("timeout", kMinListMs, kMaxListMs, kDefaultListMs, timeoutMs, error)) {
        Err(error);
        return KExitUsage;
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(timeoutMs);
    const Clock::time_point secondPass = start + std::chrono::milliseconds(kSecondPassMs);

    if (!wxSocketBase::IsInitialized())
        wxSocketBase::Initialize();
    // Blocking, events off: the reads below wait in WaitForRead, bounded by
    // the time that is left.
    std::unique_ptr<wxDatagramSocket, SocketCloser> socket(
        norvcode::CreateDiscoverySocket(wxSOCKET_BLOCK));
    if (!socket->IsOk()) {
        wxLogError("Failed to create socket.");
        Err(wxString::Format(_("The discovery port %u is in use, most likely by the VX-417wifi Utility. End it (tray "
                               "menu, Exit) and try again."),
                             static_cast<unsigned>(norvcode::kDiscoveryLocalPort)));
        return KExitBusy;
    }
    socket->Notify(false);
    socket->SetTimeout(1);

    norvcode::CDiscoveryList list;
    wxLogMessage("Starting scan.");
    norvcode::SendDiscoveryRequest(socket.get(), norvcode::kDiscoveryBroadcast);
    bool secondSent = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= end)
            break;
        if (!secondSent && now >= secondPass) {
            norvcode::SendDiscoveryRequest(socket.get(), norvcode::kDiscoveryBroadcast);
            secondSent = true;
        }
        const Clock::time_point until = secondSent ? end : std::min(end, secondPass);
        const long waitMs = static_cast<long>(
            std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()));
        if (socket->WaitForRead(waitMs / 1000, waitMs % 1000))
            TakeDatagram(*socket, list);
    }
    const std::vector<norvcode::TDiscoveryEntry>& entries = list.Entries();
    wxLogMessage("%u interfaces listed in %ld ms", static_cast<unsigned>(entries.size()), timeoutMs);

    if (context.json) {
        Json array = Json::Array();
        for (const norvcode::TDiscoveryEntry& e : entries) {
            Json item = Json::Object();
            item.Set("serial", Json::String(e.serial));
            item.Set("prefix", Json::Number(static_cast<int64_t>(e.answer.prefix)));
            item.Set("number", Json::Number(static_cast<int64_t>(e.answer.serial)));
            item.Set("address", Json::String(e.address));
            item.Set("entry", Json::String(e.text));
            array.Add(std::move(item));
        }
        OutJson(array);
    } else {
        for (const norvcode::TDiscoveryEntry& e : entries)
            Out(TerminalSafe(e.text));
    }
    if (entries.empty()) {
        Err(wxString::Format(_("No VX-417wifi interface answered within %ld ms"), timeoutMs));
        return KExitNoInterface;
    }
    return KExitOk;
}

wxString IdentifySummary()
{
    return _("Make an interface on the network beep");
}

wxString IdentifyHelp()
{
    return _("Sends the identify command to the interface at ADDRESS (an IPv4 address as vx417ctl list shows it; "
             "no host names), which makes it beep, as the utility's \"Identify (beep) device\" does.\n"
             "\n"
             "Exit status 3 when nothing answered at ADDRESS, 5 when the interface answered with an error or not "
             "as it should.");
}

int RunIdentify(Context& context)
{
    const std::string& address = context.args.operands[0];
    // Dotted decimal only: the window identifies the addresses that answers
    // came from, and a name would make the command wait on a resolver.
    in_addr parsed;
    if (address.size() > 15 || inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        Err(wxString::Format(_("%s is not an IPv4 address (four numbers from 0 to 255 with dots between them)"),
                             TerminalSafe(address)));
        return KExitUsage;
    }
    wxLogMessage("Identify %s", address);
    plkutil::CUDPPort port;
    port.setDestination(address.c_str(), norvcode::kDiscoveryDevicePort);
    try {
        port.OpenL();
    } catch (const plkutil::Exception& e) {
        wxLogError("%s", wxString::FromUTF8(e.getMessage()));
        Err(wxString::Format("%s: %s", _("Failed to send identify command"), TerminalSafe(wxString(e.getMessageW()))));
        return KExitFailed;
    }
    try {
        norvcode::REV3Interface device;
        device.setPort(&port);
        device.identify();
    } catch (const plkutil::Exception& e) {
        wxLogError("%s", wxString::FromUTF8(e.getMessage()));
        Err(wxString::Format("%s: %s", _("Failed to send identify command"), TerminalSafe(wxString(e.getMessageW()))));
        // The link's own exceptions say that something answered, badly; the
        // port's say that nothing did (or that the address is not reached).
        return dynamic_cast<const norvcode::CLinkException*>(&e) != nullptr ? KExitInterfaceError
                                                                           : KExitNoInterface;
    }
    wxLogMessage("Identify sent");
    return KExitOk;
}

} // namespace

std::vector<Command> LanCommands()
{
    return {
        {"list", "[--timeout MS] [--json]", ListSummary, ListHelp, {{"timeout", 0, true}, {"json", 0, false}}, 0, 0,
         false, RunList},
        {"identify", "ADDRESS", IdentifySummary, IdentifyHelp, {}, 1, 1, false, RunIdentify},
    };
}

} // namespace vxctl
