// Dotted form of an IPv4 address field of a device record.
#pragma once

#include <string>

namespace norvcode {

// `address` is the field read as one little-endian 32-bit number, so its
// lowest byte is the first octet.
std::string IPAddressToString(unsigned int address);

} // namespace norvcode
