// The devices on the local network: the discovery broadcast, its answers and
// the device list's buttons. Everything here runs on the GUI thread.
#include <algorithm>
#include <cctype>
#include <string>

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>

#include "app/Texts.h"
#include "app/VX417WiFiApp.h"
#include "norvcode/Discovery.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/CUDPPort.h"
#include "plkutil/Exception.h"
#include "ui/MainFrame.h"

namespace {

// Anyone on the network can send to the discovery port. A flood of bad
// answers is dropped like any other, but only the first few of each second
// are logged, so that it cannot fill the disk or keep the GUI thread syncing
// the log.
constexpr unsigned kRejectionsLoggedPerSecond = 20;

void sendRequest(wxDatagramSocket* socket, const wxString& host)
{
    wxIPV4address destination;
    destination.Hostname(host);
    destination.Service(norvcode::kDiscoveryDevicePort);
    if (!socket->IsOk()) {
        wxLogMessage("Socket not OK.");
        return;
    }
    socket->SendTo(destination, norvcode::kDiscoveryRequest, sizeof norvcode::kDiscoveryRequest);
    if (socket->Error())
        wxLogMessage("Error while writing to datagram socket: %d", static_cast<int>(socket->LastError()));
}

} // namespace

void sendBroadcast(wxDatagramSocket* socket)
{
    if (socket == nullptr) {
        wxLogMessage("Socket is NULL.");
        return;
    }
    sendRequest(socket, "255.255.255.255");
}

void sendDirect(wxDatagramSocket* socket, wxString ip)
{
    if (ip.empty() || ip == _U("Connecting\u2026"))
        return;
    if (socket == nullptr) {
        wxLogMessage("Socket is NULL.");
        return;
    }
    sendRequest(socket, ip);
}

wxString ipFromDevice(const wxString& entry)
{
    return wxString::FromUTF8(norvcode::IPFromDiscoveryEntry(entry.utf8_string()));
}

void MainFrame::discover()
{
    m_deviceList->Clear();
    m_deviceKeys.clear();
    m_deviceListFullLogged = false;
    wxLogMessage("Starting scan.");
    sendBroadcast(m_socket);
    sendDirect(m_socket, m_ipText->GetLabel());
    m_socketTimer->StartOnce(500);
}

void MainFrame::OnSocketTimer(wxTimerEvent&)
{
    sendBroadcast(m_socket);
    sendDirect(m_socket, m_ipText->GetLabel());
}

void MainFrame::LogRejectedAnswer(const char* text)
{
    const wxLongLong now = wxGetLocalTimeMillis();
    if (now - m_rejectionWindowStart >= 1000) {
        if (m_rejectionsSuppressed > 0)
            wxLogError("%u further invalid answers dropped without a log line", m_rejectionsSuppressed);
        m_rejectionWindowStart = now;
        m_rejectionsLogged = 0;
        m_rejectionsSuppressed = 0;
    }
    if (m_rejectionsLogged < kRejectionsLoggedPerSecond) {
        ++m_rejectionsLogged;
        wxLogError("%s", text);
    } else {
        ++m_rejectionsSuppressed;
    }
}

void MainFrame::OnSockEvent(wxSocketEvent&)
{
    if (m_socket == nullptr)
        return;
    unsigned char datagram[norvcode::kDiscoveryMaxDatagram];
    wxIPV4address sender;
    m_socket->RecvFrom(sender, datagram, sizeof datagram);
    if (m_socket->Error()) {
        LogRejectedAnswer("Socket rcv error.");
        return;
    }
    // Never more than the buffer, whatever the socket reports.
    const size_t received = std::min<size_t>(m_socket->LastCount(), sizeof datagram);

    norvcode::TDiscoveryAnswer answer;
    switch (norvcode::ParseDiscoveryAnswer(datagram, received, answer)) {
    case norvcode::EDiscoveryVerdict::EAccepted:
        break;
    case norvcode::EDiscoveryVerdict::EMalformed:
        LogRejectedAnswer("Malformed response");
        return;
    case norvcode::EDiscoveryVerdict::EChecksumFailed:
        LogRejectedAnswer("Checksum failed");
        return;
    case norvcode::EDiscoveryVerdict::EInvalidResponse:
        LogRejectedAnswer("Invalid response");
        return;
    case norvcode::EDiscoveryVerdict::EOtherRange:
        return;
    }

    const std::string entry = norvcode::FormatDiscoveryEntry(answer, sender.IPAddress().ToStdString());
    // Entries are ASCII, so a lower-cased copy is the case-blind key.
    std::string key = entry;
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (m_deviceKeys.count(key) == 0) {
        // Anyone on the LAN can answer under any number of serial numbers.
        if (m_deviceList->GetCount() >= norvcode::kDiscoveryMaxEntries) {
            if (!m_deviceListFullLogged) {
                wxLogMessage("The device list holds %u entries: further answers are not listed.",
                             static_cast<unsigned>(norvcode::kDiscoveryMaxEntries));
                m_deviceListFullLogged = true;
            }
            return;
        }
        m_deviceKeys.insert(key);
        m_deviceList->Append(wxString::FromAscii(entry.c_str()));
    }
    if (m_deviceList->IsEmpty())
        return;
    m_deviceList->SetSelection(0);
    m_identifyButton->Enable();
    m_openWebButton->Enable();
}

void MainFrame::OnScandevicesButtonClick(wxCommandEvent&)
{
    discover();
}

void MainFrame::OnListboxSelected(wxCommandEvent&)
{
    const int selection = m_deviceList->GetSelection();
    const bool some = selection != wxNOT_FOUND && !m_deviceList->GetString(selection).empty();
    m_identifyButton->Enable(some);
    m_openWebButton->Enable(some);
}

void MainFrame::OpenSelectedWebApp()
{
    const int selection = m_deviceList->GetSelection();
    if (selection == wxNOT_FOUND)
        return;
    OpenLinkInBrowser("http://" + ipFromDevice(m_deviceList->GetString(selection)));
}

void MainFrame::OnListboxDoubleClicked(wxCommandEvent&)
{
    OpenSelectedWebApp();
}

void MainFrame::OnSelectWifiButtonClick(wxCommandEvent&)
{
    OpenSelectedWebApp();
}

void MainFrame::OnIdentifyButtonClick(wxCommandEvent&)
{
    const int selection = m_deviceList->GetSelection();
    if (selection == wxNOT_FOUND)
        return;
    const wxString ip = ipFromDevice(m_deviceList->GetString(selection));

    plkutil::CUDPPort port;
    port.setDestination(ip.mb_str(), norvcode::kDiscoveryDevicePort);
    try {
        port.OpenL();
        norvcode::REV3Interface device;
        device.setPort(&port);
        device.identify();
    } catch (const plkutil::Exception& e) {
        wxLogError("%s", wxString::FromUTF8(e.getMessage()));
        // The program is ending: no box that would hold up the shut-down.
        if (wxGetApp().ExitRequested())
            return;
        wxMessageBox(_("Failed to send identify command"), _("Error"), wxOK | wxCENTRE, this);
    }
}
