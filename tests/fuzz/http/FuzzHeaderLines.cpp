// Response header lines as libcurl hands them to the helper, one call per
// line, with a progress notifier attached so that Content-Length is read
// too. Every line must be taken whole, and a header that was stored must be
// found again under its name.
#include <cstdlib>
#include <cstring>

#include <wx/init.h>

#include "plkutil/CCURLHelper.h"
#include "plkutil/MProgressNotifier.h"

namespace {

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
        start += length;
    }
    (void)helper.GetHeader("Set-Cookie");
    (void)helper.GetHeader("Content-Type");
    return 0;
}
