// Small helpers shared by the server layer: the millisecond clock of every
// progress throttle, the system's HTTP proxy, buffers from strings and
// printf-style formatting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

#include "plkutil/CBuffer.h"

namespace plkutil {

class Util {
public:
    Util() = delete;

    // Milliseconds of a clock that never steps back, so that throttles
    // comparing the low 32 bits as unsigned differences stay correct when
    // the wall clock is set.
    static long getMillies();
    // Pauses for the given number of microseconds.
    static void sleep(unsigned int microseconds);

    // The proxy the user configured for this session (the environment's
    // https_proxy/HTTPS_PROXY, then http_proxy/HTTP_PROXY). found is false
    // when none is set, when it names no port, or when no_proxy exempts the
    // host of `url`; host and port are then left as they were.
    static void getSystemProxy(const wxString& url, bool& found, wxString& host, int& port);
    // The helper's proxy rule applied to the toolkit's own URL class.
    static void setDefaultProxy(const wxString& url);
    // True when `url` is one the proxy is never used for: it contains
    // "localhost" or "192.168." anywhere (the interface's own networks).
    static bool isLocalURL(const wxString& url);

    // Copies source over target when the target is missing or older.
    static void replaceFileIfNewer(const wchar_t* source, const wchar_t* target);
    static CBuffer stringToBuf(const std::string& s);
    // Local time minus UTC, in seconds, now.
    static int getUTCOffset();
    static std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // The most of outside text that one log line takes (bytes of the line's
    // UTF-8, escapes included).
    static constexpr size_t KLogTextLimit = 1024;
    // Outside text (from the service, a page, a peer) made fit for one log
    // line: backslash, control characters, bytes that are not UTF-8 and the
    // Unicode line separators escaped ("\\", "\n", "\r", "\t", "\xNN",
    // "\uNNNN"), cut on a character boundary at `limit` bytes, and when cut,
    // followed by " [... N bytes]" with the length of the whole text. Only
    // the part that is kept is converted, so a text of any length costs
    // about as much as `limit`.
    static wxString LogSafe(const std::string& utf8, size_t limit = KLogTextLimit);
    static wxString LogSafe(const char* utf8, size_t length, size_t limit = KLogTextLimit);
    static wxString LogSafe(const wxString& text, size_t limit = KLogTextLimit);
    // The length of the longest start of `utf8` of at most `maxBytes` bytes
    // that does not end inside a character (a byte that is not UTF-8 counts
    // as one character).
    static size_t UTF8Prefix(const char* utf8, size_t length, size_t maxBytes);
    // The length of the well-formed UTF-8 sequence at `p` (at most `n`
    // bytes there, n > 0) and its code point, or 0 when the bytes are not
    // one: overlong forms, surrogates and values past U+10FFFF are not UTF-8
    // either.
    static size_t DecodeUTF8(const unsigned char* p, size_t n, uint32_t& cp);
    // Outside text for the user, bounded: at most `maxBytes` bytes of it, cut
    // on a character boundary, an ellipsis added when cut.
    static wxString ShortText(const std::string& utf8, size_t maxBytes);
};

} // namespace plkutil
