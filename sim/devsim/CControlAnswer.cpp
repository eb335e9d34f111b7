/*
 * Builds the one-line answer to a control command: key=value pairs gather behind "OK", unless a
 * failure was recorded, in which case Line() drops them and gives "ERR" with the message.
 */
#include "sim/devsim/CControlAnswer.h"

namespace devsim {

std::string CControlAnswer::Quote(const std::string& value)
{
    // An empty value is quoted too, so that it shows as "" after the equals sign.
    bool plain = !value.empty();
    for (char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ' ' || c == '"' || c == '\'' || c == '\\')
            plain = false;
    }
    if (plain)
        return value;
    std::string out = "\"";
    for (char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out.push_back('\\');
        // Control characters become "?", which keeps a line break in a value from splitting the
        // answer.
        out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
    }
    out.push_back('"');
    return out;
}

void CControlAnswer::Add(const std::string& key, const std::string& value)
{
    m_pairs += " " + key + "=" + Quote(value);
}

void CControlAnswer::Fail(const std::string& message)
{
    // The first failure wins; later messages are dropped.
    if (m_failed)
        return;
    m_failed = true;
    m_error = message;
}

std::string CControlAnswer::Line() const
{
    if (m_failed) {
        std::string text = m_error;
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
        return "ERR " + text;
    }
    return "OK" + m_pairs;
}

} // namespace devsim
