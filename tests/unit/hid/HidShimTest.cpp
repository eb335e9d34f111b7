// The wire behaviour of the hidapi shim that simulators build on
// (sim/hidshim/README.md), seen through hidapi's own calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <hidapi/hidapi.h>

#include "norvcode/HidReportSize.h"
#include "tests/support/HidScriptedPeer.h"

using Bytes = vxtest::HidScriptedPeer::Bytes;
using vxtest::HidScriptedPeer;

namespace {

class HidShimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HidScriptedPeer::Identity identity;
        identity.manufacturer = "Maker";
        // The literal is split because a hex escape takes in all hex digits that follow: in
        // "\xB6duct" the d would become part of the number.
        identity.product = "Pr\xC3\xB6" "duct"; // UTF-8 on the wire
        identity.serial = "SN42";
        m_peer.SetIdentity(identity);
        m_peer.Export();
    }
    void TearDown() override
    {
        // The device is closed before hid_exit shuts the library down. A test that closes it
        // itself must set m_device to null, or it would be closed twice.
        if (m_device)
            hid_close(m_device);
        hid_exit();
    }

    hid_device* OpenDevice()
    {
        hid_device_info* list = hid_enumerate(0x0483, 0xA00F);
        // ASSERT macros need a function returning void, so this one uses EXPECT and returns null;
        // the caller has to assert on the result. The list is freed after the open because the
        // path belongs to it.
        EXPECT_NE(nullptr, list);
        if (list == nullptr)
            return nullptr;
        m_device = hid_open_path(list->path);
        hid_free_enumeration(list);
        EXPECT_NE(nullptr, m_device);
        return m_device;
    }

    HidScriptedPeer m_peer;
    hid_device* m_device = nullptr;
};

TEST_F(HidShimTest, EnumerationGivesThePeersIdentity)
{
    // Zero for both ids matches any device, so a null next shows that the peer is listed exactly
    // once.
    hid_device_info* list = hid_enumerate(0, 0);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(nullptr, list->next);
    EXPECT_EQ(0x0483, list->vendor_id);
    EXPECT_EQ(0xA00F, list->product_id);
    EXPECT_EQ(std::wstring(L"Maker"), list->manufacturer_string);
    EXPECT_EQ(std::wstring(L"Pr\u00F6duct"), list->product_string);
    EXPECT_EQ(std::wstring(L"SN42"), list->serial_number);
    // Copied because freeing the list also frees the path.
    const std::string path = list->path;
    hid_free_enumeration(list);
    EXPECT_EQ("vxhidshim:" + m_peer.SocketPath(), path);
    // Not a hidraw node, so the port falls back to full-speed reports.
    EXPECT_EQ(64, norv::HidReportSize::query(path.c_str()));
    // Checked before the further enumerations below: one listing counts once and opens no session.
    EXPECT_EQ(1u, m_peer.Enumerations());
    EXPECT_EQ(0u, m_peer.Opens());

    EXPECT_EQ(nullptr, hid_enumerate(0x0483, 0xA010));
    ::unsetenv("VX_HIDSHIM_SOCKET");
    EXPECT_EQ(nullptr, hid_enumerate(0, 0));
    EXPECT_NE(std::wstring::npos, std::wstring(hid_error(nullptr)).find(L"VX_HIDSHIM_SOCKET"));
}

