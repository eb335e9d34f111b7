// The simulator on its USB side, spoken to in raw reports over the shim's
// socket: the answer bytes of the device operations, the card, pings, the
// bootloader and firmware upload by the utility's own XModem sender, and the
// faults, each followed by an exchange that works again.
#include <gtest/gtest.h>

#include <random>

#include "norvcode/CXModem.h"
#include "norvcode/crc16.h"
#include "tests/support/DevSim.h"
#include "tests/unit/devsim/ShimClient.h"

namespace {

using vxtest::Bytes;
using vxtest::DeviceFrame;
using vxtest::DevSim;
using vxtest::ShimClient;

// Drives the simulator over its USB socket and checks the answers byte by byte, from serial
// number, records, scan, Wi-Fi and card to ping, restarts, firmware upload and faults. The fixture
// starts a simulator and opens a session for each test. Requests go through Ask or the client
// directly, while Control sets up state and faults and reads back what the simulator recorded. A
// restart or unplugging ends the session, so tests wait for it to close and then open a new one
// before they ask again.
constexpr uint8_t kMain = 0x53, kAnswer = 0x4D, kBoot = 0x54, kData = 4, kRelay = 10;
constexpr uint8_t kAck = 0xFE, kError = 0xFF;

// Reads four bytes, low byte first; the caller makes sure that they exist. The top byte is cast
// before the shift, since a value of 0x80 or more would otherwise be shifted into the sign bit of
// an int.
uint32_t Le32(const Bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

unsigned Le16(const Bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8;
}

// Reads a text field up to its zero, its full width or the end of the data, whichever comes first,
// so a field without a zero is read correctly too.
std::string Text(const Bytes& b, size_t at, size_t width)
{
    std::string s;
    for (size_t i = at; i < at + width && i < b.size() && b[i]; ++i)
        s.push_back(static_cast<char>(b[i]));
    return s;
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
Bytes Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// The image header the simulated bootloader reads (sim/README.md).
Bytes FirmwareImage(uint8_t fwMajor, uint16_t fwMinor, uint8_t cbMajor, uint16_t cbMinor, const Bytes& body)
{
    // Twenty bytes: the four letters, the two versions with 16-bit minor numbers low byte first,
    // two bytes left zero, then length and CRC of the body from offsets 12 and 16. A minor of 300
    // is stored as 2C 01.
    Bytes h(20, 0);
    h[0] = 'V', h[1] = 'X', h[2] = 'F', h[3] = 'W';
    h[4] = fwMajor;
    h[5] = static_cast<uint8_t>(fwMinor), h[6] = static_cast<uint8_t>(fwMinor >> 8);
    h[7] = cbMajor;
    h[8] = static_cast<uint8_t>(cbMinor), h[9] = static_cast<uint8_t>(cbMinor >> 8);
    const uint32_t length = static_cast<uint32_t>(body.size());
    // The common reflected CRC-32, started with all ones and inverted at the end. It covers the
    // body only, not the header that carries it.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : body) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) {
        h[12 + i] = static_cast<uint8_t>(length >> (8 * i));
        h[16 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    h.insert(h.end(), body.begin(), body.end());
    return h;
}

class DevSimUsbTest : public ::testing::Test {
protected:
    // Shortens the simulated restart, join and scan, which the tests wait for.
    static DevSim::Options FastOptions()
    {
        DevSim::Options o;
        o.restartMs = 200;
        o.joinMs = 300;
        o.scanMs = 100;
        return o;
    }

    DevSimUsbTest() : m_sim(FastOptions()) {}

    void SetUp() override
    {
        // The socket path comes from the simulator, so its start is checked before the session is
        // opened.
        ASSERT_TRUE(m_sim.Started()) << m_sim.StartError();
        ASSERT_TRUE(m_usb.Open(m_sim.UsbSocket()));
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "simulator log:\n" << m_sim.Log();
    }

    // The assertion leaves only this helper; the calling test goes on after a refused command,
    // though it is marked as failed.
    void Control(const std::string& line)
    {
        const vxtest::DevSimAnswer a = m_sim.Control(line);
        ASSERT_TRUE(a.ok) << line << ": " << a.error;
    }

    std::string Status(const std::string& key) { return m_sim.Control("status").Get(key); }

    // Polls the status until it has the value, for changes that the simulator makes on its own
    // after a delay.
    bool WaitStatus(const std::string& key, const std::string& value)
    {
        return DevSim::WaitFor([&]() { return Status(key) == value; });
    }

    // After a restart: back on USB in `mode`, with a new session open.
    void Reconnect(const std::string& mode = "app")
    {
        ASSERT_TRUE(WaitStatus("mode", mode)) << Status("mode");
        ASSERT_TRUE(WaitStatus("plugged", "1"));
        // The session from before the restart is gone, so the client must open a new one before
        // the next request.
        ASSERT_TRUE(m_usb.Open(m_sim.UsbSocket()));
    }

    // Sends one request and returns the first frame that comes back. The payload must not be
    // empty, as the failure message reads its first byte. Expectations are used because a fatal
    // assertion needs a void function; without an answer the caller gets an empty frame. Answers
    // meant to have a bad checksum must be read without this helper.
    DeviceFrame Ask(uint8_t channel, const Bytes& payload)
    {
        DeviceFrame f;
        EXPECT_TRUE(m_usb.Exchange(channel, payload, f)) << "no answer to " << int(channel) << ":" << int(payload[0]);
        EXPECT_TRUE(f.checksumOk);
        return f;
    }

    // Declared before the client, so it is destroyed after it and the socket's other end outlives
    // the session.
    DevSim m_sim;
    ShimClient m_usb;
};

TEST_F(DevSimUsbTest, HelloNamesTheInterfaceWhilePluggedIn)
{
    vxtest::Identity id;
    ShimClient probe;
    ASSERT_TRUE(probe.Connect(m_sim.UsbSocket(), 'E', &id));
    EXPECT_EQ(0x0483, id.vendorId);
    EXPECT_EQ(0xA00F, id.productId);
    EXPECT_EQ("VX-417wifi", id.product);
    EXPECT_EQ(Status("serial"), id.serial);

    Control("unplug");
    // Waits for the old session to end before a new connection is tried, so the refusal below
    // concerns the missing cable alone.
    EXPECT_TRUE(m_usb.WaitClosed()) << "the open session ends with the cable";
    EXPECT_FALSE(probe.Connect(m_sim.UsbSocket(), 'E'));
    Control("plug");
    EXPECT_TRUE(probe.Connect(m_sim.UsbSocket(), 'E'));

    // Held by another program: found, but it cannot be opened.
    Control("fault usb-busy");
    EXPECT_FALSE(probe.Connect(m_sim.UsbSocket(), 'O'));
    EXPECT_TRUE(probe.Connect(m_sim.UsbSocket(), 'E'));
    Control("fault clear");
    // Unplugging ended the first session and plugging in does not revive it, so it is opened again
    // before Ask.
    ASSERT_TRUE(m_usb.Open(m_sim.UsbSocket()));
    EXPECT_EQ(0x04, Ask(kMain, {0x04}).code());
}

TEST_F(DevSimUsbTest, SerialNumberAnswerBytes)
{
    Control("set serial=01-123456-ABCD");
    DeviceFrame f;
    m_usb.Send(kMain, {0x04});
    Bytes raw;
    // Reads raw bytes instead of a frame, so that channel, length and checksum are compared as
    // well.
    ASSERT_TRUE(m_usb.ReadBytes(12, raw));
    // 0C is the whole length of 12, then come code 04, prefix 1, range 0, the number 00 01 E2 40
    // for 123456 and the serial's own AB CD. The XOR of these eleven bytes is 81.
    EXPECT_EQ((Bytes{0x4D, 0x0C, 0x04, 0x01, 0x00, 0x00, 0x01, 0xE2, 0x40, 0xAB, 0xCD, 0x81}), raw);

    // The range byte and a prefix above 9, as discovery and the USB section
    // show them.
    Control("set prefix=10 range=2 number=42");
    f = Ask(kMain, {0x04});
    // Prefix 10 is sent as 0A and the number 42 as 00 00 00 2A, high byte first. AB CD stays from
    // the serial set before, as the second command does not mention it.
    EXPECT_EQ((Bytes{0x0A, 0x02, 0x00, 0x00, 0x00, 0x2A, 0xAB, 0xCD}), f.data());
}

TEST_F(DevSimUsbTest, RecordsHaveTheirLayouts)
{
    Control("set fw=0.246 cb=0.47 datapack=513 base=1.4-2.300-5 module=4.22 registered=1");
    struct Case {
        uint8_t channel;
        Bytes request;
        uint8_t answerChannel;
        uint8_t code;
        // Bytes after the code, without framing; a bare acknowledgement therefore has 0.
        size_t length;
    };
    const Case cases[] = {
        {kMain, {0x14}, kAnswer, 0x14, 10},  {kMain, {0xE1}, kAnswer, 0xE1, 65}, {kMain, {0xE2}, kAnswer, 0xE2, 29},
        {kMain, {0x63}, kAnswer, 0x63, 31},  {kMain, {0x16}, kAnswer, kAck, 0},  {kData, {0x05}, kData, 0x05, 5},
        {kData, {0x0D}, kData, 0x0D, 10},    {kData, {0x0A, 0x00}, kData, 0x0A, 1},
        // The running application refuses the bootloader's requests, and
        // codes nobody knows are invalid link commands.
        {kBoot, {0x09}, kBoot, kError, 2},   {kMain, {0x99}, kAnswer, kError, 2},
        {kRelay, {0x08, 1, 2, 3}, kRelay, 0x08, 3},
    };
    for (const Case& c : cases) {
        const DeviceFrame f = Ask(c.channel, c.request);
        EXPECT_EQ(c.answerChannel, f.channel) << int(c.request[0]);
        EXPECT_EQ(c.code, f.code()) << int(c.request[0]);
        EXPECT_EQ(c.length, f.data().size()) << int(c.request[0]);
    }

    const Bytes v = Ask(kMain, {0x14}).data();
    EXPECT_EQ(0, v[0]);
    // The firmware's major number is one byte and its minor two, low byte first, so the minor is
    // read at offset 1.
    EXPECT_EQ(246u, Le16(v, 1));
    // The base system 1.4-2.300-5 is sent with its last number first: 5, then 1 with 4 as 04 00,
    // then 2 with 300 as 2C 01.
    EXPECT_EQ((Bytes{5, 1, 4, 0, 2, 0x2C, 0x01}), Bytes(v.begin() + 3, v.end()));
    const Bytes cb = Ask(kData, {0x05}).data();
    EXPECT_EQ(47u, Le16(cb, 1));
    EXPECT_EQ(513u, Le16(cb, 3));
    EXPECT_EQ(1, Ask(kData, {0x0A, 0x00}).data()[0]);

    const Bytes w = Ask(kMain, {0xE2}).data();
    EXPECT_EQ("192.168.1.20", std::to_string(w[0]) + "." + std::to_string(w[1]) + "." + std::to_string(w[2]) + "."
                                  + std::to_string(w[3]));
    EXPECT_EQ((Bytes{255, 255, 255, 0}), Bytes(w.begin() + 4, w.begin() + 8));
    EXPECT_EQ(0x04, w[27]);
    // The module's minor number is given in hexadecimal: 22 in the command above arrives as 0x22,
    // not as 22 decimal.
    EXPECT_EQ(0x22, w[28]);
    const Bytes sd = Ask(kMain, {0x63}).data();
    EXPECT_EQ("SD", Text(sd, 2, 2));
    EXPECT_EQ(15558144u, Le32(sd, 17));
    const Bytes error = Ask(kBoot, {0x09}).data();
    // An error carries the code of the refused request and then the error number, here request 09
    // with number 1.
    EXPECT_EQ((Bytes{0x09, 1}), error);
}

TEST_F(DevSimUsbTest, ScanListsNetworksWithSecurityAndSortKey)
{
    Control("scan-clear");
    Control("scan-add ssid=\"Home Net\" enc=2 key=40");
    Control("scan-add ssid=Cafe enc=0 key=90");
    Control("scan-add ssid=Hidden enc=2 key=10 hidden=1");
    // One request brings one frame for each network, so the frames are read one by one instead of
    // through Ask, which returns only the first.
    m_usb.Send(kMain, {0xE3});
    for (unsigned i = 0; i < 3; ++i) {
        DeviceFrame f;
        ASSERT_TRUE(m_usb.ReadFrame(f));
        const Bytes r = f.data();
        // One byte each for total and index, 33 for the name, one each for security and sort key:
        // 1 + 1 + 33 + 1 + 1 = 37.
        ASSERT_EQ(37u, r.size());
        EXPECT_EQ(3, r[0]);
        EXPECT_EQ(i, r[1]);
        // The hidden network is still counted and listed, but with an empty name.
        const char* names[] = {"Home Net", "Cafe", ""};
        const uint8_t enc[] = {2, 0, 2}, keys[] = {40, 90, 10};
        EXPECT_EQ(names[i], Text(r, 2, 33));
        EXPECT_EQ(enc[i], r[35]);
        EXPECT_EQ(keys[i], r[36]);
    }

    Control("scan-clear");
    const DeviceFrame none = Ask(kMain, {0xE3});
    EXPECT_EQ(0, none.data()[0]) << "an empty scan still answers once, with total 0";
    // Both requests count as scans, the one with an empty result included.
    EXPECT_EQ(2u, static_cast<unsigned>(m_sim.Counter("scans")));
}

// Builds the 141-byte configuration record at its fixed offsets, with zeros elsewhere. The copies
// do not check lengths: a pass phrase may take the 63 bytes from offset 62 before it would run
// into the device name at 125.
Bytes WifiConfig(const std::string& ssid, uint8_t encryption, const std::string& phrase)
{
    Bytes c(141, 0);
    std::copy(ssid.begin(), ssid.end(), c.begin());
    c[33] = 1;
    c[46] = encryption;
    std::copy(phrase.begin(), phrase.end(), c.begin() + 62);
    const std::string name = "VX417_3456";
    std::copy(name.begin(), name.end(), c.begin() + 125);
    return c;
}

// The record with its request code in front, 142 bytes in all. The record is built apart so that a
// test can compare it with what the simulator stored.
Bytes WifiConfigRequest(const std::string& ssid, uint8_t encryption, const std::string& phrase)
{
    Bytes r{0xE0};
    const Bytes c = WifiConfig(ssid, encryption, phrase);
    r.insert(r.end(), c.begin(), c.end());
    return r;
}

TEST_F(DevSimUsbTest, WifiConfigurationIsJoinedAfterTheDelay)
{
    // The acknowledgement only says that the configuration was accepted. Joining takes place
    // afterwards, which is why the address is still zero on the next line.
    EXPECT_EQ(kAck, Ask(kMain, WifiConfigRequest("Garage-5G", 2, "motorbike")).code());
    EXPECT_EQ(0u, Le32(Ask(kMain, {0xE2}).data(), 0)) << "no address while joining";

    const vxtest::DevSimAnswer written = m_sim.Control("wifi-written");
    EXPECT_EQ("Garage-5G", written.Get("ssid"));
    EXPECT_EQ("motorbike", written.Get("passphrase"));
    EXPECT_EQ("VX417_3456", written.Get("device-name"));
    // Compares all 141 bytes, so a field stored at a wrong offset shows up even when the single
    // values above look right.
    EXPECT_EQ(DevSim::Hex(WifiConfig("Garage-5G", 2, "motorbike")), written.Get("raw"));

    ASSERT_TRUE(WaitStatus("joined", "1"));
    EXPECT_NE(0u, Le32(Ask(kMain, {0xE2}).data(), 0));
    const Bytes current = Ask(kMain, {0xE1}).data();
    EXPECT_EQ("Garage-5G", Text(current, 0, 32));
    EXPECT_EQ(2, current[46]);
    // The current configuration is 65 bytes long, and the 18 after the encryption byte at 46 must
    // be zero.
    EXPECT_EQ(Bytes(18, 0), Bytes(current.begin() + 47, current.end())) << "the pass phrase stays inside";

    // A wrong pass phrase never joins.
    EXPECT_EQ(kAck, Ask(kMain, WifiConfigRequest("Garage-5G", 2, "wrong")).code());
    EXPECT_EQ("0", Status("joined"));
    // Right after a write the status is 0 for a good pass phrase as well, since joining takes
    // time. The log line is what shows that this one was refused.
    EXPECT_NE(std::string::npos, m_sim.Log().find("cannot join \"Garage-5G\""));
    EXPECT_EQ(2, m_sim.Counter("wifi-writes"));
}

TEST_F(DevSimUsbTest, FilesAreWrittenAndReadOnTheCard)
{
    // Sends the 57-byte open request: code, mode, then the path from offset 2, padded with zeros.
    // Mode 3 makes a directory, 1 writes and 0 reads. Returns the card's status, or -1 if the
    // answer has no data.
    auto open = [&](const std::string& path, uint8_t mode) {
        Bytes r(57, 0);
        r[0] = 0x02;
        r[1] = mode;
        std::copy(path.begin(), path.end(), r.begin() + 2);
        const DeviceFrame f = Ask(kData, r);
        EXPECT_EQ(0x02, f.code());
        return f.data().empty() ? -1 : f.data()[0];
    };
    EXPECT_EQ(0, open("a", 3));
    EXPECT_EQ(8, open("a", 3)) << "an existing directory";
    EXPECT_EQ(5, open("x/c.bin", 1)) << "no such path";
    ASSERT_EQ(0, open("a/c.bin", 1));

    const Bytes content = Random(300, 1);
    Bytes write{0x04};
    // Offers 251 bytes on purpose, one more than a write takes.
    write.insert(write.end(), content.begin(), content.begin() + 251);
    DeviceFrame f = Ask(kData, write);
    EXPECT_EQ((Bytes{0, 250}), f.data()) << "at most 250 bytes a write";
    write.assign(1, 0x04);
    // Goes on at 250 and not at 251, because the last byte offered was not taken. The remaining 50
    // bytes complete the 300.
    write.insert(write.end(), content.begin() + 250, content.end());
    EXPECT_EQ((Bytes{0, 50}), Ask(kData, write).data());
    EXPECT_EQ((Bytes{0}), Ask(kData, {0x03}).data());
    EXPECT_EQ((Bytes{9}), Ask(kData, {0x03}).data()) << "nothing open any more";

    const vxtest::DevSimAnswer file = m_sim.Control("file path=/a/c.bin");
    EXPECT_EQ(DevSim::Hex(content), file.Get("data"));
    const vxtest::DevSimAnswer files = m_sim.Control("files");
    EXPECT_EQ("a/c.bin", files.Get("written.0"));
    EXPECT_EQ("300", files.Get("written-size.0"));

    // Read back through the card's own read request.
    ASSERT_EQ(0, open("a/c.bin", 0));
    Bytes back;
    // Each answer holds a status, a count and that many bytes; a count of 0 marks the end of the
    // file. The assertions also end the loop if the card reports an error, which would otherwise
    // repeat for ever.
    for (;;) {
        const Bytes r = Ask(kData, {0x06, 200}).data();
        ASSERT_GE(r.size(), 2u);
        ASSERT_EQ(0, r[0]);
        if (r[1] == 0)
            break;
        back.insert(back.end(), r.begin() + 2, r.end());
    }
    EXPECT_EQ(content, back);

    Control("set card-protect=1");
    EXPECT_EQ(10, open("b.bin", 1));
    Control("set card=0");
    // The write protection is still set, but a missing card is reported first: 3, not 10.
    EXPECT_EQ(3, open("b.bin", 1));
    EXPECT_EQ((Bytes{0x63, 19}), Ask(kMain, {0x63}).data()) << "no card to describe";
}

// Builds the 78-byte ping request at its fixed offsets, with the host name from 5. The time-out is
// stored low byte first, 1000 as E8 03; the count has a single byte here, so it must stay below
// 256.
Bytes PingRequest(const std::string& host, unsigned timeout, unsigned count)
{
    Bytes r(78, 0);
    r[0] = 0x58;
    std::copy(host.begin(), host.end(), r.begin() + 5);
    r[69] = static_cast<uint8_t>(timeout), r[70] = static_cast<uint8_t>(timeout >> 8);
    r[73] = static_cast<uint8_t>(count);
    r[75] = 64;
    r[77] = 1;
    return r;
}

TEST_F(DevSimUsbTest, PingRepliesLossesAndFailures)
{
    // Each character of the pattern stands for one ping: the two dots are answered after 20 and 30
    // ms, and the x is lost.
    Control("ping-target name=host.test ip=10.1.2.3 times=20,30 pattern=..x");
    // The acknowledgement comes first and the results follow as frames of their own, one for each
    // ping, without further requests.
    EXPECT_EQ(kAck, Ask(kMain, PingRequest("host.test", 1000, 3)).code());
    const struct {
        unsigned status, time;
    } expected[] = {{1, 20}, {1, 30}, {0, 65535}};
    for (const auto& e : expected) {
        DeviceFrame f;
        ASSERT_TRUE(m_usb.ReadFrame(f));
        ASSERT_EQ(0x58, f.code());
        const Bytes r = f.data();
        ASSERT_EQ(14u, r.size());
        EXPECT_EQ(0x0302010Au, Le32(r, 0));
        EXPECT_EQ(e.status, Le16(r, 6));
        EXPECT_EQ(e.time, Le16(r, 8));
    }
    // A reply slower than the request's time-out is a loss too.
    Control("ping-target ip=10.1.2.4 times=900");
    // The target takes 900 ms and the request allows 500, so the result has the same time of 65535
    // as a lost ping.
    EXPECT_EQ(kAck, Ask(kMain, PingRequest("10.1.2.4", 500, 1)).code());
    DeviceFrame late;
    ASSERT_TRUE(m_usb.ReadFrame(late));
    EXPECT_EQ(65535u, Le16(late.data(), 8));

    // A name that cannot be resolved is refused at once with an error in place of the
    // acknowledgement, so no result frames follow.
    EXPECT_EQ((Bytes{0x58, 15}), Ask(kMain, PingRequest("nowhere.test", 1000, 1)).data());
    Control("set ping-available=0");
    EXPECT_EQ((Bytes{0x58, 19}), Ask(kMain, PingRequest("host.test", 1000, 1)).data());
}

TEST_F(DevSimUsbTest, RestartsLeaveUsbAndComeBack)
{
    // The reset command, and the one relayed on channel 10.
    const struct {
        uint8_t channel;
        Bytes request;
        uint8_t answerChannel, answerCode;
    } restarts[] = {{kMain, {0x01}, kAnswer, kAck}, {kRelay, {0x05}, kRelay, 0x05}};
    // The simulator's restart counter runs on through both rounds, so the expected value must grow
    // with it.
    int count = 0;
    for (const auto& r : restarts) {
        const DeviceFrame f = Ask(r.channel, r.request);
        EXPECT_EQ(r.answerChannel, f.channel);
        EXPECT_EQ(r.answerCode, f.code());
        // The answer has to arrive before the link drops: it is read first, and only then is the
        // end of the session awaited.
        EXPECT_TRUE(m_usb.WaitClosed());
        ++count;
        ASSERT_TRUE(DevSim::WaitFor([&]() { return m_sim.Counter("restarts") == count; }));
        Reconnect();
        EXPECT_EQ(0x04, Ask(kMain, {0x04}).code());
    }
}

TEST_F(DevSimUsbTest, NeverComesBackUntilPluggedAgain)
{
    Control("fault never-back");
    Control("restart off-ms=50");
    EXPECT_TRUE(m_usb.WaitClosed());
    // Waits for the log line because the interface is off USB in an ordinary restart too. Only
    // after this line do mode and plug state prove that it stays away.
    ASSERT_TRUE(DevSim::WaitFor([&]() { return m_sim.Log().find("does not come back") != std::string::npos; }));
    EXPECT_EQ("off", Status("mode"));
    EXPECT_EQ("0", Status("plugged"));
    // Plugging in again is enough to start the application; the fault is not cleared first.
    Control("plug");
    Reconnect();
    EXPECT_EQ(0x04, Ask(kMain, {0x04}).code());
}

TEST_F(DevSimUsbTest, DamagedFirmwareLeavesOnlyTheBootloader)
{
    Control("set damaged=1");
    EXPECT_EQ(0x04, Ask(kMain, {0x04}).code()) << "the serial number is still known";
    // Requests that need the application are refused with error 1, while the bootloader's channel,
    // refused by a running application, now answers.
    EXPECT_EQ((Bytes{0xE2, 1}), Ask(kMain, {0xE2}).data());
    EXPECT_EQ((Bytes{0x14, 1}), Ask(kMain, {0x14}).data());
    EXPECT_EQ((Bytes{1, 3, 0}), Ask(kBoot, {0x02}).data());
    EXPECT_EQ((Bytes{2}), Ask(kBoot, {0x09}).data());
    // A reset cannot start what is broken.
    EXPECT_EQ(kAck, Ask(kBoot, {0x01}).code());
    EXPECT_TRUE(m_usb.WaitClosed());
    ASSERT_TRUE(DevSim::WaitFor([&]() { return m_sim.Counter("restarts") == 1; }));
    // The restart ends in the bootloader again, so waiting for the default mode "app" would fail
    // here.
    Reconnect("boot");
    EXPECT_EQ((Bytes{2}), Ask(kBoot, {0x09}).data());
}

TEST_F(DevSimUsbTest, SoundFirmwareInTheBootloaderIsStartedByItsReset)
{
    // Status 4: reset, wait, reset again. The second reset reaches the
    // running application, which refuses it; the serial number follows.
    Control("restart into=upload off-ms=50");
    EXPECT_TRUE(m_usb.WaitClosed());
    Reconnect("upload");
    EXPECT_EQ((Bytes{4}), Ask(kBoot, {0x09}).data());
    // The same reset that leads damaged firmware back to the bootloader starts the application
    // here, because the firmware is sound.
    EXPECT_EQ(kAck, Ask(kBoot, {0x01}).code());
    EXPECT_TRUE(m_usb.WaitClosed());
    Reconnect("app");
    // Error 1 for request 01 shows that the application is running, since the bootloader would
    // have acknowledged the reset.
    EXPECT_EQ((Bytes{0x01, 1}), Ask(kBoot, {0x01}).data());
    EXPECT_EQ(0x04, Ask(kMain, {0x04}).code());
}

class DevSimFirmwareTest : public DevSimUsbTest {
protected:
    // Into the bootloader's upload mode the way the service does it.
    void EnterUpload()
    {
        EXPECT_EQ(kAck, Ask(kMain, {0x06}).code());
        EXPECT_TRUE(m_usb.WaitClosed());
        Reconnect("upload");
    }

    // As the utility's image writer does it: drain what the bootloader said
    // so far, then let the sender wait for its next request.
    int SendImage(norvcode::CXModem& xmodem, const Bytes& image)
    {
        vxtest::ShimPort port(m_usb);
        // With 10 ms the loop below ends soon after the last waiting byte. The longer 3 seconds
        // set afterwards give the sender time to wait for the bootloader's next request.
        port.setTimeouts(10, 0);
        char c;
        while (port.ReadL(&c, 1) == 1) {
        }
        port.setTimeouts(3000, 0);
        xmodem.m_abortOnGarbage = true;
        return xmodem.Send(port, image.data(), static_cast<int>(image.size()), false);
    }
};

TEST_F(DevSimFirmwareTest, ImageArrivesWithItsCrcAndTheNewFirmwareRuns)
{
    const Bytes image = FirmwareImage(1, 5, 0, 70, Random(5000, 2));
    EnterUpload();
    norvcode::CXModem xmodem;
    const int sent = SendImage(xmodem, image);
    // At least one filler byte always follows the data, so a length that is a multiple of 128
    // costs a whole extra block. Here 5000 + 20 header bytes make 5020, and 39 + 1 blocks are 5120
    // bytes.
    EXPECT_EQ(static_cast<int>((image.size() / 128 + 1) * 128), sent);

    const vxtest::DevSimAnswer received = m_sim.Control("image");
    EXPECT_EQ("installed", received.Get("result"));
    EXPECT_EQ(static_cast<long long>(image.size()), received.Int("size"));
    // Size and CRC are those of the image without filler, so they match only if the receiver
    // removed exactly the padding that the sender added.
    EXPECT_EQ(crc16_ccitt(image.data(), static_cast<int>(image.size())), received.Int("crc16"));

    EXPECT_TRUE(m_usb.WaitClosed()) << "the interface restarts into its new firmware";
    Reconnect("app");
    const Bytes v = Ask(kMain, {0x14}).data();
    // The versions now reported, 1.5 and 70, come from the header of the uploaded image.
    EXPECT_EQ(1, v[0]);
    EXPECT_EQ(5u, Le16(v, 1));
    EXPECT_EQ(70u, Le16(Ask(kData, {0x05}).data(), 1));
}

TEST_F(DevSimFirmwareTest, TransferFaults)
{
    const Bytes image = Random(2000, 3); // no header: judged by its end alone
    // 2000 / 128 is 15, so 16 blocks or 2048 bytes are sent.
    const int all = static_cast<int>((image.size() / 128 + 1) * 128);
    const struct {
        const char* fault;
        int result;            // of Send; 0: it throws
        // Counts acknowledged bytes in blocks of 128: a cancel at the third block leaves 256, and
        // a cut at 1024 leaves eight blocks. Three refused blocks change nothing in the end, as
        // they are sent again.
        int acknowledged;      // m_sentBytes
        const char* outcome;   // the image record's result
        bool leavesUsb;        // the interface restarts (or vanishes)
        const char* modeAfter; // where it is then
        uint8_t fwStatus;      // in the bootloader
    } cases[] = {
        {"naks=3", all, all, "installed", true, "app", 0},
        {"garbage=1 byte=0x55", norvcode::CXModem::EEndNotAcked, 0, "timeout", false, "boot", 4},
        {"cancel-at=3", norvcode::CXModem::ECancelled, 256, "cancelled", false, "boot", 2},
        {"cut-at=1024", 0, 1024, "cut-damaged", true, "boot", 2},
    };
    // A sender that gave up mid-transfer is abandoned after a second.
    Control("set xmodem-timeout-ms=1000");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The last round's fault is removed before the upload mode is entered, and the new one is
        // set only afterwards, so neither can disturb the way in.
        Control("fault clear");
        EnterUpload();
        Control(std::string("fault xmodem ") + c.fault);
        norvcode::CXModem xmodem;
        // Stays 0 when the sender throws, which is the result expected for the cut connection.
        int result = 0;
        try {
            result = SendImage(xmodem, image);
        } catch (const plkutil::IOException& e) {
            EXPECT_NE(nullptr, std::strstr(e.getMessage(), "not connected")) << e.getMessage();
        }
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.acknowledged, xmodem.m_sentBytes);
        // The simulator may reach its verdict later than the sender: after garbage it first has to
        // wait out the one-second time-out set above.
        ASSERT_TRUE(DevSim::WaitFor([&]() { return m_sim.Control("image").Get("result") == c.outcome; }))
            << m_sim.Control("image").raw;
        if (c.leavesUsb) {
            EXPECT_TRUE(m_usb.WaitClosed());
            Reconnect(c.modeAfter);
        }
        EXPECT_EQ(c.modeAfter, Status("mode"));
        // Whatever happened, the link answers again.
        EXPECT_EQ(0x04, Ask(kMain, {0x04}).code());
        // In the bootloader the firmware status is read first and the damage repaired only then,
        // as the repair would change the status. The next round needs a running application again
        // to enter the upload mode.
        if (std::string(c.modeAfter) == "boot") {
            EXPECT_EQ((Bytes{c.fwStatus}), Ask(kBoot, {0x09}).data());
            Control("set damaged=0");
        }
    }
}

TEST_F(DevSimUsbTest, FaultsOnAnswersThenTheNextExchangeWorks)
{
    // stray: noise before the frame; bad-checksum: a broken frame; oob: a
    // frame of another channel first; error and silent: chosen commands.
    {
        // No fault is cleared between the blocks of this test, so each must be used up by the
        // exchanges of its own block.
        Control("fault stray bytes=0011");
        m_usb.Send(kMain, {0x04});
        Bytes noise;
        ASSERT_TRUE(m_usb.ReadBytes(2, noise));
        EXPECT_EQ((Bytes{0x00, 0x11}), noise);
        DeviceFrame f;
        ASSERT_TRUE(m_usb.ReadFrame(f));
        EXPECT_EQ(0x04, f.code());
    }
    {
        Control("fault bad-checksum");
        DeviceFrame f;
        // Calls the client directly, since Ask would report the bad checksum as a failure.
        ASSERT_TRUE(m_usb.Exchange(kMain, {0x04}, f));
        EXPECT_FALSE(f.checksumOk);
    }
    {
        Control("fault oob");
        DeviceFrame f;
        ASSERT_TRUE(m_usb.Exchange(kMain, {0x14}, f));
        // The exchange returns the first frame whatever its channel, so the foreign frame is seen
        // here and the real answer must be read after it.
        EXPECT_EQ(kData, f.channel);
        ASSERT_TRUE(m_usb.ReadFrame(f));
        EXPECT_EQ(0x14, f.code());
    }
    {
        Control("fault error cmd=0x14 number=4 count=1");
        EXPECT_EQ((Bytes{0x14, 4}), Ask(kMain, {0x14}).data());
        Control("fault error channel=4 cmd=5 number=15 count=1");
        const DeviceFrame f = Ask(kData, {0x05});
        EXPECT_EQ(kAnswer, f.channel) << "errors for data requests come on the answer channel";
        EXPECT_EQ((Bytes{0x05, 15}), f.data());
    }
    {
        Control("fault silent cmd=0x16 count=1");
        DeviceFrame f;
        EXPECT_FALSE(m_usb.Exchange(kMain, {0x16}, f, 300));
        // The silent command was not carried out either, or the counter would be 1. The last line
        // of the test relies on this when it expects a single beep.
        EXPECT_EQ(0, m_sim.Counter("beeps"));
    }
    {
        Control("fault slow ms=1500 count=1");
        m_usb.Send(kMain, {0x04});
        DeviceFrame f;
        // The delay is 1500 ms, so nothing may come within 200. The second read then waits long
        // enough to get the same answer.
        EXPECT_FALSE(m_usb.ReadFrame(f, 200)) << "not before its delay";
        ASSERT_TRUE(m_usb.ReadFrame(f));
        EXPECT_EQ(0x04, f.code());
    }
    EXPECT_EQ(0x14, Ask(kMain, {0x14}).code());
    EXPECT_EQ(kAck, Ask(kMain, {0x16}).code());
    EXPECT_EQ(1, m_sim.Counter("beeps"));
}

TEST_F(DevSimUsbTest, HostNoiseIsAnsweredWithErrorNumbers)
{
    // A run of stray bytes: one "invalid sync byte".
    m_usb.Write({0x00, 0x11, 0x22});
    // The error comes before the answer to the request, so Ask returns it and the serial number is
    // read next. Its code is 0 because stray bytes belong to no command.
    EXPECT_EQ((Bytes{0x00, 9}), Ask(kMain, {0x04}).data());
    DeviceFrame f;
    ASSERT_TRUE(m_usb.ReadFrame(f));
    EXPECT_EQ(0x04, f.code());

    // A frame whose checksum is wrong: "invalid link command".
    m_usb.Write({0x53, 0x04, 0x14, 0x00});
    ASSERT_TRUE(m_usb.ReadFrame(f));
    EXPECT_EQ((Bytes{0x14, 1}), f.data());

    // A frame that stops half way: "receive timeout".
    m_usb.Write({0x53, 0x05, 0x14});
    ASSERT_TRUE(m_usb.ReadFrame(f));
    EXPECT_EQ((Bytes{0x00, 4}), f.data());
    EXPECT_EQ(0x14, Ask(kMain, {0x14}).code());
}

} // namespace
