// Byte helpers of the interface simulator: the device's records are
// little-endian byte images, the serial number is big-endian, and the control
// channel carries binary values as hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

using Bytes = std::vector<uint8_t>;

inline void PutLE16(uint8_t* at, unsigned value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLE32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutBE16(uint8_t* at, unsigned value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

inline void PutBE32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
}

inline unsigned GetLE16(const uint8_t* at)
{
    return static_cast<unsigned>(at[0] | (at[1] << 8));
}

inline uint32_t GetLE32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16)
           | (static_cast<uint32_t>(at[3]) << 24);
}

uint8_t XorOf(const uint8_t* data, size_t length);

// CRC-32 as zlib computes it (reflected 0xEDB88320, all ones in and out), so
// that Python tests can check an image with zlib.crc32.
uint32_t Crc32(const uint8_t* data, size_t length);

// Lower-case hexadecimal, two digits per byte, no separators.
std::string ToHex(const uint8_t* data, size_t length);
inline std::string ToHex(const Bytes& bytes)
{
    return ToHex(bytes.data(), bytes.size());
}
// Accepts upper or lower case and ignores ':' and ' ' between bytes.
bool FromHex(const std::string& text, Bytes& out);

// "%.2X" of one byte: the channel/code notation of logs and counters.
std::string Hex2(unsigned byte);

// IPv4 address fields are stored first octet first; `address` is the 32-bit
// number whose lowest byte is the first octet, as the records carry it.
std::string IPv4ToString(uint32_t address);
bool ParseIPv4(const std::string& text, uint32_t& address);

// Unsigned numbers in decimal or with a 0x prefix; false on junk or overflow.
bool ParseUnsigned(const std::string& text, unsigned long long maximum, unsigned long long& value);

} // namespace devsim
