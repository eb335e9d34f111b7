/*
 * Judges the answer that ends a registration conversation, by pure checks that share no state.
 * AcceptRegistration takes the data branch or the address branch. An address is stored first, then
 * decoded by RegistrationAddress and tested by IsWebAddress. If refused, its raw bytes reach the
 * log through QuotedForLog.
 */
#include "service/Registration.h"

#include <wx/intl.h>
#include <wx/log.h>

#include "plkutil/Util.h"

namespace vxservice {

bool IsWebAddress(const wxString& url)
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
    // "me@host:8443" has become "host:8443" by now and gives "host". A bracketed IPv6 host holds
    // colons itself, so "[::1]:80" is read up to the bracket and gives "::1".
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

wxString RegistrationAddress(const std::string& bytes)
{
    // Bytes that do not convert give an empty string, which IsWebAddress refuses for want of a
    // colon.
    return wxString(bytes.c_str(), wxConvLibc);
}

wxString QuotedForLog(const std::string& bytes)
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

bool AcceptRegistration(bool fetchData, const RegistrationAnswer& answer, std::string& address,
                        RegistrationOutcome& outcome, wxString& message)
{
    outcome = RegistrationOutcome();
    if (fetchData) {
        outcome.regDataReceived = answer.isRegData;
        if (!outcome.regDataReceived) {
            wxLogError("The registration data conversation ended without the data (answer type %d)", answer.type);
            message = _("The service did not confirm the registration.");
            return false;
        }
        return true;
    }
    if (answer.isRegisterUrl && answer.hasUrl && !answer.url.empty()) {
        // Stored before the address check, so a refused address still reaches the caller with
        // urlReceived true.
        address = answer.url;
        outcome.urlReceived = true;
    }
    if (!outcome.urlReceived) {
        wxLogError("The registration ended without a page address (answer type %d)", answer.type);
        message = _("The service did not send a registration page.");
        return false;
    }
    if (!IsWebAddress(RegistrationAddress(address))) {
        wxLogError("Refused to open the registration address %s", QuotedForLog(address));
        message = _("The service sent a registration page address that cannot be opened.");
        return false;
    }
    return true;
}

} // namespace vxservice
