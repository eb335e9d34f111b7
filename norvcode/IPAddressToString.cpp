#include "norvcode/IPAddressToString.h"

#include <cstdio>

namespace norvcode {

std::string IPAddressToString(unsigned int address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address & 0xFFu, (address >> 8) & 0xFFu, (address >> 16) & 0xFFu,
                  (address >> 24) & 0xFFu);
    return text;
}

} // namespace norvcode
