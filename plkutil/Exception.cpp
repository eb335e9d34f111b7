/*
 * Carries error texts as UTF-8 and widens them only when a wide message is asked for.
 */
#include "plkutil/Exception.h"

#include <wx/strconv.h>

namespace plkutil {

Throwable::Throwable(const char* message, int code) : m_message(message ? message : ""), m_code(code) {}

const wchar_t* Throwable::getMessageW() const
{
    if (m_messageW.empty() && !m_message.empty()) {
        wxString wide = wxString::FromUTF8(m_message.c_str(), m_message.size());
        // The message is not empty here, so an empty result can only mean that the bytes were not
        // valid UTF-8.
        if (wide.empty())
            wide = wxString(m_message.c_str(), wxConvLibc);
        if (!wide.empty()) {
            m_messageW = wide.ToStdWstring();
        } else {
            // Going through unsigned char keeps high bytes positive: 0xE9 becomes 0xE9, not a
            // sign-extended value.
            for (unsigned char c : m_message)
                m_messageW.push_back(static_cast<wchar_t>(c));
        }
    }
    return m_messageW.c_str();
}

Exception::Exception(const wxString& message, int code) : Throwable(message.utf8_str().data(), code) {}

IOException::IOException(const wxString& message, int code) : Exception(message.utf8_str().data(), code) {}

} // namespace plkutil
