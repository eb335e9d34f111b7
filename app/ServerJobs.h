// The server jobs of the tray icon: the update check and the firmware update.
//
// Each job object belongs to the tray icon, is queued on the application's
// job runner and is reused for every run. Exec() runs on the worker thread
// and holds one conversation with the update service, relaying the service's
// commands to the interface on USB; Success() and Fail() hand the outcome to
// the tray icon on the GUI thread, which reads the failed flag, the message
// text and (update check) the last answer of the service.
//
// The conversations themselves are the service library's
// (service/ServiceInterface.h), opened on a job's first run; the identity
// towards the service is the one the command line has too
// (service/ServiceIdentity.h).
#pragma once

#include <string>

#include <wx/event.h>
#include <wx/string.h>

#include "service/ServiceIdentity.h"
#include "norvcode/DeviceRecords.h"
#include "plkutil/MFunctionPointer.h"

class MyTaskBarIcon;

// What every server job shares: the service's endpoint and the application's
// identity towards it, and progress reported to the event sink (the runner).
class VX417RPCFuture : public MFunctionPointer, public vxservice::ServiceIdentity {
public:
    VX417RPCFuture();
    VX417RPCFuture(const VX417RPCFuture&) = delete;
    VX417RPCFuture& operator=(const VX417RPCFuture&) = delete;
    ~VX417RPCFuture() override;

    const char* getClassName() const override { return "VX417RPCFuture"; }

    // ReadServiceSettings() runs on the GUI thread: when a job is made, and
    // whenever the settings change.

    void SetFailed(bool failed) { m_failed = failed; }
    void SetMessage(const wxString& message) { m_message = message; }
    void SetEventSink(wxEvtHandler* sink) { m_eventSink = sink; }
    wxEvtHandler* GetEventSink() const { return m_eventSink; }
    bool IsFailed() const { return m_failed; }
    const wxString& GetMessage() const { return m_message; }

    // Posts an ID_TASK_PROGRESS event to the event sink (thread-safe): the
    // text, the maximum (0: text only) and the position.
    void PostProgressEvent(const wxString& text, int max, int pos) const override;

protected:
    // True (with the message set and logged) when the other PC application
    // holds the interface; the port is then left alone.
    bool InterfaceHeldElsewhere();
    // This job's conversations, made on the first call (worker thread); null
    // when the service library cannot be loaded, the message then set.
    vxservice::Conversation* Conversation();

    wxEvtHandler* m_eventSink;
    bool m_failed;
    // The job's result text for the user.
    wxString m_message;

private:
    vxservice::Conversation* m_conversation;
};

class CChkUpdateFuture : public VX417RPCFuture {
public:
    CChkUpdateFuture();
    const char* getClassName() const override { return "CChkUpdateFuture"; }

    bool Exec() override;
    // failed = false / true, then the tray icon's UpdateCheckCompleted().
    void Success() override;
    void Fail() override;

    MyTaskBarIcon* m_trayIcon;
    // The final answer of the last conversation.
    vxservice::UpdateAnswer m_lastAnswer;
    // Read during the check; only the IP address is used.
    norvcode::TWifiDetailTag m_wifiDetail;
    // The answer to the code-block version query; only whether it came is
    // used.
    norvcode::TCBVerResponseTag m_cbVersion;
    // The firmware status read during the check was not "sound" (4).
    bool m_cbCorrupt;
    // Set by the tray icon for an unattended check and read back by it; the
    // job itself does not use it.
    bool m_automatic;
};

class CUpdateFWFuture : public VX417RPCFuture {
public:
    CUpdateFWFuture();
    const char* getClassName() const override { return "CUpdateFWFuture"; }

    bool Exec() override;
    // The tray icon's FWUpgradeSuccess() / FWUpgradeFailed().
    void Success() override;
    void Fail() override;

    MyTaskBarIcon* m_trayIcon;
};
