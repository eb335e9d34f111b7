// The devices on the local network: the discovery broadcast, its answers and
// the device list's buttons. Everything here runs on the GUI thread.
#include <algorithm>
#include <string>

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>

#include "app/Texts.h"
#include "app/VX417WiFiApp.h"
#include "norvcode/DiscoveryList.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/CUDPPort.h"
#include "plkutil/Exception.h"
#include "ui/MainFrame.h"

void sendBroadcast(wxDatagramSocket* socket)
{
    // discover() and OnSocketTimer() pass m_socket on unchecked, so a null socket is caught here
    // and costs only a log line.
    if (socket == nullptr) {
        wxLogMessage("Socket is NULL.");
        return;
    }
    norvcode::SendDiscoveryRequest(socket, norvcode::kDiscoveryBroadcast);
}

void sendDirect(wxDatagramSocket* socket, wxString ip)
{
    // The callers pass the text of m_ipText, which FutureDone() sets to this same translated
    // string while the address is 0. The two must stay identical, or the placeholder would be used
    // as a destination.
    if (ip.empty() || ip == _U("Connecting\u2026"))
        return;
    if (socket == nullptr) {
        wxLogMessage("Socket is NULL.");
        return;
    }
    norvcode::SendDiscoveryRequest(socket, ip);
}

wxString ipFromDevice(const wxString& entry)
{
    return wxString::FromUTF8(norvcode::IPFromDiscoveryEntry(entry.utf8_string()));
}

void MainFrame::discover()
{
    // The list box and m_discovery are emptied together: OnSockEvent() adds a row only for EAdded,
    // so entries left in one of them would put the two out of step.
    m_deviceList->Clear();
    m_discovery.Clear();
    wxLogMessage("Starting scan.");
    sendBroadcast(m_socket);
    sendDirect(m_socket, m_ipText->GetLabel());
    // One shot: OnSocketTimer() repeats both requests after 500 ms without clearing, since UDP may
    // lose a datagram. Another discover() within that time restarts the wait, so the two share one
    // repeat.
    m_socketTimer->StartOnce(500);
}

void MainFrame::OnSocketTimer(wxTimerEvent&)
{
    sendBroadcast(m_socket);
    sendDirect(m_socket, m_ipText->GetLabel());
}

void MainFrame::OnSockEvent(wxSocketEvent&)
{
    if (m_socket == nullptr)
        return;
    unsigned char datagram[norvcode::kDiscoveryMaxDatagram];
    wxIPV4address sender;
    m_socket->RecvFrom(sender, datagram, sizeof datagram);
    // Checked before the count and the sender are used, as neither describes a datagram after a
    // failed receive.
    if (m_socket->Error()) {
        m_discovery.LogRejected("Socket rcv error.", wxGetLocalTimeMillis().GetValue());
        return;
    }
    // Never more than the buffer, whatever the socket reports.
    const size_t received = std::min<size_t>(m_socket->LastCount(), sizeof datagram);

    switch (m_discovery.Take(datagram, received, sender.IPAddress().ToStdString(),
                             wxGetLocalTimeMillis().GetValue())) {
    case norvcode::CDiscoveryList::EAdded:
        // Relies on Take() having put the new entry last.
        m_deviceList->Append(wxString::FromAscii(m_discovery.Entries().back().text.c_str()));
        break;
    // No new row, but unlike the cases below it goes on to the selection and the buttons.
    case norvcode::CDiscoveryList::EKnown:
        break;
    case norvcode::CDiscoveryList::EFull:
    case norvcode::CDiscoveryList::ERejected:
    case norvcode::CDiscoveryList::EIgnored:
        return;
    }
    if (m_deviceList->IsEmpty())
        return;
    // Selecting from code sends no list box event, so OnListboxSelected() does not run and the
    // buttons are enabled here.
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
    // The order matters: GetString() needs a valid index, so wxNOT_FOUND is ruled out first.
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

    // Declared outside the try block so that it outlives the device object, which is given its
    // address.
    plkutil::CUDPPort port;
    port.setDestination(ip.mb_str(), norvcode::kDiscoveryDevicePort);
    try {
        port.OpenL();
        norvcode::REV3Interface device;
        device.setPort(&port);
        device.identify();
    } catch (const plkutil::Exception& e) {
        // The message goes through "%s" so that a percent sign in it is not read as a format.
        wxLogError("%s", wxString::FromUTF8(e.getMessage()));
        // The program is ending: no box that would hold up the shut-down.
        if (wxGetApp().ExitRequested())
            return;
        wxMessageBox(_("Failed to send identify command"), _("Error"), wxOK | wxCENTRE, this);
    }
}
