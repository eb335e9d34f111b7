// The registration job of the main window. A registration takes two
// conversations with the service and one step by the user between them:
// kind 0 sends the interface's serial number and receives the address of the
// registration page, which Success() opens in the browser; once the user has
// confirmed, kind 1 fetches the registration data while the service drives
// the interface through the relay.
//
// Each run records what its conversation ended with, and a run that did not
// end the way its kind needs is a failure the user is told about:
//   - kind 0 must end with an ERegisterURL answer that carries a non-empty
//     address ("The service did not send a registration page."), and that
//     address must be an http or https URL with a host; anything else is
//     logged and refused ("The service sent a registration page address that
//     cannot be opened."), so the browser never gets an empty, stale or
//     foreign address;
//   - kind 1 must end with an ERegData answer ("The service did not confirm
//     the registration.").
// The address itself is kept from run to run; only the records are reset.
#pragma once

#include <string>

#include <wx/string.h>

#include "app/ServerJobs.h"

class MainFrame;

class RegisterFuture : public VX417RPCFuture {
public:
    enum { EKindRegister = 0, EKindFetchData = 1 };

    RegisterFuture();

    const char* getClassName() const override { return "RegisterFuture"; }

    bool Exec() override;
    // Opens the page (kind 0), then the window's RegisterDone(true).
    void Success() override;
    // The window's RegisterDone(false).
    void Fail() override;

    // The registration address as the browser gets it.
    wxString RegistrationAddress() const;
    // Whether `url` may be handed to the browser: http or https (in any
    // case) followed by "//" and a non-empty host, and no blank or control
    // character anywhere.
    static bool IsWebAddress(const wxString& url);
    // `bytes` in double quotes, with quotes, backslashes, control characters
    // and bytes outside ASCII escaped: an address from outside, fit for one
    // log line.
    static wxString QuotedForLog(const std::string& bytes);

    MainFrame* m_mainFrame;
    int m_kind;
    std::string m_registrationURL;
    // Of the latest run: an address arrived / the data arrived.
    bool m_urlReceived;
    bool m_regDataReceived;
    // Set by the window when it queues the job, cleared when the result
    // is delivered (GUI thread only): no second run may be queued while one
    // is out, since Exec() reads the kind.
    bool m_pending;
};
