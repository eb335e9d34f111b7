// The registration job of the main window. A registration takes two
// conversations with the service and one step by the user between them:
// kind 0 sends the interface's serial number and receives the address of the
// registration page, which Success() opens in the browser; once the user has
// confirmed, kind 1 fetches the registration data while the service drives
// the interface through the relay.
//
// Each run records what its conversation ended with, and a run that did not
// end the way its kind needs is a failure the user is told about, by the
// rules the command line follows too (service/Registration.h). The address
// itself is kept from run to run; only the records are reset.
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
    // vxservice::IsWebAddress() and vxservice::QuotedForLog().
    static bool IsWebAddress(const wxString& url);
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
