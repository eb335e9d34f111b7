// The texts of a device read that the details page and `vx417ctl info` show.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "norvcode/DeviceInformation.h"

using namespace norvcode;

// Checks the texts built from raw device records, first a single field through RecordText, then
// whole sets of records through DeviceTexts. The tests fill zeroed structs by hand and compare the
// resulting strings, so they need no device and share no state. Fields left at zero count as input
// too.
TEST(DeviceTexts, RecordFieldsUpToTheirZeroUtf8ElseLatin1)
{
    struct Case {
        const char* what;
        std::string bytes;
        // Width of the field, which may be less than the bytes given: with "ABCDEF" and 4, an E in
        // the result would mean a read past the field.
        size_t size;
        std::string text; // UTF-8
    };
    // In the cut case the field holds 43 61 66 C3. The lone C3 is not valid UTF-8, so the whole
    // field is read as Latin-1 and C3 becomes U+00C3, which is C3 83 in UTF-8.
    const Case cases[] = {
        {"zero-terminated", std::string("Shop\0junk", 9), 9, "Shop"},
        {"filling the field, no zero", "ABCDEF", 4, "ABCD"},
        {"UTF-8", "Caf\xC3\xA9", 5, "Caf\xC3\xA9"},
        {"Latin-1", "Caf\xE9", 4, "Caf\xC3\xA9"},
        {"UTF-8 cut in its middle by the field", "Caf\xC3\xA9", 4, "Caf\xC3\x83"},
        {"empty", std::string("\0x", 2), 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text, RecordText(c.bytes.data(), c.size).utf8_string());
    }
}

TEST(DeviceTexts, MemoryCardRowFromTheRecord)
{
    TVersionsTag v{};
    TCBVerResponseTag c{};
    TSDDetailTag sd{};
    TWifiDetailTag d{};
    TCurrentWifiConfigTag w{};
    v.fwMinor = 247;
    sd.manufacturerId = 27;
    std::memcpy(sd.oemId, "S", 1); // shorter than its field
    std::memcpy(sd.productName, "\xC4XYZ12", 6); // Latin-1, filling its field
    sd.productRevision = 0x1F;
    sd.dateFirst = 12;
    sd.dateSecond = 23;
    sd.lastValue = 4;
    struct Case {
        // Capacity in KiB, 1048576 to the GiB: 1572864 is exactly 1.5 and gives 2. The largest
        // value must give 4096; adding half a GiB to it in 32 bits would wrap and give 0.
        uint32_t kib;
        unsigned gib;
    };
    // Rounded to the nearest GiB, half up.
    for (const Case& k : {Case{1572863, 1}, Case{1572864, 2}, Case{0, 0}, Case{0xFFFFFFFFu, 4096}}) {
        SCOPED_TRACE(k.kib);
        sd.capacity = k.kib;
        const TDeviceTexts t = DeviceTexts("01-123456-ABCD", v, c, sd, d, w);
        EXPECT_TRUE(t.hasMemoryCard);
        // The revision is printed in hexadecimal, 0x1F as 1F, while the manufacturer number 27
        // stays decimal.
        EXPECT_EQ("27:S:\xC3\x84XYZ12:12/23:4:1F:" + std::to_string(k.gib) + "G", t.memoryCard.utf8_string());
        EXPECT_EQ(k.gib, CardGigabytes(sd));
    }
    // With major 0 the row is there at minor 247 but not at 246. Major 1 with the same 246 has it
    // again, so the minor number decides only within major 0.
    v.fwMinor = 246;
    EXPECT_FALSE(DeviceTexts("01-123456-ABCD", v, c, sd, d, w).hasMemoryCard);
    v.fwMajor = 1;
    EXPECT_TRUE(DeviceTexts("01-123456-ABCD", v, c, sd, d, w).hasMemoryCard);
}

TEST(DeviceTexts, SerialVersionsAndAddresses)
{
    TVersionsTag v{};
    TCBVerResponseTag c{};
    TSDDetailTag sd{};
    TWifiDetailTag d{};
    TCurrentWifiConfigTag w{};
    v.fwMajor = 1;
    v.fwMinor = 300;
    v.baseMajorA = 3;
    v.baseMinorA = 1000;
    v.baseMajorB = 4;
    v.baseMinorB = 2;
    v.baseBuild = 9;
    c.cbMajor = 2;
    c.cbMinor = 70;
    c.datapackVersion = 65535;
    d.ipAddress = 0x0302010Au; // 10.1.2.3
    // The lowest byte is the first number shown, so 0x0000FFFF reads 255.255.0.0.
    d.netmask = 0x0000FFFFu;
    const uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    std::memcpy(d.mac, mac, 6);
    d.moduleMajor = 1;
    // Shown in hexadecimal without padding, as A, unlike the bytes of the MAC address, where 0x0A
    // is 0A.
    d.moduleMinor = 0x0A;
    std::memcpy(w.ssid, "Shop", 4);
    w.mode = 4;
    w.encryption = 5;
    w.ipAssignment = 3;

    const TDeviceTexts t = DeviceTexts("01-123456-ABCD", v, c, sd, d, w);
    EXPECT_EQ("VX1 123 456", t.serial);
    EXPECT_EQ("ABCD", t.checksum);
    EXPECT_EQ("1.300 - 2.70", t.firmwareVersion);
    EXPECT_EQ("3.1000 - 4.2 - 9", t.baseSystemVersion);
    EXPECT_EQ("65535", t.datapackVersion);
    EXPECT_EQ("Shop", t.network);
    EXPECT_STREQ("Invalid", t.wifiMode);
    EXPECT_STREQ("Invalid", t.encryption);
    EXPECT_STREQ("DHCP Server on interface", t.ipAssignment);
    EXPECT_EQ("10.1.2.3", t.ipAddress);
    EXPECT_EQ("255.255.0.0", t.netmask);
    EXPECT_EQ("0.0.0.0", t.gateway);
    EXPECT_EQ("0A:1B:2C:3D:4E:5F", t.mac);
    EXPECT_EQ("1.A", t.moduleVersion);
}
