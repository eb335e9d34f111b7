#include "plkutil/Util.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/url.h>

namespace plkutil {

namespace {

// The length of the well-formed UTF-8 sequence at `p` (at most `n` bytes
// there) and its code point, or 0 when the bytes are not one: overlong
// forms, surrogates and values past U+10FFFF are not UTF-8 either.
size_t decodeUTF8(const unsigned char* p, size_t n, uint32_t& cp)
{
    const unsigned char b = p[0];
    size_t len;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

size_t utf8Length(const wxString& text)
{
    size_t total = 0;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const uint32_t cp = static_cast<uint32_t>((*it).GetValue());
        total += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    return total;
}

// The escaped form of `bytes` (`total` bytes in the whole text, of which
// these are the first) within `limit` bytes.
wxString logSafe(const char* bytes, size_t length, size_t total, size_t limit)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(std::min(limit, length) + 16);
    size_t i = 0;
    while (i < length) {
        uint32_t cp = 0;
        const size_t len = decodeUTF8(p + i, length - i, cp);
        char piece[8];
        size_t pieceLen;
        if (len == 0) {
            pieceLen = static_cast<size_t>(std::snprintf(piece, sizeof piece, "\\x%02X", p[i]));
        } else if (cp == '\\') {
            pieceLen = 2, piece[0] = '\\', piece[1] = '\\';
        } else if (cp == '\n') {
            pieceLen = 2, piece[0] = '\\', piece[1] = 'n';
        } else if (cp == '\r') {
            pieceLen = 2, piece[0] = '\\', piece[1] = 'r';
        } else if (cp == '\t') {
            pieceLen = 2, piece[0] = '\\', piece[1] = 't';
        } else if (cp < 0x20 || cp == 0x7F) {
            pieceLen = static_cast<size_t>(std::snprintf(piece, sizeof piece, "\\x%02X", static_cast<unsigned>(cp)));
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
            // Some viewers break lines at these, too.
            pieceLen = static_cast<size_t>(std::snprintf(piece, sizeof piece, "\\u%04X", static_cast<unsigned>(cp)));
        } else {
            pieceLen = len;
            std::memcpy(piece, p + i, len);
        }
        if (out.size() + pieceLen > limit)
            break;
        out.append(piece, pieceLen);
        i += len == 0 ? 1 : len;
    }
    if (i < total)
        out += " [... " + std::to_string(total) + " bytes]";
    return wxString::FromUTF8(out.data(), out.size());
}

// The first of the variables that is set and not empty.
wxString firstEnv(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value)
            return wxString::FromUTF8(value).Trim(true).Trim(false);
    }
    return wxString();
}

