// Firmware over USB as the update job sends it: the interface restarts into
// its bootloader's upload mode, CXModem sends the image over the HID port,
// the simulator checks what arrived, and the interface comes back with the
// new firmware, or in its bootloader when the firmware is damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "norvcode/CXModem.h"
#include "norvcode/crc16.h"
#include "tests/unit/simlink/SimLink.h"

namespace simlink {
namespace {

using norvcode::CXModem;

Bytes Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

uint32_t Crc32(const Bytes& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// An image with the header the bootloader reads: "VXFW", the versions it
// installs, the body's length and CRC-32, all little-endian.
Bytes FirmwareImage(uint8_t fwMajor, uint16_t fwMinor, uint8_t cbMajor, uint16_t cbMinor, const Bytes& body)
{
    Bytes h(20 + body.size(), 0);
    h[0] = 'V', h[1] = 'X', h[2] = 'F', h[3] = 'W';
    h[4] = fwMajor;
    norvcode::writeLe16(&h[5], fwMinor);
    h[7] = cbMajor;
    norvcode::writeLe16(&h[8], cbMinor);
    norvcode::writeLe32(&h[12], static_cast<uint32_t>(body.size()));
    norvcode::writeLe32(&h[16], Crc32(body));
    std::copy(body.begin(), body.end(), h.begin() + 20);
    return h;
}

std::string Hex0x(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// What a complete transfer of `length` bytes acknowledges.
int Acknowledged(size_t length)
{
    return static_cast<int>((length / CXModem::ms_blockDataSize + 1) * CXModem::ms_blockDataSize);
}

class simlinkFirmware : public UsbLink {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(UsbLink::SetUp());
        // The bootloader asks for an image more often than once a second.
        Control("set c-interval-ms=100");
    }

    // 0x53 0x06: acknowledged, the interface restarts into upload mode.
    void EnterUpload()
    {
        const long long restarts = Counter("restarts");
        norvcode::Response answer;
        ASSERT_EQ("", FailureOf([&]() { answer = m_dev.exec(norvcode::Command(0x06)); }));
        EXPECT_TRUE(m_dev.isAck(answer));
        ASSERT_NO_FATAL_FAILURE(ExpectLeavesAndComesBack(restarts, "upload"));
    }

    // As the image writer sends: what the bootloader said so far is drained,
    // then the sender waits for its next request.
    int Send(CXModem& xmodem, const Bytes& image, std::string& failure)
    {
        m_port->setTimeouts(10, 0);
        char c;
        while (m_port->ReadL(&c, 1) == 1) {
        }
        m_port->setTimeouts(3000, 0);
        xmodem.m_abortOnGarbage = true;
        int result = 0;
        failure = FailureOf([&]() { result = xmodem.Send(*m_port, image.data(), int(image.size()), false); });
        return result;
    }

    // A complete upload of `image` that installs it.
    void Upload(const Bytes& image)
    {
        ASSERT_NO_FATAL_FAILURE(EnterUpload());
        const long long restarts = Counter("restarts");
        CXModem xmodem;
        std::string failure;
        EXPECT_EQ(Acknowledged(image.size()), Send(xmodem, image, failure));
        ASSERT_EQ("", failure);
        const DevSimAnswer received = m_sim.Control("image");
        EXPECT_EQ("installed", received.Get("result"));
        EXPECT_EQ(static_cast<long long>(image.size()), received.Int("size"));
        EXPECT_EQ(Hex0x(crc16_ccitt(image.data(), int(image.size()))), received.Get("crc16"));
        ASSERT_NO_FATAL_FAILURE(ExpectLeavesAndComesBack(restarts, "app"));
    }

    std::string RunningVersion()
    {
        norvcode::TVersionsTag v;
        const std::string failure = FailureOf([&]() { m_dev.getVersions(&v); });
        return failure.empty() ? std::to_string(v.fwMajor) + "." + std::to_string(v.fwMinor.get()) : failure;
    }

    // Only the bootloader runs: the application's records fail, the
    // bootloader answers, and it says the firmware is not sound.
    void ExpectDamaged()
    {
        EXPECT_EQ("0", Status("fw-valid"));
        EXPECT_EQ("Failed to get versions", RunningVersion());
        norvcode::TWifiDetailTag detail;
        EXPECT_EQ("Failed to get net details", FailureOf([&]() { m_dev.getWifiDetail(&detail); }));
        norvcode::TCurrentWifiConfigTag config;
        EXPECT_EQ("Failed to get wifi config", FailureOf([&]() { m_dev.getWifiConfig(&config); }));
        uint8_t version[3] = {};
        EXPECT_EQ("", FailureOf([&]() { m_dev.getBLVersion(version); }));
        EXPECT_EQ(1, version[0]);
        uint8_t fwStatus = 4;
        ASSERT_EQ("", FailureOf([&]() { fwStatus = m_dev.getFWStatus(); }));
        EXPECT_NE(4, fwStatus);
        EXPECT_EQ(Status("fw-status"), std::to_string(fwStatus));
    }
};

TEST_F(simlinkFirmware, ImageArrivesWithItsCrcAndTheNewFirmwareRuns)
{
    EXPECT_EQ("0.251", RunningVersion());
    const Bytes image = FirmwareImage(1, 5, 0, 70, Random(5000, 2));
    ASSERT_NO_FATAL_FAILURE(Upload(image));
    EXPECT_EQ("1.5", RunningVersion());
    EXPECT_EQ(Status("fw"), RunningVersion());
    norvcode::TCBVerResponseTag cb;
    ASSERT_EQ("", FailureOf([&]() { m_dev.getCBVersion(&cb); }));
    EXPECT_EQ(70u, cb.cbMinor.get());
    EXPECT_EQ(1, m_sim.Counter("xmodem-transfers"));
}

// Ways into damaged firmware, each left by a new upload.
struct DamageCase {
    const char* name;
    const char* fault;   // before the upload; "" for none
    bool upload;         // false: the fault alone damages
    bool sendFails;      // the port fails under the sender (the cable is cut)
    const char* outcome; // the image record's result
};

const DamageCase kDamage[] = {
    {"cut_after_a_share", "fault xmodem cut-at=1024", true, true, "cut-damaged"},
    {"image_refused", "fault xmodem damage=1", true, false, "damaged"},
    {"set_damaged", "set damaged=1", false, false, ""},
};

class Damaged : public simlinkFirmware, public ::testing::WithParamInterface<size_t> {};

TEST_P(Damaged, OnlyTheBootloaderRunsUntilANewImage)
{
    const DamageCase& c = kDamage[GetParam()];
    const Bytes image = Random(3000, 3); // no header: minor + 1 when sound
    if (c.upload) {
        ASSERT_NO_FATAL_FAILURE(EnterUpload());
        Control(c.fault);
        const long long restarts = Counter("restarts");
        CXModem xmodem;
        std::string failure;
        const int result = Send(xmodem, image, failure);
        if (c.sendFails) {
            EXPECT_TRUE(Contains(failure, "not connected")) << "\"" << failure << "\"";
            EXPECT_EQ(1024, xmodem.m_sentBytes) << "acknowledged before the cut";
        } else {
            EXPECT_EQ("", failure);
            EXPECT_EQ(Acknowledged(image.size()), result);
        }
        ASSERT_TRUE(DevSim::WaitFor([&]() { return m_sim.Control("image").Get("result") == c.outcome; }))
            << m_sim.Control("image").raw;
        ASSERT_NO_FATAL_FAILURE(ExpectLeavesAndComesBack(restarts, "boot"));
    } else {
        Control(c.fault);
        EXPECT_EQ("boot", Status("mode"));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectDamaged());

    // The bootloader's reset cannot start what is broken.
    const long long restarts = Counter("restarts");
    ASSERT_EQ("", FailureOf([&]() { m_dev.BLResetInterface(); }));
    ASSERT_NO_FATAL_FAILURE(ExpectLeavesAndComesBack(restarts, "boot"));
    ASSERT_NO_FATAL_FAILURE(ExpectDamaged());

    ASSERT_NO_FATAL_FAILURE(Upload(image));
    EXPECT_EQ("0.252", RunningVersion());
    EXPECT_EQ("1", Status("fw-valid"));
}

INSTANTIATE_TEST_SUITE_P(simlink, Damaged, ::testing::Range<size_t>(0, std::size(kDamage)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kDamage[info.param].name; });

} // namespace
} // namespace simlink
