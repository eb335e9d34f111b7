#include "app/ServerJobs.h"

#include <cstring>

#include <wx/intl.h>
#include <wx/log.h>

#include "app/FutureTask.h"
#include "app/MyTaskBarIcon.h"
#include "app/VX417WiFiApp.h"
#include "norvcode/CHIDPort.h"
#include "norvcode/IPAddressToString.h"
#include "platform/DataPaths.h"
#include "plkutil/Exception.h"
#include "plkutil/Util.h"
#include "ui/MainFrame.h"

namespace {
// The firmware status of a sound code block.
constexpr uint8_t KFirmwareSound = 4;

wxString ThrowableText(const plkutil::Throwable& e)
{
    const wchar_t* text = e.getMessageW();
    return text ? wxString(text) : wxString();
}
} // namespace

wxString NoDeviceText()
{
    return _("No VX-417wifi device is currently connected to a USB port.\nPlease connect a device to the USB port in "
             "order to check for updates.");
}

// ---------------------------------------------------------------- job base

std::string VX417RPCFuture::m_server;
std::string VX417RPCFuture::m_version = "2203.1";
std::string VX417RPCFuture::m_lang;
wxString VX417RPCFuture::m_certificates;

VX417RPCFuture::VX417RPCFuture()
{
    SetProgressHandler(this);
    ReadServiceSettings();
}

void VX417RPCFuture::ReadServiceSettings()
{
    m_server = vxServiceEndpoint().utf8_string();
    m_certificates = vxServiceCertificate();
}

std::string VX417RPCFuture::server()
{
    return m_server;
}

std::string VX417RPCFuture::userAgent()
{
    return "VX417 WiFi";
}

std::string VX417RPCFuture::appVersion()
{
    return m_version;
}

std::string VX417RPCFuture::appLanguage()
{
    if (m_lang.empty())
        m_lang = wxGetApp().m_locale.GetCanonicalName().utf8_string();
    return m_lang;
}

wxString VX417RPCFuture::trustedCertificates()
{
    return m_certificates;
}

void VX417RPCFuture::PostProgressEvent(const wxString& text, int max, int pos) const
{
    if (!m_eventSink)
        return;
    wxCommandEvent progress(wxEVT_BUTTON, ID_TASK_PROGRESS);
    progress.SetString(text);
    progress.SetExtraLong(max);
    progress.SetInt(pos);
    // Names the job, so that the tray can tell whose progress it is.
    progress.SetClientData(const_cast<VX417RPCFuture*>(this));
    // Handled later on the GUI thread, which owns the copy.
    m_eventSink->QueueEvent(progress.Clone());
}

bool VX417RPCFuture::InterfaceHeldElsewhere()
{
    if (!MainFrame::isVX417Running())
        return false;
    m_message = _("The VX-417wifi interface is in use by the VX-417 PC Application");
    wxLogMessage("VX-417 is running");
    return true;
}

void VX417RPCFuture::OpenDevice(norv::CHIDPort& port, norvcode::REV3Interface& device, int readTimeoutMs)
{
    port.m_vid = norv::CHIDPort::ms_vid;
    port.m_pid = norv::CHIDPort::ms_pid;
    port.OpenL();
    device.setPort(&port);
    device.setTrace(false);
    port.setTimeouts(readTimeoutMs, 0);
}

// ------------------------------------------------------------ update check

CChkUpdateFuture::CChkUpdateFuture() : m_trayIcon(nullptr), m_cbCorrupt(false), m_automatic(false)
{
    std::memset(&m_wifiDetail, 0, sizeof m_wifiDetail);
    std::memset(&m_cbVersion, 0, sizeof m_cbVersion);
}