bool parsePort(const wxString& text, int& port)
{
    if (text.empty() || text.length() > 5)
        return false;
    long value = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

// Splits "[user:password@]host:port" into "[user:password@]host" and the
// port; libcurl takes the credentials back out of the host part.
bool splitHostPort(const wxString& authority, wxString& host, int& port)
{
    size_t at = authority.rfind('@');
    size_t hostStart = at == wxString::npos ? 0 : at + 1;
    size_t colon;
    if (hostStart < authority.length() && authority[hostStart] == '[') {
        size_t close = authority.find(']', hostStart);
        if (close == wxString::npos || close + 1 >= authority.length() || authority[close + 1] != ':')
            return false;
        colon = close + 1;
    } else {
        colon = authority.rfind(':');
        if (colon == wxString::npos || colon < hostStart)
            return false;
    }
    if (colon == hostStart)
        return false;
    if (!parsePort(authority.Mid(colon + 1), port))
        return false;
    host = authority.Left(colon);
    return true;
}

// "http://proxy:3128/", "proxy:3128" or "socks5h://u:p@proxy:1080". A plain
// HTTP proxy is handed on as host and port; any other scheme stays in front
// of the host, where libcurl reads it.
bool parseProxy(const wxString& value, wxString& host, int& port)
{
    wxString rest = value;
    wxString scheme;
    size_t sep = rest.find("://");
    if (sep != wxString::npos) {
        scheme = rest.Left(sep).Lower();
        rest = rest.Mid(sep + 3);
    }
    size_t slash = rest.find('/');
    if (slash != wxString::npos)
        rest = rest.Left(slash);
    wxString h;
    int p = 0;
    if (!splitHostPort(rest, h, p))
        return false;
    host = (scheme.empty() || scheme == "http") ? h : scheme + "://" + h;
    port = p;
    return true;
}

// The host of a URL, lower case, without brackets, credentials or port.
wxString urlHost(const wxString& url)
{
    wxString rest = url;
    size_t sep = rest.find("://");
    if (sep != wxString::npos)
        rest = rest.Mid(sep + 3);
    size_t end = rest.find_first_of("/?#");
    if (end != wxString::npos)
        rest = rest.Left(end);
    size_t at = rest.rfind('@');
    if (at != wxString::npos)
        rest = rest.Mid(at + 1);
    if (rest.StartsWith("[")) {
        size_t close = rest.find(']');
        return (close == wxString::npos ? rest.Mid(1) : rest.Mid(1, close - 1)).Lower();
    }
    size_t colon = rest.find(':');
    if (colon != wxString::npos)
        rest = rest.Left(colon);
    return rest.Lower();
}

// An IPv4 or IPv6 literal as bytes; false for a name.
bool ipBytes(const wxString& text, std::vector<unsigned char>& out)
{
    unsigned char buf[16];
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (inet_pton(AF_INET, utf8.data(), buf) == 1) {
        out.assign(buf, buf + 4);
        return true;
    }
    if (inet_pton(AF_INET6, utf8.data(), buf) == 1) {
        out.assign(buf, buf + 16);
        return true;
    }
    return false;
}

bool sameIPPrefix(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, unsigned bits)
{
    if (a.size() != b.size() || bits > a.size() * 8)
        return false;
    for (unsigned i = 0; i < bits; ++i) {
        unsigned mask = 0x80u >> (i % 8);
        if ((a[i / 8] & mask) != (b[i / 8] & mask))
            return false;
    }
    return true;
}

// no_proxy as the common tools read it: "*" for every host; names match
// themselves and their subdomains (a leading "." or "*." changes nothing);
// IP literals match exactly or, written "address/bits", by prefix.
bool exemptByNoProxy(const wxString& host)
{
    const wxString list = firstEnv({"no_proxy", "NO_PROXY"});
    if (list.empty() || host.empty())
        return false;
    std::vector<unsigned char> hostIP;
    const bool hostIsIP = ipBytes(host, hostIP);
    wxStringTokenizer tokens(list, ", \t", wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens()) {
        wxString entry = tokens.GetNextToken().Lower();
        if (entry == "*")
            return true;
        if (hostIsIP) {
            unsigned bits = static_cast<unsigned>(hostIP.size() * 8);
            size_t slash = entry.find('/');
            if (slash != wxString::npos) {
                unsigned long b = 0;
                if (!entry.Mid(slash + 1).ToULong(&b, 10))
                    continue;
                bits = static_cast<unsigned>(b);
                entry = entry.Left(slash);
            }
            if (entry.StartsWith("[") && entry.EndsWith("]"))
                entry = entry.Mid(1, entry.length() - 2);
            std::vector<unsigned char> entryIP;
            if (ipBytes(entry, entryIP) && sameIPPrefix(hostIP, entryIP, bits))
                return true;
            continue;
        }
        if (entry.StartsWith("*."))
            entry = entry.Mid(1);
        if (entry.StartsWith("."))
            entry = entry.Mid(1);
        if (entry.empty())
            continue;
        if (host == entry || host.EndsWith("." + entry))
            return true;
    }
    return false;
}

// The Linux source of the system proxy: the session's environment, in the
// order the common tools read it.
bool environmentProxy(const wxString& url, wxString& host, int& port)
{
    wxString value = firstEnv({"https_proxy", "HTTPS_PROXY"});
    if (value.empty())
        value = firstEnv({"http_proxy", "HTTP_PROXY"});
    if (value.empty() || exemptByNoProxy(urlHost(url)))
        return false;
    return parseProxy(value, host, port);
}

bool modificationTime(const wxString& path, struct timespec& when)
{
    struct stat st;
    if (::stat(path.fn_str(), &st) != 0)
        return false;
    when = st.st_mtim;
    return true;
}

bool earlier(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

long Util::getMillies()
{
    using namespace std::chrono;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Util::sleep(unsigned int microseconds)
{
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

void Util::getSystemProxy(const wxString& url, bool& found, wxString& host, int& port)
{
    found = false;
    wxString h;
    int p = 0;
    if (!environmentProxy(url, h, p))
        return;
    host = h;
    port = p;
    found = true;
}

bool Util::isLocalURL(const wxString& url)
{
    return url.Contains("localhost") || url.Contains("192.168.");
}

void Util::setDefaultProxy(const wxString& url)
{
    bool found = false;
    wxString host;
    int port = 0;
    getSystemProxy(url, found, host, port);
    if (found && !isLocalURL(url))
        wxURL::SetDefaultProxy(wxString::Format("%s:%d", host, port));
}

void Util::replaceFileIfNewer(const wchar_t* source, const wchar_t* target)
{
    const wxString src(source);
    const wxString dst(target);
    struct timespec srcTime, dstTime;
    if (!modificationTime(src, srcTime)) {
        wxLogMessage("File %s does not exist", src);
        return;
    }
    if (modificationTime(dst, dstTime) && !earlier(dstTime, srcTime))
        return;
    if (!wxCopyFile(src, dst, true))
        wxLogError("Failed to copy file");
}

CBuffer Util::stringToBuf(const std::string& s)
{
    CBuffer buffer;
    buffer.copyData(s.data(), s.size());
    return buffer;
}

int Util::getUTCOffset()
{
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local))
        return 0;
    return static_cast<int>(local.tm_gmtoff);
}

std::string Util::fmt(const char* format, ...)
{
    // glibc reports a text too long for the buffer by its length; -1 is an
    // error of the format itself (an unconvertible wide character), which no
    // buffer size cures. Doubling is kept for that case as for formatters
    // that report truncation that way, but only up to a bound.
    static const size_t kGiveUpSize = 1u << 20;
    char stackBuf[256];
    va_list args;
    va_start(args, format);
    va_list retry;
    va_copy(retry, args);
    int n = std::vsnprintf(stackBuf, sizeof stackBuf, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof stackBuf) {
        va_end(retry);
        return std::string(stackBuf, static_cast<size_t>(n));
    }
    size_t size = sizeof stackBuf;
    std::string result;
    for (;;) {
        size = n >= 0 ? static_cast<size_t>(n) + 1 : size * 2;
        if (n < 0 && size > kGiveUpSize)
            break;
        std::vector<char> heap(size);
        va_list again;
        va_copy(again, retry);
        n = std::vsnprintf(heap.data(), size, format, again);
        va_end(again);
        if (n >= 0 && static_cast<size_t>(n) < size) {
            result.assign(heap.data(), static_cast<size_t>(n));
            break;
        }
    }
    va_end(retry);
    return result;
}

wxString Util::LogSafe(const char* utf8, size_t length, size_t limit)
{
    return logSafe(utf8, length, length, limit);
}

wxString Util::LogSafe(const std::string& utf8, size_t limit)
{
    return logSafe(utf8.data(), utf8.size(), utf8.size(), limit);
}

wxString Util::LogSafe(const wxString& text, size_t limit)
{
    // Every character takes at least one byte of the line, so no more than
    // `limit` + 1 of them can matter.
    const wxString head = text.length() > limit + 1 ? text.Left(limit + 1) : text;
    const wxScopedCharBuffer utf8 = head.utf8_str();
    const size_t total = head.length() == text.length() ? utf8.length() : utf8Length(text);
    return logSafe(utf8.data(), utf8.length(), total, limit);
}

size_t Util::DecodeUTF8(const unsigned char* p, size_t n, uint32_t& cp)
{
    return decodeUTF8(p, n, cp);
}

size_t Util::UTF8Prefix(const char* utf8, size_t length, size_t maxBytes)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    size_t i = 0;
    while (i < length) {
        uint32_t cp = 0;
        size_t len = decodeUTF8(p + i, length - i, cp);
        if (len == 0)
            len = 1;
        if (i + len > maxBytes)
            break;
        i += len;
    }
    return i;
}

wxString Util::ShortText(const std::string& utf8, size_t maxBytes)
{
    if (utf8.size() <= maxBytes)
        return wxString::FromUTF8(utf8.data(), utf8.size());
    const size_t kept = UTF8Prefix(utf8.data(), utf8.size(), maxBytes);
    return wxString::FromUTF8(utf8.data(), kept) + wxString::FromUTF8("\u2026");
}

} // namespace plkutil
