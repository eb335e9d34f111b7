/*
 * Runs one of the two registration conversations, picked by m_kind, and reports to the main
 * window. Exec() leaves its result in the members; Success() or Fail() then clears m_pending and
 * calls RegisterDone(), which chooses the next step. m_kind must stay unchanged while a run is
 * out.
 */
#include "ui/RegisterFuture.h"

#include <wx/intl.h>
#include <wx/log.h>

#include "service/Registration.h"
#include "ui/MainFrame.h"

RegisterFuture::RegisterFuture()
    : m_mainFrame(nullptr), m_kind(EKindRegister), m_urlReceived(false), m_regDataReceived(false), m_pending(false)
{
}

wxString RegisterFuture::RegistrationAddress() const
{
    return vxservice::RegistrationAddress(m_registrationURL);
}

bool RegisterFuture::IsWebAddress(const wxString& url)
{
    return vxservice::IsWebAddress(url);
}

wxString RegisterFuture::QuotedForLog(const std::string& bytes)
{
    return vxservice::QuotedForLog(bytes);
}

bool RegisterFuture::Exec()
{
    // Nothing of an earlier run may stand for this one.
    m_urlReceived = false;
    m_regDataReceived = false;
    m_message.clear();

    if (InterfaceHeldElsewhere())
        return false;
    if (m_kind != EKindRegister && m_kind != EKindFetchData) {
        wxLogError("Unknown job");
        return false;
    }
    vxservice::Conversation* conversation = Conversation();
    if (!conversation)
        return false;

    vxservice::RegistrationAnswer answer;
    if (!conversation->Register(m_kind == EKindFetchData, answer, m_message))
        return false;
    vxservice::RegistrationOutcome outcome;
    const bool done =
        vxservice::AcceptRegistration(m_kind == EKindFetchData, answer, m_registrationURL, outcome, m_message);
    // Copied even when done is false, so the records also tell what arrived in a failed run.
    m_urlReceived = outcome.urlReceived;
    m_regDataReceived = outcome.regDataReceived;
    return done;
}

void RegisterFuture::Success()
{
    m_pending = false;
    m_failed = false;
    // Tested before RegisterDone(true), which moves m_kind from 0 to 1; afterwards the page would
    // not open.
    if (m_kind == EKindRegister && m_urlReceived)
        MainFrame::OpenLinkInBrowser(RegistrationAddress());
    if (m_mainFrame)
        m_mainFrame->RegisterDone(true);
}

void RegisterFuture::Fail()
{
    // While this is set, the register button and the confirmation dialog start no new run.
    m_pending = false;
    m_failed = true;
    if (m_mainFrame)
        m_mainFrame->RegisterDone(false);
}
