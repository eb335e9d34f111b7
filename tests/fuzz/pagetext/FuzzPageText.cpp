// Whatever page the service sends, its text is valid UTF-8 (libxml2's own
// encoding, whatever the page declared) and stays within a few times the
// bytes that were read of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/PageText.h"
#include "service/ServiceInterface.h"

namespace {

bool ValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > s.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string html(reinterpret_cast<const char*>(data), size);
    const std::string text = vxservice::PageText(html);
    if (!ValidUtf8(text))
        std::abort();
    // A byte of another encoding becomes at most a three-byte character.
    if (text.size() > 3 * std::min(size, vxservice::KMaxPageTextInput) + 16)
        std::abort();
    return 0;
}
