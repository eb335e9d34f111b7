// Response header lines as libcurl hands them to the helper, one call per
// line, with a progress notifier attached so that Content-Length is read
// too. Every line must be taken whole, and a header that was stored must be
// found again under its name.
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/init.h>

#include "plkutil/CCURLHelper.h"
#include "plkutil/MProgressNotifier.h"

namespace {

// White space as the helper strips it around names and values.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Header bytes are Latin-1: one character per byte.
wxString latin1(const std::string& bytes)
{
    wxString text;
    for (char c : bytes)
        text += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return text;
}

// A stored header is found under its name, its latest value at the end of
// what the name holds (after a comma when the name came before).
void checkStored(plkutil::CCURLHelper& helper, const uint8_t* data, size_t length)
{
    std::string line(reinterpret_cast<const char*>(data), length);
    while (!line.empty() && isBlank(line.back()))
        line.pop_back();
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos)
        return;
    std::string name = line.substr(0, colon);
    while (!name.empty() && isBlank(name.back()))
        name.pop_back();
    size_t start = colon + 1;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    const wxString value = latin1(line.substr(start));
    const wxString stored = helper.GetHeader(latin1(name));
    if (!stored.EndsWith(value))
        std::abort();
    if (stored.length() > value.length() && stored[stored.length() - value.length() - 1] != ',')
        std::abort();
}

class NullNotifier : public MProgressNotifier {
public:
    void setMax(int) override {}
    void setPos(int) override {}
    void setPulse(bool) override {}
    void setMessage(const wxString&) override {}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer toolkit;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plkutil::CCURLHelper helper;
    NullNotifier progress;
    helper.SetProgressNotifier(&progress);
    size_t start = 0;
    while (start < size) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + start, '\n', size - start));
        const size_t length = end ? static_cast<size_t>(end - (data + start)) + 1 : size - start;
        // A copy of exactly the line, so that a read past it is seen.
        char* line = static_cast<char*>(std::malloc(length));
        std::memcpy(line, data + start, length);
        if (helper.HeaderData(line, 1, length) != length)
            std::abort();
        std::free(line);
        checkStored(helper, data + start, length);
        start += length;
    }
    (void)helper.GetHeader("Set-Cookie");
    (void)helper.GetHeader("Content-Type");
    return 0;
}
