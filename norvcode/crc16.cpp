#include "norvcode/crc16.h"

#include <array>

namespace {

// table[v] is the remainder of v shifted into the top byte of the register,
// which lets the update step handle eight bits at once.
constexpr std::array<uint16_t, 256> makeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned crc = v << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        table[v] = static_cast<uint16_t>(crc);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

// The start of the standard table pins the generator at compile time.
static_assert(kCrcTable[0] == 0x0000 && kCrcTable[1] == 0x1021 && kCrcTable[2] == 0x2042 &&
                  kCrcTable[0x80] == 0x9188 && kCrcTable[0xFF] == 0x1EF0,
              "CRC-16/XMODEM table");

} // namespace

uint16_t crc16_ccitt_update(const uint8_t* data, int length, uint16_t crc)
{
    if (data == nullptr || length <= 0)
        return crc;
    for (int i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t crc16_ccitt(const uint8_t* data, int length)
{
    return crc16_ccitt_update(data, length, 0);
}
