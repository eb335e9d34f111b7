// Faults the simulated interface injects on request, met by the program's
// link over USB: noise ahead of a frame, a broken checksum, frames nobody
// asked for, error answers, answers later than the port waits, a cable
// pulled during an exchange. After each the link works again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/unit/simlink/SimLink.h"

namespace simlink {
namespace {

using norvcode::REV3Interface;

void Serial(REV3Interface& dev)
{
    std::string serial;
    dev.getSerialNo(serial);
}

void Versions(REV3Interface& dev)
{
    norvcode::TVersionsTag v;
    dev.getVersions(&v);
}

void CodeBlock(REV3Interface& dev)
{
    norvcode::TCBVerResponseTag cb;
    dev.getCBVersion(&cb);
}

void WifiConfig(REV3Interface& dev)
{
    norvcode::TCurrentWifiConfigTag c;
    dev.getWifiConfig(&c);
}

void SetWifiConfig(REV3Interface& dev)
{
    norvcode::TWifiConfigTag c;
    std::memset(&c, 0, sizeof c);
    PutText(c.ssid, "OpenCafe");
    c.ipAssignment = norvcode::EIPDhcp;
    dev.setWifiConfig(&c);
}

void Scan(REV3Interface& dev)
{
    std::vector<norvcode::TScanResultTag> networks;
    dev.scanWiFi(networks);
}

void Identify(REV3Interface& dev)
{
    dev.identify();
}

// A ping and its one reply.
void Ping(REV3Interface& dev)
{
    norvcode::TPingReqTag r;
    std::memset(&r, 0, sizeof r);
    PutText(r.host, "www.example.com");
    r.timeout = 1000;
    r.count = 1;
    r.counted = 1;
    dev.startPing(&r);
    norvcode::TPingRspTag reply;
    while (!dev.readPing(&reply)) {
    }
}

// The relayed echo request on channel 10.
void Echo(REV3Interface& dev)
{
    const uint8_t request[] = {0x08, 1, 2, 3};
    dev.writeChannel(REV3Interface::EChannelData16, request, sizeof request);
    const norvcode::Response r = dev.readChannelResponse(REV3Interface::EChannelData16);
    if (r.getCode() != 0x08 || r.getDataLen() != 3)
        throw plkutil::IOException(wxString("wrong echo"), -1);
}

// A fault on the next answer, the operation that meets it, and what the
// program makes of it: the exception's text (empty when the operation copes)
// and a line it logs on the way (empty for none).
struct AnswerFault {
    const char* name;
    const char* fault;
    void (*operation)(REV3Interface&);
    const char* failure;
    wxLogLevel level;
    const char* logged;
};

const AnswerFault kAnswerFaults[] = {
    // Noise ahead of a frame: skipped, and listed up to the byte that matched.
    {"stray_two", "fault stray bytes=0011", Serial, "", wxLOG_Message, "Extra bytes while draining stream: 0|11|4D|"},
    {"stray_one", "fault stray bytes=12", Versions, "", wxLOG_Message, "Extra bytes while draining stream: 12|"},
    {"stray_high", "fault stray bytes=ff00fe count=1", WifiConfig, "", wxLOG_Message,
     "Extra bytes while draining stream: FF|0|FE|4D|"},
    {"checksum_command", "fault bad-checksum", Serial, "Checksum failed", 0, ""},
    {"checksum_data", "fault bad-checksum", CodeBlock, "Checksum failed", 0, ""},
    {"checksum_relay", "fault bad-checksum", Echo, "Checksum failed", 0, ""},
    // A data-channel frame ahead of a command answer is noise to the reader;
    // an answer-channel frame ahead of a data answer is logged and dropped.
    {"oob_command", "fault oob", Versions, "", wxLOG_Message, "Extra bytes while draining stream: 4|4|20|20|4D|"},
    {"oob_data", "fault oob", CodeBlock, "", wxLOG_Message, "OOB Data ch77: 4d|05|20|01|69|"},
    {"oob_data_error_line", "fault oob", CodeBlock, "", wxLOG_Error, "OOB data received!"},
    {"oob_relay", "fault oob", Echo, "", wxLOG_Error, "OOB data received!"},
    // Error answers for chosen commands, with the device's error text or the
    // operation's own.
    {"error_serial", "fault error cmd=0x04 number=4 count=1", Serial,
     "Link error received from interface: Receive timeout", 0, ""},
    {"error_identify", "fault error cmd=0x16 number=9 count=1", Identify,
     "Link error received from interface: Invalid sync byte", 0, ""},
    {"error_scan", "fault error cmd=0xE3 number=1 count=1", Scan,
     "Link error received from interface: Invalid link command", 0, ""},
    {"error_unknown_number", "fault error cmd=0x04 number=42 count=1", Serial,
     "Link error received from interface: Unknown link error", 0, ""},
    {"error_ping", "fault error cmd=0x58 number=15 count=1", Ping, "Failed to resolve domain name", 0, ""},
    {"error_versions", "fault error cmd=0x14 number=4 count=1", Versions, "Failed to get versions", 0, ""},
    {"error_wifi_config", "fault error cmd=0xE1 number=1 count=1", WifiConfig, "Failed to get wifi config", 0, ""},
    {"error_set_wifi", "fault error cmd=0xE0 number=1 count=1", SetWifiConfig, "Failed to reset interface", 0, ""},
    // The error answer to a data request travels on 0x4D: the data-channel
    // reader meets it out of band and stops with the device's error.
    {"error_data", "fault error channel=4 cmd=0x05 number=4 count=1", CodeBlock,
     "Link error received from interface: Receive timeout", wxLOG_Error, "OOB data received!"},
    {"error_relay", "fault error channel=10 cmd=8 number=1 count=1", Echo, "Link error received from interface", 0,
     ""},
};

class AnswerFaults : public UsbLink, public ::testing::WithParamInterface<size_t> {};

TEST_P(AnswerFaults, AreReportedAndTheLinkRecovers)
{
    const AnswerFault& c = kAnswerFaults[GetParam()];
    ASSERT_NO_FATAL_FAILURE(Control(c.fault));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.failure, FailureOf([&]() { c.operation(m_dev); }));
    // Every fault here is met in the answer itself: nothing waits for the
    // port's time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kPatientMs / 2));
    if (*c.logged) {
        EXPECT_TRUE(m_log.Has(c.level, c.logged)) << m_log.All();
    }

