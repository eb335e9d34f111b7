#include "app/ServerJobs.h"

#include <wx/intl.h>
#include <wx/log.h>

#include "app/FutureTask.h"
#include "app/MyTaskBarIcon.h"
#include "norvcode/CHIDPort.h"
#include "plkutil/Exception.h"
#include "ui/MainFrame.h"

namespace {
// The end of what this version of a run can do, once the interface is open.
wxString ServiceUnavailableText()
{
    return _("The update service is not available in this version of the utility.");
}
} // namespace

wxString NoDeviceText()
{
    return _("No VX-417wifi device is currently connected to a USB port.\nPlease connect a device to the USB port in "
             "order to check for updates.");
}

VX417RPCFuture::VX417RPCFuture() : m_eventSink(nullptr), m_failed(true) {}

void VX417RPCFuture::PostProgressEvent(const wxString& text, int max, int pos) const
{
    if (!m_eventSink)
        return;
    wxCommandEvent progress(wxEVT_BUTTON, ID_TASK_PROGRESS);
    progress.SetString(text);
    progress.SetExtraLong(max);
    progress.SetInt(pos);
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

bool VX417RPCFuture::ProbeInterface()
{
    try {
        norv::CHIDPort port;
        port.OpenL();
        port.Close();
        return true;
    } catch (const plkutil::Throwable& e) {
        m_message = NoDeviceText();
        wxLogError("%s", wxString(e.getMessageW()));
        return false;
    }
}

bool VX417RPCFuture::RunUpToTheService()
{
    if (InterfaceHeldElsewhere() || !ProbeInterface())
        return false;
    m_message = ServiceUnavailableText();
    wxLogError("%s", m_message);
    return false;
}

// ------------------------------------------------------------ update check

CChkUpdateFuture::CChkUpdateFuture()
    : m_trayIcon(nullptr), m_automatic(false)
{
}

bool CChkUpdateFuture::Exec()
{
    // No conversation takes place in this version, so no answer is kept from
    // an earlier one.
    m_lastResponse.Clear();
    return RunUpToTheService();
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
    return RunUpToTheService();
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
