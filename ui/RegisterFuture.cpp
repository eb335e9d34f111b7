#include "ui/RegisterFuture.h"

#include <algorithm>

#include <wx/intl.h>
#include <wx/log.h>

#include "norvcode/CHIDPort.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"
#include "plkutil/Util.h"
#include "ui/MainFrame.h"

namespace {

wxString ThrowableText(const plkutil::Throwable& e)
{
    const wchar_t* text = e.getMessageW();
    return text ? wxString(text) : wxString();
}

} // namespace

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

    norv::CHIDPort port;
    norvcode::REV3Interface device;
    norvcode::Response serialAnswer;
    try {
        port.m_vid = norv::CHIDPort::ms_vid;
        port.m_pid = norv::CHIDPort::ms_pid;
        port.OpenL();
        device.setPort(&port);
        device.setTrace(false);
        std::string serial;
        serialAnswer = device.getSerialNo(serial);
    } catch (const plkutil::Throwable& e) {
        const wxString text = ThrowableText(e);
        wxLogError("%s", plkutil::Util::LogSafe(text));
        m_message = wxString::Format(_("Unable to communicate with the VX-417wifi device: %s"), text);
        return false;
    }

    try {
        norvcoderpc::pbRequest request;
        norvcoderpc::pbResponse response;
        const plkutil::CBuffer& data = serialAnswer.getData();
        const size_t snLength = std::min<size_t>(8, data.getDataLen());
        switch (m_kind) {
        case EKindRegister:
            request.set_type(norvcoderpc::pbRequest::ERegister);
            break;
        case EKindFetchData:
            request.set_type(norvcoderpc::pbRequest::EGetRegData);
            break;
        default:
            wxLogError("Unknown job");
            return false;
        }
        SetAppInfo(request);
        request.set_sn(reinterpret_cast<const char*>(data.getData()), snLength);
        PerformCommands(device, request, response);

        if (m_kind == EKindRegister) {
            if (response.type() == norvcoderpc::pbResponse::ERegisterURL && response.has_registerurl() &&
                !response.registerurl().empty()) {
                m_registrationURL = response.registerurl();
                m_urlReceived = true;
            }
            if (!m_urlReceived) {
                wxLogError("The registration ended without a page address (answer type %d)",
                           static_cast<int>(response.type()));
                m_message = _("The service did not send a registration page.");
                return false;
            }
            if (!IsWebAddress(RegistrationAddress())) {
                wxLogError("Refused to open the registration address %s", QuotedForLog(m_registrationURL));
                m_message = _("The service sent a registration page address that cannot be opened.");
                return false;
            }
        } else {
            m_regDataReceived = response.type() == norvcoderpc::pbResponse::ERegData;
            if (!m_regDataReceived) {
                wxLogError("The registration data conversation ended without the data (answer type %d)",
                           static_cast<int>(response.type()));
                m_message = _("The service did not confirm the registration.");
                return false;
            }
        }
    } catch (const plkutil::Throwable& e) {
        m_message = ThrowableText(e);
        wxLogError("%s", plkutil::Util::LogSafe(m_message));
        return false;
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
