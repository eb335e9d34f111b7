// The server jobs of the tray icon: the update check and the firmware update.
//
// Each job object belongs to the tray icon, is queued on the application's
// job runner and is reused for every run. Exec() runs on the worker thread
// and holds one conversation with the update service, relaying the service's
// commands to the interface on USB; Success() and Fail() hand the outcome to
// the tray icon on the GUI thread, which reads the failed flag, the message
// text and (update check) the last answer of the service.
#pragma once

#include <string>

#include <wx/event.h>
#include <wx/string.h>

#include "norvcode/CRPCFuture.h"
#include "norvcode/DeviceRecords.h"
#include "norvcode/MProgressHandler.h"
#include "vx417_upgradesRPC.pb.h"

class MyTaskBarIcon;

namespace norv {
class CHIDPort;
}

// What every server job shares: the service's endpoint and the application's
// identity towards it, and progress reported to the event sink (the runner).
class VX417RPCFuture : public norvcode::CRPCFuture, public norvcode::MProgressHandler {
public:
    VX417RPCFuture();

    const char* getClassName() const override { return "VX417RPCFuture"; }

    // Takes the endpoint and the extra certificates from the settings. The
    // settings are not safe to read on the worker thread, so this runs on the
    // GUI thread: when a job is made, and whenever the settings change.
    static void ReadServiceSettings();

    std::string server() override;
    std::string userAgent() override;
    std::string appVersion() override;
    // The locale the application started with, fixed on first use.
    std::string appLanguage() override;
    wxString trustedCertificates() override;

    void SetFailed(bool failed) { m_failed = failed; }
    void SetMessage(const wxString& message) { m_message = message; }

    // Posts an ID_TASK_PROGRESS event to the event sink (thread-safe): the
    // text, the maximum (0: text only) and the position.
    void PostProgressEvent(const wxString& text, int max, int pos) const override;

    static std::string m_server;
    static std::string m_version;
    static std::string m_lang;
    static wxString m_certificates;

protected:
    // True (with the message set and logged) when the other PC application
    // holds the interface; the port is then left alone.
    bool InterfaceHeldElsewhere();
    // Opens the interface on USB with tracing off and the given read
    // time-out.
    static void OpenDevice(norv::CHIDPort& port, norvcode::REV3Interface& device, int readTimeoutMs);
};

// The user's text for a check or update that found no interface on USB.
wxString NoDeviceText();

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
    norvcoderpc::pbResponse m_lastResponse;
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
