// The discovery packets: the request bytes, the checks an answer passes in
// their order, and the device list's entry text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvcode/Discovery.h"

using norvcode::EDiscoveryVerdict;

namespace {

// A serial-number answer as the device sends it: type, length, command,
// prefix, range, serial (big-endian), check value, checksum.
std::vector<unsigned char> answer(unsigned prefix, uint32_t serial, unsigned char command = 0x04,
                                  unsigned char range = 0)
{
    // The serial goes in high byte first: 123456 is 0x0001E240, so bytes 5 to 8 become 00 01 E2
    // 40.
    std::vector<unsigned char> b = {0x4D,
                                    12,
                                    command,
                                    static_cast<unsigned char>(prefix),
                                    range,
                                    static_cast<unsigned char>(serial >> 24),
                                    static_cast<unsigned char>(serial >> 16),
                                    static_cast<unsigned char>(serial >> 8),
                                    static_cast<unsigned char>(serial),
                                    0xAB,
                                    0xCD,
                                    0};
    // Byte 1 says 12, so the XOR runs over indexes 0 to 10 and its result belongs in index 11.
    // This must come after the other bytes are set; a test that wants a damaged frame alters it
    // afterwards.
    b[11] = norvcode::calcChk(b.data());
    return b;
}

EDiscoveryVerdict parse(const std::vector<unsigned char>& bytes, norvcode::TDiscoveryAnswer& out)
{
    // A heap copy of exactly the received size, so that a read past it is
    // caught by AddressSanitizer.
    std::vector<unsigned char> exact(bytes);
    // An empty vector gives size 0 and a data pointer that may be null, so the parser has to judge
    // the size before it touches a byte.
    return norvcode::ParseDiscoveryAnswer(exact.data(), exact.size(), out);
}

} // namespace

TEST(DiscoveryTest, RequestIsTheSerialNumberCommandWithItsChecksum)
{
    const unsigned char* r = norvcode::kDiscoveryRequest;
    EXPECT_EQ(0x53, r[0]);
    EXPECT_EQ(0x04, r[1]);
    EXPECT_EQ(0x04, r[2]);
    // The two 0x04 bytes cancel each other in the XOR, so the check byte comes out as 0x53 again.
    EXPECT_EQ(r[0] ^ r[1] ^ r[2], r[3]);
    EXPECT_EQ(r[3], norvcode::calcChk(r));
}

TEST(DiscoveryTest, ChecksumCoversBytesUpToTheLengthLessTwo)
{
    // Length 1 less two is below zero, so no byte is covered and the result is 0. A count that
    // wrapped round instead would run far past this three-byte array.
    const unsigned char shortLength[] = {0x11, 1, 0x22};
    EXPECT_EQ(0, norvcode::calcChk(shortLength));
    // Length 3 covers indexes 0 and 1: 0x11 ^ 0x03 = 0x12. Neither 0x22, where the checksum would
    // sit, nor 0xFF behind it takes part.
    const unsigned char three[] = {0x11, 3, 0x22, 0xFF};
    EXPECT_EQ(0x11 ^ 3, norvcode::calcChk(three));
}

TEST(DiscoveryTest, EntriesFromAcceptedAnswers)
{
    struct Case {
        unsigned prefix;
        uint32_t serial;
        const char* sender;
        const char* entry;
    };
    // The entry shows the prefix in hexadecimal, then the first three and the last three digits of
    // the serial, padded with zeros to six: 42 becomes 000 042, and 1234567 becomes 123 567 with
    // its 4 left out. 0x01020304 is 16909060, hence 169 060.
    const Case cases[] = {
        {1, 123456, "192.168.1.20", "VX1 123 456 : 192.168.1.20"},
        {0x0A, 42, "10.0.0.7", "VXA 000 042 : 10.0.0.7"},
        {2, 1234567, "10.77.0.11", "VX2 123 567 : 10.77.0.11"},
        {0xFF, 0, "10.0.0.1", "VXFF 000 000 : 10.0.0.1"},
        // Big-endian: the high byte comes first on the wire.
        {3, 0x01020304, "1.2.3.4", "VX3 169 060 : 1.2.3.4"},
    };
    for (const Case& c : cases) {
        norvcode::TDiscoveryAnswer a{};
        ASSERT_EQ(EDiscoveryVerdict::EAccepted, parse(answer(c.prefix, c.serial), a)) << c.entry;
        EXPECT_EQ(c.prefix, a.prefix);
        EXPECT_EQ(c.serial, a.serial);
        const std::string entry = norvcode::FormatDiscoveryEntry(a, c.sender);
        EXPECT_EQ(c.entry, entry);
        EXPECT_EQ(c.sender, norvcode::IPFromDiscoveryEntry(entry));
    }
}

