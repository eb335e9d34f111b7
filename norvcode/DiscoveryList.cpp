/*
 * Opens the discovery socket, sends the request through it and gathers the answers into a list
 * without duplicates. Take has each datagram parsed first, so only accepted answers reach the
 * duplicate and size checks, while failed ones go to LogRejected. Reading the socket and supplying
 * the clock are left to the caller.
 */
#include "norvcode/DiscoveryList.h"

#include <sys/socket.h>

#include <cctype>

#include <wx/log.h>

namespace norvcode {

const char kDiscoveryBroadcast[] = "255.255.255.255";

wxDatagramSocket* CreateDiscoverySocket(wxSocketFlags flags)
{
    wxIPV4address local;
    local.AnyAddress();
    local.Service(kDiscoveryLocalPort);
    wxDatagramSocket* socket = new wxDatagramSocket(local, flags);
    if (socket->IsOk()) {
        int on = 1;
        // Without SO_BROADCAST the system refuses a send to 255.255.255.255.
        if (!socket->SetOption(SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)))
            wxLogError("Socket option failed.");
    }
    return socket;
}

void SendDiscoveryRequest(wxDatagramSocket* socket, const wxString& host)
{
    wxIPV4address destination;
    destination.Hostname(host);
    destination.Service(kDiscoveryDevicePort);
    if (!socket->IsOk()) {
        wxLogMessage("Socket not OK.");
        return;
    }
    socket->SendTo(destination, kDiscoveryRequest, sizeof kDiscoveryRequest);
    if (socket->Error())
        wxLogMessage("Error while writing to datagram socket: %d", static_cast<int>(socket->LastError()));
}

std::string FormatDiscoverySerial(const TDiscoveryAnswer& answer)
{
    const std::string entry = FormatDiscoveryEntry(answer, std::string());
    // The empty address leaves "VX1 123 456 : ", which is cut at the separator.
    return entry.substr(0, entry.rfind(" : "));
}

void CDiscoveryList::Clear()
{
    m_entries.clear();
    m_keys.clear();
    // The rejection counters stay as they are, so that starting a new discovery does not reopen
    // the log limit.
    m_fullLogged = false;
}

void CDiscoveryList::LogRejected(const char* text, long long nowMs)
{
    // A window opens with a rejection, not on a timer: of 50 within one second, 20 are logged and
    // 30 counted, and the count is written when the next rejection comes a second or more after
    // the window's start.
    if (nowMs - m_rejectionWindowStart >= 1000) {
        if (m_rejectionsSuppressed > 0)
            wxLogError("%u further invalid answers dropped without a log line", m_rejectionsSuppressed);
        m_rejectionWindowStart = nowMs;
        m_rejectionsLogged = 0;
        m_rejectionsSuppressed = 0;
    }
    if (m_rejectionsLogged < ms_rejectionsLoggedPerSecond) {
        ++m_rejectionsLogged;
        wxLogError("%s", text);
    } else {
        ++m_rejectionsSuppressed;
    }
}

CDiscoveryList::EOutcome CDiscoveryList::Take(const unsigned char* data, size_t received, const std::string& sender,
                                              long long nowMs)
{
    TDiscoveryAnswer answer;
    switch (ParseDiscoveryAnswer(data, received, answer)) {
    case EDiscoveryVerdict::EAccepted:
        break;
    case EDiscoveryVerdict::EMalformed:
        LogRejected("Malformed response", nowMs);
        return ERejected;
    case EDiscoveryVerdict::EChecksumFailed:
        LogRejected("Checksum failed", nowMs);
        return ERejected;
    case EDiscoveryVerdict::EInvalidResponse:
        LogRejected("Invalid response", nowMs);
        return ERejected;
    case EDiscoveryVerdict::EOtherRange:
        return EIgnored;
    }

    TDiscoveryEntry entry;
    entry.answer = answer;
    entry.address = sender;
    entry.serial = FormatDiscoverySerial(answer);
    entry.text = FormatDiscoveryEntry(answer, sender);
    // Entries are ASCII, so a lower-cased copy is the case-blind key.
    std::string key = entry.text;
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Tested before the size limit, so a listed interface still gives EKnown when the list is
    // full. The key includes the address: one serial number answering from two addresses makes two
    // entries.
    if (m_keys.count(key) != 0)
        return EKnown;
    // Anyone on the LAN can answer under any number of serial numbers.
    if (m_entries.size() >= kDiscoveryMaxEntries) {
        if (!m_fullLogged) {
            wxLogMessage("The device list holds %u entries: further answers are not listed.",
                         static_cast<unsigned>(kDiscoveryMaxEntries));
            m_fullLogged = true;
        }
        return EFull;
    }
    m_keys.insert(key);
    m_entries.push_back(entry);
    return EAdded;
}

} // namespace norvcode
