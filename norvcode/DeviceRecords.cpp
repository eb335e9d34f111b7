/*
 * Turns the WiFi mode, IP assignment and encryption bytes into English catalogue keys, using each
 * byte as an index into a fixed table behind one shared bounds check.
 */
#include "norvcode/DeviceRecords.h"

#include <wx/intl.h>

namespace norvcode {

namespace {
const char* pick(const char* const* names, unsigned count, unsigned value)
{
    // Since value is unsigned, this one comparison is enough: encryption 5 with count 5 gives
    // "Invalid".
    return value < count ? names[value] : wxTRANSLATE("Invalid");
}
} // namespace

const char* WifiModeName(unsigned mode)
{
    // The order follows TWifiMode; a longer table needs a larger count below.
    static const char* const names[] = {wxTRANSLATE("Infrastructure"), wxTRANSLATE("Ad Hoc"),
                                        wxTRANSLATE("Wifi Direct"), wxTRANSLATE("Soft AP")};
    return pick(names, 4, mode);
}

const char* IPAssignmentName(unsigned assignment)
{
    static const char* const names[] = {wxTRANSLATE("Static IP"), wxTRANSLATE("DHCP Server"), wxTRANSLATE("AutoIP"),
                                        wxTRANSLATE("DHCP Server on interface")};
    return pick(names, 4, assignment);
}

const char* EncryptionName(unsigned encryption)
{
    static const char* const names[] = {wxTRANSLATE("None"), wxTRANSLATE("WEP"), wxTRANSLATE("WPA/WPA2 phrase"),
                                        wxTRANSLATE("WPA/WPA2 pre-calculated key"), wxTRANSLATE("WPS")};
    return pick(names, 5, encryption);
}

} // namespace norvcode
