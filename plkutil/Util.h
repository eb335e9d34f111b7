// Small helpers shared by the server layer: the millisecond clock of every
// progress throttle, the system's HTTP proxy, buffers from strings and
// printf-style formatting.
#pragma once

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
};

} // namespace plkutil