TEST(DiscoveryTest, AnswersThatAreDropped)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        EDiscoveryVerdict verdict;
    };
    std::vector<unsigned char> badChecksum = answer(1, 123456);
    badChecksum[11] ^= 1;
    // The altered length bytes keep the old checksum, yet the expected verdict is EMalformed: the
    // length is judged before the checksum. With 13, the checksum would sit at index 12, one past
    // the 12 bytes that arrived.
    std::vector<unsigned char> lengthPastData = answer(1, 123456);
    lengthPastData[1] = 13;
    std::vector<unsigned char> lengthTooSmall = answer(1, 123456);
    lengthTooSmall[1] = 9;
    std::vector<unsigned char> lengthZero = answer(1, 123456);
    lengthZero[1] = 0;
    std::vector<unsigned char> nineBytes(answer(1, 123456));
    nineBytes.resize(9);
    // Checksum and command are checked in that order.
    std::vector<unsigned char> badBoth = answer(1, 123456, 0x05);
    badBoth[11] ^= 1;
    // Extra bytes after the frame do not matter: the length byte rules.
    std::vector<unsigned char> trailing = answer(1, 123456);
    trailing.insert(trailing.end(), 400, 0xEE);
    // answer() computes the checksum over whatever command and range it is given, so the "wrong
    // command" and "range 1" cases pass the checksum test and reach the later checks.
    const Case cases[] = {
        {"nothing", {}, EDiscoveryVerdict::EMalformed},
        {"nine bytes", nineBytes, EDiscoveryVerdict::EMalformed},
        {"length byte past what arrived", lengthPastData, EDiscoveryVerdict::EMalformed},
        {"length byte below a whole answer", lengthTooSmall, EDiscoveryVerdict::EMalformed},
        {"length byte 0", lengthZero, EDiscoveryVerdict::EMalformed},
        {"wrong checksum", badChecksum, EDiscoveryVerdict::EChecksumFailed},
        {"wrong command", answer(1, 123456, 0x05), EDiscoveryVerdict::EInvalidResponse},
        {"wrong checksum and command", badBoth, EDiscoveryVerdict::EChecksumFailed},
        {"range 1", answer(1, 123456, 0x04, 1), EDiscoveryVerdict::EOtherRange},
        {"trailing bytes", trailing, EDiscoveryVerdict::EAccepted},
    };
    for (const Case& c : cases) {
        norvcode::TDiscoveryAnswer a{};
        EXPECT_EQ(c.verdict, parse(c.bytes, a)) << c.what;
    }
}

TEST(DiscoveryTest, AddressOfAnEntry)
{
    EXPECT_EQ("192.168.1.20", norvcode::IPFromDiscoveryEntry("VX1 123 456 : 192.168.1.20"));
    // Without a colon, or with nothing but a space behind it, there is no address to cut out and
    // the result is an empty string.
    EXPECT_EQ("", norvcode::IPFromDiscoveryEntry("no colon"));
    EXPECT_EQ("", norvcode::IPFromDiscoveryEntry("ends:"));
    EXPECT_EQ("", norvcode::IPFromDiscoveryEntry("ends: "));
}
