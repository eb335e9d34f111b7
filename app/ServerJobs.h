// The server jobs of the tray icon: the update check and the firmware update.
//
// Each job object belongs to the tray icon, is queued on the application's
// job runner and is reused for every run. Exec() runs on the worker thread;
// Success() and Fail() hand the outcome to the tray icon on the GUI thread,
// which reads the failed flag, the message text and (update check) the last
// answer of the service.
//
// This version opens the interface as a run does and reports every reason
// the run cannot go on (the other PC application holds the interface, no
// interface on USB); the conversation with the update service itself is not
// part of this version, and a run that gets that far says so in its message.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include "plkutil/MFunctionPointer.h"
#include "vx417_upgradesRPC.pb.h"

class MyTaskBarIcon;

// What every server job shares: where its progress goes, its outcome flag and
// its text for the user.
class VX417RPCFuture : public MFunctionPointer {
public:
    VX417RPCFuture();

    // The handler that receives the job's progress events (the job runner).
    void SetEventSink(wxEvtHandler* sink) { m_eventSink = sink; }
    wxEvtHandler* GetEventSink() const { return m_eventSink; }

    bool IsFailed() const { return m_failed; }
    void SetFailed(bool failed) { m_failed = failed; }
    // Why the last run failed, or what it has to show.
    const wxString& GetMessage() const { return m_message; }
    void SetMessage(const wxString& message) { m_message = message; }

    // Posts an ID_TASK_PROGRESS event to the event sink (thread-safe): the
    // text, the maximum (0: text only) and the position.
    void PostProgressEvent(const wxString& text, int max, int pos) const;

protected:
    // Step shared by both jobs before the interface is opened: true (with the
    // message set and logged) when the other PC application holds it.
    bool InterfaceHeldElsewhere();
    // Opens the interface on USB and closes it again at once; false, with the
    // no-device text as the message and the cause in the error log, when no
    // interface can be opened.
    bool ProbeInterface();
    // A run as far as this version goes: the two steps above, then the
    // message that the service is not available. Always false.
    bool RunUpToTheService();

    wxEvtHandler* m_eventSink;
    bool m_failed;
    wxString m_message;
};

// The user's text for a check or update that found no interface on USB.
wxString NoDeviceText();

class CChkUpdateFuture : public VX417RPCFuture {
public:
    CChkUpdateFuture();

    bool Exec() override;
    // failed = false / true, then the tray icon's UpdateCheckCompleted().
    void Success() override;
    void Fail() override;

    MyTaskBarIcon* m_trayIcon;
    // The final answer of the last conversation.
    norvcoderpc::pbResponse m_lastResponse;
    // Set by the tray icon for an unattended check and read back by it; the
    // job itself does not use it.
    bool m_automatic;
};

class CUpdateFWFuture : public VX417RPCFuture {
public:
    CUpdateFWFuture();

    bool Exec() override;
    // The tray icon's FWUpgradeSuccess() / FWUpgradeFailed().
    void Success() override;
    void Fail() override;

    MyTaskBarIcon* m_trayIcon;
};
