// The USB section of the main window: polling the interface, what each read
// shows, the WiFi scan and the writing of a new WiFi configuration.
#include "ui/MainFrame.h"

#include <wx/config.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "app/MyTaskBarIcon.h"
#include "app/NestedLoops.h"
#include "app/Texts.h"
#include "app/VX417WiFiApp.h"
#include "norvcode/IPAddressToString.h"
#include "norvcode/WifiNetworks.h"

bool MainFrame::BuildWifiConfig(const std::string& ssid, const std::string& password, int securityType,
                                const std::string& serialNo, norvcode::TWifiConfigTag& out)
{
    return norvcode::BuildWifiConfig(ssid, password, securityType, serialNo, out);
}

bool MainFrame::WeeklyCheckDue(wxConfigBase& config, const wxDateTime& now)
{
    const double today = now.GetJulianDayNumber();
    double last = 0;
    if (!config.Read("UpChk", &last))
        last = (now - wxDateSpan::Year()).GetJulianDayNumber();
    if (last + 7 > today)
        return false;
    // Written with its fraction: the toolkit's own form of a double keeps
    // six digits, which rounds a Julian day number to ten days.
    config.Write("UpChk", wxString::FromCDouble(today, 6));
    config.Flush();
    return true;
}

void MainFrame::StartDeviceTimer(int milliseconds)
{
    if (m_deviceTimer)
        m_deviceTimer->StartOnce(milliseconds);
}

void MainFrame::OnTimer(wxTimerEvent&)
{
    // A scan restarts the poll with its result.
    if (m_future.m_kind != 0 || m_connectPending || m_scanWaiting || !IsShown())
        return;
    if (!m_future.Queue(false))
        StartDeviceTimer(1000);
}

void MainFrame::OnSlowTimer(wxTimerEvent&)
{
    if (m_future.m_kind == 0 && !m_connectPending && !m_scanWaiting)
        m_future.Queue(true);
}

void MainFrame::FutureDone(bool ok)
{
    m_registering = false;
    // The busy cursor of a scan is the scan's, which a read that it waited
    // for (or that ran beside it) does not end.
    if (wxIsBusy() && !(m_scanWaiting && m_future.m_kind == 0))
        wxEndBusyCursor();
    Enable(true);

    if (!ok && m_future.m_kind == 0) {
        m_recoveryTipShown = false;
        StartDeviceTimer(1000);
        m_serialText->SetLabel(m_future.m_heldByOther ? _("Device in use by VX-417.") : _("No device connected."));
        m_ipText->SetLabel(wxEmptyString);
        m_wifiNetworkText->SetLabel(wxEmptyString);
        for (wxButton* b : {m_detailsButton, m_chkUpdateButton, m_scanButton, m_connectButton, m_wifiTestsButton,
                            m_registerButton})
            b->Disable();
    } else if (!ok) {
        Log("Failed to set wifi network.");
        m_future.m_kind = 0;
        StartDeviceTimer(1000);
    } else if (m_future.m_kind == 1) {
        m_statusText->SetLabel(wxEmptyString);
        m_future.m_kind = 0;
        StartDeviceTimer(1000);
    } else if (!m_future.m_infoIncomplete) {
        m_statusText->SetLabel(wxEmptyString);
        m_recoveryTipShown = false;
        // Registered since the tip asking for it went up (here or by
        // another program): the tip goes.
        if (m_future.m_registered)
            DismissTipsAt(m_registerButton);
        SetDeviceUnregistered(!m_future.m_registered);
        EnableUSBButtons(true);

        NoteSerialNo(wxString::FromUTF8(m_future.m_serialNo));
        m_readSerialNo = m_future.m_serialNo;
        wxString serial;
        ConvToDisplayableSN(m_serialNo, serial);
        m_serialText->SetLabelText(serial);

        const uint32_t address = m_future.m_wifiDetail.ipAddress.get();
        m_wifiNetworkText->SetLabelText(norvcode::RecordText(m_future.m_wifiConfig.ssid, sizeof m_future.m_wifiConfig.ssid));
        if (address == 0) {
            m_ipText->SetLabel(_U("Connecting\u2026"));
            m_autoDiscovered = false;
        } else {
            m_ipText->SetLabel(wxString(norvcode::IPAddressToString(address)));
            if (!m_autoDiscovered) {
                m_autoDiscovered = true;
                discover();
            }
        }
        m_versions = m_future.m_versions;
        m_cbVersion = m_future.m_cbVersion;
        m_wifiDetail = m_future.m_wifiDetail;
        m_wifiConfig = m_future.m_wifiConfig;
        m_sdDetail = m_future.m_sdDetail;

        if (m_config && WeeklyCheckDue(*m_config, wxDateTime::Now()) && m_trayIcon)
            m_trayIcon->AutoChkUpdate();
        StartDeviceTimer(1000);
    } else {
        // The records of a working interface could not be read: its
        // firmware is taken as damaged, and the update repairs it.
        m_statusText->SetLabel(wxEmptyString);
        NoteSerialNo(wxString::FromUTF8(m_future.m_serialNo));
        m_readSerialNo = m_future.m_serialNo;
        if (!m_serialNo.empty()) {
            wxString serial;
            ConvToDisplayableSN(m_serialNo, serial);
            m_serialText->SetLabelText(serial);
        }
        m_chkUpdateButton->Enable();
        if (!m_recoveryTipShown) {
            ShowTip(m_chkUpdateButton, _("Interface recovery"),
                    _("The interface firmware is corrupted, click update to recover the firmware now."), wxICON_WARNING);
            m_recoveryTipShown = true;
        }
        StartDeviceTimer(3000);
    }

    if (m_connectPending)
        QueueConnect();
}

