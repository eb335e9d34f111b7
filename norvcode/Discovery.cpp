/*
 * Checks and decodes the answers to the serial-number request, and converts between an answer and
 * its list text. ParseDiscoveryAnswer settles the lengths before calling calcChk, which relies on
 * the length byte. FormatDiscoveryEntry writes the " : " that IPFromDiscoveryEntry counts on.
 */
#include "norvcode/Discovery.h"

#include <cstdio>

namespace norvcode {

const unsigned char kDiscoveryRequest[4] = {0x53, 0x04, 0x04, 0x53};

unsigned char calcChk(const unsigned char* data)
{
    unsigned char sum = 0;
    if (data[1] < 2)
        return 0;
    // The checksum byte itself stays out: for the request, length 4, i runs from 0 to 2 and 0x53 ^
    // 0x04 ^ 0x04 gives 0x53, its fourth byte.
    for (unsigned i = 0; i + 2 <= data[1]; ++i)
        sum ^= data[i];
    return sum;
}

EDiscoveryVerdict ParseDiscoveryAnswer(const unsigned char* data, size_t received, TDiscoveryAnswer& answer)
{
    if (received < kDiscoveryMinAnswer)
        return EDiscoveryVerdict::EMalformed;
    const size_t length = data[1];
    // The checksum sits at length - 1 and the fields up to byte 8 are read
    // whatever the length says: both must lie inside what arrived.
    if (length < kDiscoveryMinAnswer || length > received)
        return EDiscoveryVerdict::EMalformed;
    if (calcChk(data) != data[length - 1])
        return EDiscoveryVerdict::EChecksumFailed;
    if (data[2] != 0x04)
        return EDiscoveryVerdict::EInvalidResponse;
    if (data[4] != 0)
        return EDiscoveryVerdict::EOtherRange;
    answer.prefix = data[3];
    answer.serial = (uint32_t(data[5]) << 24) | (uint32_t(data[6]) << 16) | (uint32_t(data[7]) << 8) | data[8];
    return EDiscoveryVerdict::EAccepted;
}

std::string FormatDiscoveryEntry(const TDiscoveryAnswer& answer, const std::string& senderAddress)
{
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%.6u", static_cast<unsigned>(answer.serial));
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "VX%X ", static_cast<unsigned>(answer.prefix));
    const std::string serial(digits, static_cast<size_t>(n));
    // Padding to six digits keeps the two groups from overlapping: serial 42 becomes "000042" and
    // shows as "000 042".
    return std::string(prefix) + serial.substr(0, 3) + " " + serial.substr(serial.size() - 3) + " : " +
           senderAddress;
}

std::string IPFromDiscoveryEntry(const std::string& entry)
{
    const size_t colon = entry.find(':');
    // With the colon as last character, substr would start past the end and throw.
    if (colon == std::string::npos || colon + 2 > entry.size())
        return std::string();
    return entry.substr(colon + 2);
}

} // namespace norvcode
