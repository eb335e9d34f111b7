#include "ui/RegisterFuture.h"

#include <algorithm>

#include <wx/intl.h>
#include <wx/log.h>

#include "plkutil/Util.h"
#include "ui/MainFrame.h"

RegisterFuture::RegisterFuture()
    : m_mainFrame(nullptr), m_kind(EKindRegister), m_urlReceived(false), m_regDataReceived(false), m_pending(false)
{
}

wxString RegisterFuture::RegistrationAddress() const
{
    return wxString(m_registrationURL.c_str(), wxConvLibc);
}

bool RegisterFuture::IsWebAddress(const wxString& url)
{
    for (wxUniChar c : url)
        if (c.GetValue() <= 0x20 || c.GetValue() == 0x7F)
            return false;
    const int colon = url.Find(':');
    if (colon == wxNOT_FOUND)
        return false;
    const wxString scheme = url.Left(colon).Lower();
    if (scheme != "http" && scheme != "https")
        return false;
    const wxString rest = url.Mid(colon + 1);
    if (!rest.StartsWith("//"))
        return false;

    wxString authority = rest.Mid(2);
    const size_t end = authority.find_first_of("/?#");
    if (end != wxString::npos)
        authority.Truncate(end);
    const size_t at = authority.rfind('@');
    if (at != wxString::npos)
        authority = authority.Mid(at + 1);
    wxString host;
    if (authority.StartsWith("[")) {
        const size_t close = authority.find(']');
        if (close == wxString::npos)
            return false;
        host = authority.Mid(1, close - 1);
    } else {
        host = authority.BeforeFirst(':');
    }
    return !host.empty();
}

wxString RegisterFuture::QuotedForLog(const std::string& bytes)
{
    wxString out = "\"";
    size_t used = 0;
    for (const char ch : bytes) {
        // Bounded like any outside text in a log line.
        if (out.length() + 4 > plkutil::Util::KLogTextLimit)
            break;
        ++used;
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\')
            out << '\\' << static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F)
            out << wxString::Format("\\x%02X", c);
        else
            out << static_cast<char>(c);
    }
    out << '"';
    if (used < bytes.size())
        out << wxString::Format(" [... %lu bytes]", static_cast<unsigned long>(bytes.size()));
    return out;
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

    if (m_kind == EKindRegister) {
        if (answer.isRegisterUrl && answer.hasUrl && !answer.url.empty()) {
            m_registrationURL = answer.url;
            m_urlReceived = true;
        }
        if (!m_urlReceived) {
            wxLogError("The registration ended without a page address (answer type %d)", answer.type);
            m_message = _("The service did not send a registration page.");
            return false;
        }
        if (!IsWebAddress(RegistrationAddress())) {
            wxLogError("Refused to open the registration address %s", QuotedForLog(m_registrationURL));
            m_message = _("The service sent a registration page address that cannot be opened.");
            return false;
        }
    } else {
        m_regDataReceived = answer.isRegData;
        if (!m_regDataReceived) {
            wxLogError("The registration data conversation ended without the data (answer type %d)", answer.type);
            m_message = _("The service did not confirm the registration.");
            return false;
        }
    }
    return true;
}

void RegisterFuture::Success()
{
    m_pending = false;
    m_failed = false;
    if (m_kind == EKindRegister && m_urlReceived)
        MainFrame::OpenLinkInBrowser(RegistrationAddress());
    if (m_mainFrame)
        m_mainFrame->RegisterDone(true);
}

void RegisterFuture::Fail()
{
    m_pending = false;
    m_failed = true;
    if (m_mainFrame)
        m_mainFrame->RegisterDone(false);
}