void MainFrame::NoteSerialNo(const wxString& serialNo)
{
    // Another interface, swapped in within one poll interval: it has an
    // address of its own, to be found on the LAN once.
    if (serialNo != m_serialNo)
        m_autoDiscovered = false;
    m_serialNo = serialNo;
}

void MainFrame::OnScanButtonClick(wxCommandEvent&)
{
    // From the click to the scan's own result the button stays disabled and
    // the poll stays stopped: a device read's completion meanwhile (the one
    // awaited below) leaves both alone.
    if (m_scanWaiting)
        return;
    m_scanWaiting = true;
    if (m_deviceTimer)
        m_deviceTimer->Stop();
    wxBeginBusyCursor();
    m_scanButton->Disable();
    // A device read that is under way ends first.
    switch (vxYieldWhile(this, [] { return wxGetApp().m_task.isBusy(); }, kJobWaitLimitMs)) {
    case EYieldEnd::EIdle:
        break;
    case EYieldEnd::EAbandoned:
        return;
    case EYieldEnd::EGaveUp:
        wxLogError("The WiFi scan was not started: the job under way did not end, or another click waits for it.");
        ScanDone(false);
        return;
    }
    if (!m_scanFuture.Queue(true)) {
        wxLogError("The WiFi scan could not be started.");
        ScanDone(false);
    }
}

void MainFrame::ScanDone(bool ok)
{
    m_scanWaiting = false;
    if (wxIsBusy())
        wxEndBusyCursor();
    m_scanButton->Enable();
    if (ok) {
        m_scanResults = m_scanFuture.m_results;
        m_networkCombo->Clear();
        // Shown trimmed and decoded; the entry keeps the record's own bytes,
        // which are what the interface must be sent back.
        m_networkChoices = norvcode::ListNetworks(m_scanResults);
        for (const norvcode::TScannedNetwork& network : m_networkChoices)
            m_networkCombo->Append(network.shown);
        if (m_networkCombo->GetCount() > 0) {
            m_networkCombo->SetSelection(0);
            if (IsShown())
                m_networkCombo->Popup();
        }
    } else {
        Log("Failed to scan for wifi networks.");
    }
    // A configuration write queued behind the scan keeps its kind.
    if (!m_future.IsQueued())
        m_future.m_kind = 0;
    StartDeviceTimer(1000);
}

MainFrame::TNetworkChoice MainFrame::ChosenNetwork() const
{
    // The entries are m_networkChoices' shown names, in order; a name typed
    // by hand is taken as typed.
    return norvcode::ChooseNetwork(m_networkChoices, m_scanResults, m_networkCombo->GetValue());
}

void MainFrame::OnConnectButtonClick(wxCommandEvent&)
{
    const TNetworkChoice network = ChosenNetwork();
    const std::string password = m_passwordText->GetValue().utf8_string();
    m_passwordText->SetToolTip(wxEmptyString);

    // The serial text of the last read the window has shown: the read job's
    // own copy belongs to its worker while a read is out.
    if (!BuildWifiConfig(network.ssid, password, network.securityType, m_readSerialNo, m_connectConfig)) {
        m_passwordText->SetToolTip(_("Invalid WEP key entered"));
        wxLogMessage("Invalid WEP key specified");
        return;
    }
    if (m_deviceTimer)
        m_deviceTimer->Stop();
    wxBeginBusyCursor();
    m_connectPending = true;
    // A read still out owns the job's fields; FutureDone() queues the write
    // once its results have been shown.
    if (!m_future.IsQueued())
        QueueConnect();
}

void MainFrame::QueueConnect()
{
    m_connectPending = false;
    if (m_deviceTimer)
        m_deviceTimer->Stop();
    if (!wxIsBusy())
        wxBeginBusyCursor();
    m_future.m_newWifiConfig = m_connectConfig;
    m_future.m_kind = 1;
    if (!m_future.Queue(true)) {
        wxLogError("The WiFi configuration could not be written.");
        FutureDone(false);
    }
}