    // The fault was one answer's: the same operation works again on the same
    // port, and so does the next one.
    m_log.Clear();
    EXPECT_EQ("", FailureOf([&]() { c.operation(m_dev); }));
    std::string serial;
    EXPECT_EQ("", FailureOf([&]() { m_dev.getSerialNo(serial); }));
    EXPECT_EQ(Status("serial"), serial);
    EXPECT_EQ("", m_log.All()) << "nothing left over from the fault";
}

INSTANTIATE_TEST_SUITE_P(simlink, AnswerFaults, ::testing::Range<size_t>(0, std::size(kAnswerFaults)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kAnswerFaults[info.param].name; });

class simlinkFaults : public UsbLink {};

TEST_F(simlinkFaults, AnErrorAnswerToIdentifyBeepsNot)
{
    Control("fault error cmd=0x16 number=1 count=1");
    EXPECT_NE("", FailureOf([&]() { m_dev.identify(); }));
    EXPECT_EQ(0, Counter("beeps"));
    EXPECT_EQ("", FailureOf([&]() { m_dev.identify(); }));
    EXPECT_EQ(1, Counter("beeps"));
}

TEST_F(simlinkFaults, AnswersLaterThanThePortWaitsAreTimeouts)
{
    const struct {
        const char* fault;
        void (*operation)(REV3Interface&);
        const char* failure;
    } cases[] = {
        // Far beyond the port's 300 ms, so nothing but the time-out can come.
        {"fault slow ms=60000 count=1", Serial, "Timeout while reading"},
        {"fault slow ms=60000 count=1", Identify, "Timeout while reading"},
        {"fault slow ms=60000 count=1", CodeBlock, "Timeout while receiving data"},
        // Late, but within the port's time-out: nothing wrong.
        {"fault slow ms=100 count=1", Versions, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault + std::string(" ") + c.failure);
        Control(c.fault);
        m_port->setTimeouts(*c.failure ? 300 : kPatientMs, 0);
        EXPECT_EQ(c.failure, FailureOf([&]() { c.operation(m_dev); }));
        // As the next job would: a port of its own, whose session the late
        // answer never reaches.
        ASSERT_NO_FATAL_FAILURE(Open());
        std::string serial;
        EXPECT_EQ("", FailureOf([&]() { m_dev.getSerialNo(serial); }));
        EXPECT_EQ(Status("serial"), serial);
    }
}

// In upload mode the interface sends 'C' every second and, with the serial
// request silenced, nothing else: every byte comes within the port's
// time-out, yet the answer never does. The read fails as a drain that runs
// into a time-out, and its log line stays short.
TEST_F(simlinkFaults, AnInterfaceThatBabblesButNeverAnswersFailsTheRead)
{
    const long long restarts = Counter("restarts");
    Control("restart into=upload");
    ASSERT_NO_FATAL_FAILURE(ExpectLeavesAndComesBack(restarts, "upload"));
    Control("fault silent channel=0x53 cmd=0x04");
    // As the device read of the window sets it.
    m_port->setTimeouts(5000, 0);
    m_log.Clear();
    auto read = std::async(std::launch::async, [&]() { return FailureOf([&]() { Serial(m_dev); }); });
    if (read.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
        // Pulling the cable is the only way to end a read that does not end.
        m_sim.Control("unplug");
        read.wait();
        FAIL() << "the read was still draining after 90 s";
    }
    EXPECT_EQ("Read error(2)", read.get());
    EXPECT_GE(Counter("silenced"), 1);
    // The read's thread hands its lines over here.
    wxLog::FlushActive();
    std::string drained;
    for (const std::string& line : m_log.Texts())
        if (Contains(line, "Extra bytes while draining stream: 43|43|"))
            drained = line;
    EXPECT_NE("", drained) << m_log.All();
    EXPECT_LT(drained.size(), 300u) << drained;
}

TEST_F(simlinkFaults, UnplugDuringAnExchangeIsADisconnect)
{
    const struct {
        const char* name;
        void (*operation)(REV3Interface&);
        const char* request; // its counter: the request has arrived
    } cases[] = {
        {"versions", Versions, "cmd.53:14"},
        {"scan", Scan, "cmd.53:E3"},
        {"data channel", CodeBlock, "cmd.04:05"},
        {"relay", Echo, "cmd.0A:08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No answer comes before the cable is pulled.
        Control("fault slow ms=600000");
        std::thread cable([&]() {
            if (WaitCounter(c.request, 1))
                m_sim.Control("unplug");
        });
        const std::string failure = FailureOf([&]() { c.operation(m_dev); });
        cable.join();
        EXPECT_TRUE(Contains(failure, "not connected")) << "\"" << failure << "\"";
        EXPECT_EQ("0", Status("plugged"));

        // Writing to the vanished device fails the same way; a new port finds
        // nothing until the cable is back.
        EXPECT_TRUE(Contains(FailureOf([&]() { Serial(m_dev); }), "not connected"));
        ClosePort();
        norv::CHIDPort absent;
        EXPECT_EQ("Device not detected", FailureOf([&]() { absent.OpenL(); }));
        absent.Close();

        Control("fault clear");
        Control("plug");
        Control("reset-counters");
        ASSERT_NO_FATAL_FAILURE(Open());
        EXPECT_EQ("", FailureOf([&]() { c.operation(m_dev); }));
        std::string serial;
        EXPECT_EQ("", FailureOf([&]() { m_dev.getSerialNo(serial); }));
        EXPECT_EQ(Status("serial"), serial);
    }
}

} // namespace
} // namespace simlink
