#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "norvcode/crc16.h"

namespace {

uint16_t crcOf(const std::string& text)
{
    return crc16_ccitt(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// Bit-at-a-time CRC-16/XMODEM, straight from the definition, as an oracle
// for the table-driven code.
uint16_t bitwiseCrc(const std::vector<uint8_t>& bytes)
{
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

} // namespace

TEST(Crc16, KnownValues)
{
    struct Case {
        std::string data;
        uint16_t crc;
    };
    const Case cases[] = {
        {"123456789", 0x31C3}, // the catalogue's check value
        {"", 0x0000},
        {"A", 0x58E5},
        {std::string(1, '\0'), 0x0000},
        {std::string(1, '\xFF'), 0x1EF0},
        {std::string(128, '\0'), 0x0000},
        // The closing XModem block of an image that fills its blocks exactly.
        {std::string(1, '\x1A') + std::string(127, '\0'), 0x595E},
        {"The quick brown fox jumps over the lazy dog", 0xF0C8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.crc, crcOf(c.data)) << "data of " << c.data.size() << " bytes";

    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(0x7E55, crc16_ccitt(all.data(), 256));
}

TEST(Crc16, TableAgreesWithBitwiseDefinition)
{
    // Every single byte exercises every table entry once.
    for (int v = 0; v < 256; ++v) {
        const std::vector<uint8_t> one{static_cast<uint8_t>(v)};
        ASSERT_EQ(bitwiseCrc(one), crc16_ccitt(one.data(), 1)) << "byte " << v;
    }
    std::mt19937 rng(417);
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> data(rng() % 700);
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(rng());
        ASSERT_EQ(bitwiseCrc(data), crc16_ccitt(data.data(), static_cast<int>(data.size())));
    }
}

TEST(Crc16, UpdateContinuesAndCrcAppendedHighFirstLeavesZero)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> data(333);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(rng());
    const uint16_t whole = crc16_ccitt(data.data(), static_cast<int>(data.size()));
    for (int split : {0, 1, 128, 332, 333}) {
        const uint16_t head = crc16_ccitt(data.data(), split);
        EXPECT_EQ(whole, crc16_ccitt_update(data.data() + split, static_cast<int>(data.size()) - split, head))
            << "split at " << split;
    }
    // A receiver checks a block by running the CRC over data and CRC together:
    // this only comes out 0 when the CRC goes most significant byte first.
    data.push_back(static_cast<uint8_t>(whole >> 8));
    data.push_back(static_cast<uint8_t>(whole & 0xFF));
    EXPECT_EQ(0, crc16_ccitt(data.data(), static_cast<int>(data.size())));
}

TEST(Crc16, NonPositiveLengthYieldsStartValue)
{
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(0, crc16_ccitt(bytes, 0));
    EXPECT_EQ(0, crc16_ccitt(bytes, -5));
    EXPECT_EQ(0, crc16_ccitt(nullptr, 0));
    EXPECT_EQ(0xBEEF, crc16_ccitt_update(bytes, 0, 0xBEEF));
    EXPECT_EQ(0xBEEF, crc16_ccitt_update(bytes, -1, 0xBEEF));
    EXPECT_EQ(0xBEEF, crc16_ccitt_update(nullptr, 0, 0xBEEF));
}