bool CChkUpdateFuture::Exec()
{
    if (InterfaceHeldElsewhere())
        return false;
    // Whatever this run ends with, no answer of an earlier run may stand for
    // it.
    m_lastResponse.Clear();

    norv::CHIDPort port;
    norvcode::REV3Interface device;
    norvcoderpc::pbRequest request;
    // Up to the request, every failure means the interface could not be
    // opened or read; from there on the conversation's own text says more.
    try {
        OpenDevice(port, device, 2500);
        m_cbCorrupt = false;
        try {
            uint8_t blVersion[8];
            device.getBLVersion(blVersion);
            if (device.getFWStatus() == KFirmwareSound) {
                // Out of the bootloader into the main application; the
                // second reset finishes what the first began once the
                // interface is back.
                device.BLResetInterface();
                norvcode::CRPC::WaitReconnect(port);
                device.BLResetInterface();
            } else {
                m_cbCorrupt = true;
            }
        } catch (const plkutil::IOException&) {
            // A running application does not serve the bootloader's channel:
            // the interface is then taken as sound.
        }
        port.setTimeouts(5000, 0);

        std::string serial;
        norvcode::Response serialAnswer;
        if (!m_cbCorrupt) {
            serialAnswer = device.getSerialNo(serial);
            device.getWifiDetail(&m_wifiDetail);
        }

        request.set_type(norvcoderpc::pbRequest::EUpdate);
        norvcoderpc::pbUpdateRequest* update = request.mutable_updaterq();
        SetAppInfo(update->mutable_appinfo());
        if (m_cbCorrupt) {
            update->set_cbcorrupt(true);
        } else {
            const plkutil::CBuffer& data = serialAnswer.getData();
            const size_t snLength = std::min<size_t>(8, data.getDataLen());
            update->set_sn(reinterpret_cast<const char*>(data.getData()), snLength);
            update->set_ip(norvcode::IPAddressToString(m_wifiDetail.ipAddress));
            try {
                device.getCBVersion(&m_cbVersion);
                update->set_cbcorrupt(false);
            } catch (const plkutil::IOException&) {
                wxLogError("Failed to retrieve cb version");
                update->set_cbcorrupt(true);
            }
        }
        update->set_old(false);
    } catch (const plkutil::Throwable& e) {
        m_message = NoDeviceText();
        wxLogError("%s", plkutil::Util::LogSafe(ThrowableText(e)));
        return false;
    }

    try {
        PerformCommands(device, request, m_lastResponse);
    } catch (const plkutil::Throwable& e) {
        const wxString text = ThrowableText(e);
        wxLogError("%s", plkutil::Util::LogSafe(text));
        // A failure without a text of its own gives the user nothing to go
        // on; the check's general text at least says what to look at.
        m_message = text.empty() ? NoDeviceText() : text;
        return false;
    }
    return true;
}

void CChkUpdateFuture::Success()
{
    m_failed = false;
    if (m_trayIcon)
        m_trayIcon->UpdateCheckCompleted(*this);
}

void CChkUpdateFuture::Fail()
{
    m_failed = true;
    if (m_trayIcon)
        m_trayIcon->UpdateCheckCompleted(*this);
}

// --------------------------------------------------------- firmware update

CUpdateFWFuture::CUpdateFWFuture() : m_trayIcon(nullptr) {}

bool CUpdateFWFuture::Exec()
{
    if (InterfaceHeldElsewhere())
        return false;

    norv::CHIDPort port;
    norvcode::REV3Interface device;
    try {
        OpenDevice(port, device, 5000);
    } catch (const plkutil::Throwable& e) {
        m_message = NoDeviceText();
        wxLogError("%s", plkutil::Util::LogSafe(ThrowableText(e)));
        return false;
    }

    try {
        norvcoderpc::pbRequest request;
        request.set_type(norvcoderpc::pbRequest::EFWUpdate);
        SetAppInfo(request);
        norvcoderpc::pbResponse response;
        PerformCommands(device, request, response);
    } catch (const plkutil::Throwable& e) {
        m_message = ThrowableText(e);
        wxLogError("%s", plkutil::Util::LogSafe(m_message));
        return false;
    }
    return true;
}

void CUpdateFWFuture::Success()
{
    if (m_trayIcon)
        m_trayIcon->FWUpgradeSuccess();
}

void CUpdateFWFuture::Fail()
{
    if (m_trayIcon)
        m_trayIcon->FWUpgradeFailed();
}
