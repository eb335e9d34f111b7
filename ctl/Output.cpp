/*
 * Turns results into lines on stdout and messages on stderr, and builds the JSON documents that
 * can be printed in place of plain text. A document is put together as a tree of Json values,
 * rendered to one UTF-8 string by a recursive walk, and then sent down the same path as a plain
 * line. A failed write to stdout is remembered in a flag that OutFailed() reports, so callers
 * needn't check each line.
 */
#include "ctl/Output.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "plkutil/Util.h"

namespace vxctl {

namespace {

// Set by Write() and not cleared again, so one lost line marks the whole run.
bool g_outFailed = false;

// Flushing after each line brings an error such as a full disk to light here, not at exit.
// Failures on stderr go unrecorded.
void Write(FILE* stream, const wxString& line)
{
    const wxScopedCharBuffer utf8 = line.utf8_str();
    if (std::fwrite(utf8.data(), 1, utf8.length(), stream) != utf8.length() || std::fputc('\n', stream) == EOF ||
        std::fflush(stream) != 0) {
        if (stream == stdout)
            g_outFailed = true;
    }
}

void WriteString(std::string& out, const std::string& text)
{
    out += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t length = plkutil::Util::DecodeUTF8(p + i, text.size() - i, cp);
        // A byte that doesn't decode costs one replacement escape, and decoding resumes at the
        // very next byte, so the text after it is kept.
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        char escape[8];
        if (cp == '"') {
            out += "\\\"";
        } else if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    out += '"';
}

void Indent(std::string& out, int depth)
{
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

} // namespace

wxString TerminalSafe(const wxString& text)
{
    return plkutil::Util::LogSafe(text, std::numeric_limits<size_t>::max() / 2);
}

wxString TerminalSafe(const std::string& utf8)
{
    return plkutil::Util::LogSafe(utf8, std::numeric_limits<size_t>::max() / 2);
}

void Out(const wxString& line)
{
    Write(stdout, line);
}

void Err(const wxString& message)
{
    Write(stderr, "vx417ctl: " + message);
}

bool OutFailed()
{
    return g_outFailed;
}

Json Json::Bool(bool value)
{
    Json json;
    json.m_type = EBool;
    json.m_bool = value;
    return json;
}

Json Json::Number(int64_t value)
{
    Json json;
    json.m_type = ENumber;
    json.m_integer = value;
    return json;
}

Json Json::Number(double value)
{
    Json json;
    // JSON has no infinities or NaN.
    if (!std::isfinite(value))
        return json;
    json.m_type = ENumber;
    json.m_integral = false;
    json.m_real = value;
    return json;
}

Json Json::String(const std::string& utf8)
{
    Json json;
    json.m_type = EString;
    json.m_string = utf8;
    return json;
}

Json Json::String(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return String(std::string(utf8.data(), utf8.length()));
}

Json Json::Array()
{
    Json json;
    json.m_type = EArray;
    return json;
}

Json Json::Object()
{
    Json json;
    json.m_type = EObject;
    return json;
}

// Leaves m_type alone: items show up in the text only if the value came from Array().
Json& Json::Add(Json value)
{
    m_items.push_back(std::move(value));
    return *this;
}

// Fields keep the order in which they were first set; setting a name again replaces its value in
// place, so no name appears twice.
Json& Json::Set(const char* name, Json value)
{
    for (auto& field : m_fields) {
        if (field.first == name) {
            field.second = std::move(value);
            return *this;
        }
    }
    m_fields.emplace_back(name, std::move(value));
    return *this;
}

std::string Json::Text() const
{
    std::string out;
    Write(out, 0);
    return out;
}

// The caller has already placed the opening bracket; `depth` indents the closing one, and children
// go one level deeper. An object in a top-level array thus has its braces at two spaces and its
// fields at four.
void Json::Write(std::string& out, int depth) const
{
    switch (m_type) {
    case ENull: out += "null"; break;
    case EBool: out += m_bool ? "true" : "false"; break;
    case ENumber: {
        char number[32];
        if (m_integral)
            std::snprintf(number, sizeof number, "%lld", static_cast<long long>(m_integer));
        else
            std::snprintf(number, sizeof number, "%.15g", m_real);
        out += number;
        break;
    }
    case EString: WriteString(out, m_string); break;
    case EArray:
        if (m_items.empty()) {
            out += "[]";
            break;
        }
        out += '[';
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (i)
                out += ',';
            Indent(out, depth + 1);
            m_items[i].Write(out, depth + 1);
        }
        Indent(out, depth);
        out += ']';
        break;
    case EObject:
        if (m_fields.empty()) {
            out += "{}";
            break;
        }
        out += '{';
        for (size_t i = 0; i < m_fields.size(); ++i) {
            if (i)
                out += ',';
            Indent(out, depth + 1);
            WriteString(out, m_fields[i].first);
            out += ": ";
            m_fields[i].second.Write(out, depth + 1);
        }
        Indent(out, depth);
        out += '}';
        break;
    }
}

// FromUTF8() gives an empty string for malformed input, so this relies on WriteString() having
// replaced undecodable bytes.
void OutJson(const Json& document)
{
    Out(wxString::FromUTF8(document.Text()));
}

} // namespace vxctl
