/*
 * Carries out the update check and the firmware update: Exec() stops early when the interface is
 * held elsewhere, otherwise it opens or reuses the job's conversation and returns its result, with
 * m_message taking any error text. Success() or Fail() then passes the outcome on, or drops it
 * when m_trayIcon is null. Progress takes a path of its own, as events queued on the event sink.
 */
#include "app/ServerJobs.h"

#include <cstring>

#include <wx/intl.h>
#include <wx/log.h>

#include "app/FutureTask.h"
#include "app/MyTaskBarIcon.h"
#include "service/ServiceLibrary.h"
#include "ui/MainFrame.h"

// ---------------------------------------------------------------- job base

VX417RPCFuture::VX417RPCFuture() : m_eventSink(nullptr), m_failed(true), m_conversation(nullptr) {}

VX417RPCFuture::~VX417RPCFuture()
{
    if (m_conversation)
        m_conversation->Release();
}

vxservice::Conversation* VX417RPCFuture::Conversation()
{
    if (m_conversation)
        return m_conversation;
    // A failed attempt leaves m_conversation null, so the next run tries the library again.
    if (const vxservice::Service* service = vxServiceLibrary(m_message))
        m_conversation = service->NewConversation(*this);
    return m_conversation;
}

void VX417RPCFuture::PostProgressEvent(const wxString& text, int max, int pos) const
{
    // Without a sink the progress is dropped and the job simply goes on.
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
    m_lastAnswer = vxservice::UpdateAnswer();
    vxservice::Conversation* conversation = Conversation();
    if (!conversation)
        return false;

    vxservice::UpdateCheck check;
    // The copy length is the member's size, so the records in UpdateCheck must have the same
    // layout as the members.
    std::memcpy(&check.wifiDetail, &m_wifiDetail, sizeof m_wifiDetail);
    std::memcpy(&check.cbVersion, &m_cbVersion, sizeof m_cbVersion);
    check.cbCorrupt = m_cbCorrupt;
    const bool done = conversation->CheckForUpdate(check, m_message);
    // Copied back before the result is returned, so Fail() too leaves the tray icon with whatever
    // the conversation had read by then.
    std::memcpy(&m_wifiDetail, &check.wifiDetail, sizeof m_wifiDetail);
    std::memcpy(&m_cbVersion, &check.cbVersion, sizeof m_cbVersion);
    m_cbCorrupt = check.cbCorrupt;
    m_lastAnswer = check.answer;
    return done;
}

void CChkUpdateFuture::Success()
{
    // Set before the call, because the tray icon is handed this job and may read the flag at once.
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
    vxservice::Conversation* conversation = Conversation();
    // A null conversation fails the run without starting an update; Conversation() has then set
    // the message.
    return conversation && conversation->UpdateFirmware(m_message);
}

void CUpdateFWFuture::Success()
{
    // The outcome lies in which method is called; m_failed is not touched here or in Fail().
    if (m_trayIcon)
        m_trayIcon->FWUpgradeSuccess();
}

void CUpdateFWFuture::Fail()
{
    if (m_trayIcon)
        m_trayIcon->FWUpgradeFailed();
}