TEST_F(HidShimTest, OnePacketPerReportEachWay)
{
    hid_device* dev = OpenDevice();
    ASSERT_NE(nullptr, dev);
    wchar_t product[32];
    EXPECT_EQ(0, hid_get_product_string(dev, product, 32));
    EXPECT_EQ(std::wstring(L"Pr\u00F6duct"), product);

    const Bytes out = {0x01, 0x02, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(5, hid_write(dev, out.data(), out.size()));
    ASSERT_TRUE(m_peer.WaitForReports(1));
    EXPECT_EQ(out, m_peer.Reports()[0]);
    // One byte would be a report id without data, which is refused as an invalid argument.
    EXPECT_EQ(-1, hid_write(dev, out.data(), 1));
    EXPECT_EQ(std::wstring(L"Invalid argument"), hid_error(dev));

    unsigned char in[64];
    EXPECT_EQ(0, hid_read_timeout(dev, in, sizeof in, 0));
    ASSERT_TRUE(m_peer.SendReport({9, 8, 7}));
    ASSERT_TRUE(m_peer.SendReport(Bytes(100, 0x55)));
    EXPECT_EQ(3, hid_read_timeout(dev, in, sizeof in, 30000));
    EXPECT_EQ(Bytes({9, 8, 7}), Bytes(in, in + 3));
    // A report longer than the buffer is cut, like a hidraw read.
    EXPECT_EQ(64, hid_read_timeout(dev, in, sizeof in, 30000));
    // The 36 bytes cut from the 100-byte packet are gone; they do not turn up as a report of their
    // own. A time-out of 0 just looks and does not wait.
    EXPECT_EQ(0, hid_read_timeout(dev, in, sizeof in, 0));
}

TEST_F(HidShimTest, PeerGoneFailsLikeAnUnpluggedHidrawNode)
{
    hid_device* dev = OpenDevice();
    ASSERT_NE(nullptr, dev);
    m_peer.Disconnect();
    unsigned char report[64] = {0x01};
    EXPECT_EQ(-1, hid_read_timeout(dev, report, sizeof report, 30000));
    // The port's describeFailure turns this text and "No such device" into "Device not connected",
    // so a change to either has to be matched there.
    EXPECT_EQ(std::wstring(L"Success"), hid_error(dev));
    EXPECT_EQ(-1, hid_write(dev, report, sizeof report));
    EXPECT_EQ(std::wstring(L"No such device"), hid_error(dev));
}

TEST_F(HidShimTest, CloseEndsTheSessionAndRefusalFailsTheOpen)
{
    ASSERT_NE(nullptr, OpenDevice());
    hid_close(m_device);
    m_device = nullptr;
    EXPECT_TRUE(m_peer.WaitForSessionsEnded(1));

    m_peer.SetRefuseOpen(true);
    hid_device_info* list = hid_enumerate(0, 0);
    ASSERT_NE(nullptr, list);
    // A refusing peer is still listed; it is the open that fails. The path below fails too, as it
    // does not name a shim peer.
    EXPECT_EQ(nullptr, hid_open_path(list->path));
    hid_free_enumeration(list);
    EXPECT_EQ(nullptr, hid_open_path("/dev/hidraw0"));
}

TEST_F(HidShimTest, PreloadedAheadOfTheRealLibrary)
{
    // This responder sees the raw report, header included, so the payload starts at index 4. It
    // answers 0x42 with 0x43.
    m_peer.SetReportResponder([](const Bytes& report) {
        return std::vector<Bytes>{HidScriptedPeer::ChunkReport({static_cast<uint8_t>(report[4] + 1)})};
    });
    // The sanitizer runtimes want to come first; the preloaded shim pulls
    // them in as its own dependency, which is equally good here.
    const std::string command = std::string("LD_PRELOAD=") + VX_HIDSHIM_LIBRARY
        + " ASAN_OPTIONS=verify_asan_link_order=0 " + VX_HIDSHIM_PROBE;
    FILE* probe = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, probe);
    char line[512] = {};
    const bool gotLine = std::fgets(line, sizeof line, probe) != nullptr;
    // The pipe is closed before the assertion on gotLine, which could leave the test early. A
    // result of 0 means that the probe ran to its end, since its failure paths return 1.
    EXPECT_EQ(0, ::pclose(probe));
    ASSERT_TRUE(gotLine);
    // The probe prints the path it opened, the 64 bytes it read and the payload byte in hex. The
    // shim's path prefix shows that the calls reached the shim and not the linked library.
    EXPECT_EQ("vxhidshim:" + m_peer.SocketPath() + " 64 43\n", std::string(line));
    ASSERT_TRUE(m_peer.WaitForReports(1));
    EXPECT_EQ(0x42, m_peer.Reports()[0][4]);
}

} // namespace
