/*
 * Converts between raw bytes, numbers and text for the simulator, and computes its checksums. The
 * parsers build their result in a local and store it only on success, so a caller's variable keeps
 * its old value when they return false.
 */
#include "sim/devsim/ByteUtil.h"

#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace devsim {

namespace {

std::array<uint32_t, 256> MakeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t c = v;
        // Eight steps, one per bit of the index, so that Crc32() can take a whole byte with one
        // lookup.
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[v] = c;
    }
    return table;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

uint8_t XorOf(const uint8_t* data, size_t length)
{
    uint8_t x = 0;
    for (size_t i = 0; i < length; ++i)
        x ^= data[i];
    return x;
}

uint32_t Crc32(const uint8_t* data, size_t length)
{
    // Built on the first call and shared by later ones; the language makes this initialisation
    // thread-safe.
    static const std::array<uint32_t, 256> table = MakeCrc32Table();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    // Empty input gives 0, as the two inversions cancel out.
    return c ^ 0xFFFFFFFFu;
}

std::string ToHex(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

bool FromHex(const std::string& text, Bytes& out)
{
    Bytes bytes;
    // The first digit of a pair still waiting for its second, or -1 between bytes.
    int high = -1;
    for (char c : text) {
        if (c == ':' || c == ' ') {
            // A separator may not split a byte: "0a:1B" gives 0A 1B, but "0:a" is refused.
            if (high >= 0)
                return false;
            continue;
        }
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    // An odd number of digits leaves half a byte over, as in "abc". Empty text passes and gives no
    // bytes.
    if (high >= 0)
        return false;
    out.swap(bytes);
    return true;
}

std::string Hex2(unsigned byte)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out(2, '0');
    // Higher bits are masked off, so the result stays two digits: 0x1AB gives "AB".
    out[0] = digits[(byte >> 4) & 0x0F];
    out[1] = digits[byte & 0x0F];
    return out;
}

std::string IPv4ToString(uint32_t address)
{
    return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "."
           + std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24);
}

bool ParseIPv4(const std::string& text, uint32_t& address)
{
    in_addr parsed = {};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    // s_addr is in network order, which in memory is first octet first: the
    // records' own layout.
    const uint8_t* octets = reinterpret_cast<const uint8_t*>(&parsed.s_addr);
    address = GetLE32(octets);
    return true;
}

bool ParseUnsigned(const std::string& text, unsigned long long maximum, unsigned long long& value)
{
    // strtoull() itself would accept a sign and negate the value, so signs are refused beforehand.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    // Decimal unless marked hexadecimal: a leading zero is not octal here.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* start = text.c_str() + (hex ? 2 : 0);
    // Checked again behind the prefix, or "0x-1" would get through to strtoull().
    if (*start == '-' || *start == '+' || *start == ' ')
        return false;
    // strtoull() reports overflow through errno but does not clear it on success, so an old error
    // would look like a new one.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(start, &end, hex ? 16 : 10);
    // The whole text must be used up: "12a" stops at the "a" and fails, and so does a bare "0x",
    // which is read as decimal.
    if (errno != 0 || end == start || *end != '\0' || v > maximum)
        return false;
    value = v;
    return true;
}

} // namespace devsim
