// The program's link over the LAN: CUDPPort from the computer's namespace of
// scripts/netns to two simulated interfaces on the LAN side, each on its own
// address, and the discovery broadcast both of them answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "norvcode/IPAddressToString.h"
#include "plkutil/CUDPPort.h"
#include "tests/support/MemoryPort.h"
#include "tests/unit/simlink/SimLink.h"

namespace simlink {
namespace {

using norvcode::REV3Interface;
using Fields = std::map<std::string, std::string>;

// Both interfaces listen on the same port and are told apart by address alone. Their discovery
// answers are expected to come from this port too.
const int kDevicePort = 777;

class simlinkLan : public ::testing::Test {
protected:
    // Without USB, whatever answers must have come over the LAN.
    static DevSim::Options TwoOnTheLan()
    {
        DevSim::Options o;
        o.usb = false;
        o.lan = 2;
        o.joinMs = 300;
        return o;
    }

    simlinkLan() : m_sim(TwoOnTheLan()) {}

    void SetUp() override
    {
        // The skip comes before the check that the simulator started, so a machine without the
        // namespaces reports a skipped test and not a failed one.
        if (!std::getenv("VX_NETNS_LAN"))
            GTEST_SKIP() << "needs scripts/netns";
        ASSERT_TRUE(m_sim.Started()) << m_sim.StartError();
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "log of the link:\n" << m_log.All() << "simulator log:\n" << m_sim.Log();
    }

    // The port the main window uses for a device on the LAN.
    void Connect(int iface)
    {
        // Destroys the previous port, which m_dev may still point to. That is why m_dev is
        // replaced and given the new port below, before anything uses it again.
        m_port.reset(new plkutil::CUDPPort);
        // Interfaces are numbered from 1, as in the simulator's "if=", while the address list is
        // indexed from 0.
        m_port->setDestination(m_sim.LanAddresses()[iface - 1].c_str(), kDevicePort);
        m_port->setTimeouts(kPatientMs, 0);
        ASSERT_EQ("", FailureOf([this]() { m_port->OpenL(); }));
        m_dev = REV3Interface();
        m_dev.setPort(m_port.get());
    }

    // A refused line is fatal, but the assertion leaves only this function. A test that must not
    // go on without the setting wraps the call in ASSERT_NO_FATAL_FAILURE.
    void Control(const std::string& line)
    {
        const DevSimAnswer a = m_sim.Control(line);
        ASSERT_TRUE(a.ok) << line << ": " << a.error;
    }

    DevSimAnswer Status(int iface) const { return m_sim.Control("status if=" + std::to_string(iface)); }

    // Members are destroyed in reverse order: the interface object goes first, then the port it
    // uses, and the simulator last.
    DevSim m_sim;
    LogCapture m_log;
    std::unique_ptr<plkutil::CUDPPort> m_port;
    REV3Interface m_dev;
};

// ---------------------------------------------------------- operations --

std::string Version(unsigned major, unsigned minor)
{
    return std::to_string(major) + "." + std::to_string(minor);
}

// One kind of read, with its result turned into text under the names the simulator's status uses.
// The test can then compare any case field by field without knowing its record type.
struct LanCase {
    const char* name;
    const char* setup; // for interface 2, so that the two differ
    std::function<Fields(REV3Interface&)> read;
};

const LanCase kLanCases[] = {
    {"serial", "set if=2 serial=03-777777-1234",
     [](REV3Interface& dev) {
         std::string serial;
         dev.getSerialNo(serial);
         return Fields{{"serial", serial}};
     }},
    {"versions", "set if=2 fw=3.77 base=2.1-3.400-8",
     [](REV3Interface& dev) {
         norvcode::TVersionsTag v;
         dev.getVersions(&v);
         // Built in the notation of the setup line: "fw=3.77" must come back as "3.77", and
         // "base=2.1-3.400-8" as both base versions and the build joined by dashes.
         return Fields{{"fw", Version(v.fwMajor, v.fwMinor)},
                       {"base", Version(v.baseMajorA, v.baseMinorA) + "-" + Version(v.baseMajorB, v.baseMinorB) +
                                    "-" + std::to_string(v.baseBuild)}};
     }},
    {"code_block", "set if=2 cb=1.99 datapack=700",
     [](REV3Interface& dev) {
         norvcode::TCBVerResponseTag cb;
         dev.getCBVersion(&cb);
         return Fields{{"cb", Version(cb.cbMajor, cb.cbMinor)}, {"datapack", std::to_string(cb.datapackVersion.get())}};
     }},
    // On the LAN the interface's WiFi address is the one it answers from.
    {"wifi_detail", "",
     [](REV3Interface& dev) {
         norvcode::TWifiDetailTag d;
         dev.getWifiDetail(&d);
         // The same address is returned under two names, so it is compared with both the "ip" and
         // the "lan" field of the status.
         return Fields{{"ip", norvcode::IPAddressToString(d.ipAddress.get())},
                       {"lan", norvcode::IPAddressToString(d.ipAddress.get())},
                       {"gateway", norvcode::IPAddressToString(d.gateway.get())},
                       {"mac", Hex(d.mac, sizeof d.mac)}};
     }},
    {"wifi_config", "set if=2 ssid=Garage-5G",
     [](REV3Interface& dev) {
         norvcode::TCurrentWifiConfigTag c;
         dev.getWifiConfig(&c);
         return Fields{{"ssid", norvcode::FieldText(c.ssid)}, {"encryption", std::to_string(c.encryption)}};
     }},
};

class LanOperations : public simlinkLan, public ::testing::WithParamInterface<size_t> {};

// The setup changes interface 2 only, and each interface is then compared with its own status. An
// answer from the wrong one would show up as a mismatch in the fields that differ.
TEST_P(LanOperations, EachInterfaceAnswersFromItsOwnState)
{
    const LanCase& c = kLanCases[GetParam()];
    // An empty setup means that the case runs with the state the simulator started with.
    if (*c.setup) {
        ASSERT_NO_FATAL_FAILURE(Control(c.setup));
    }
    for (int iface : {1, 2}) {
        SCOPED_TRACE("interface " + std::to_string(iface));
        ASSERT_NO_FATAL_FAILURE(Connect(iface));
        Fields got;
        ASSERT_EQ("", FailureOf([&]() { got = c.read(m_dev); }));
        const DevSimAnswer status = Status(iface);
        for (const auto& field : got) {
            ASSERT_TRUE(status.Has(field.first)) << field.first;
            EXPECT_EQ(status.Get(field.first), field.second) << field.first;
        }
        // Exactly one command for one read: nothing was repeated. For interface 2 it also shows
        // that the read from interface 1 did not reach it.
        EXPECT_EQ(1, m_sim.Counter("lan-commands", iface));
    }
}

// The parameter is an index into the table, and the case's name becomes part of the test's name,
// so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(simlink, LanOperations, ::testing::Range<size_t>(0, std::size(kLanCases)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kLanCases[info.param].name; });

TEST_F(simlinkLan, IdentifyBeepsTheAddressedInterfaceOnly)
{
    ASSERT_NO_FATAL_FAILURE(Connect(2));
    ASSERT_EQ("", FailureOf([&]() { m_dev.identify(); }));
    EXPECT_EQ(1, m_sim.Counter("beeps", 2));
    EXPECT_EQ(0, m_sim.Counter("beeps", 1));
    ASSERT_NO_FATAL_FAILURE(Connect(1));
    ASSERT_EQ("", FailureOf([&]() { m_dev.identify(); }));
    ASSERT_EQ("", FailureOf([&]() { m_dev.identify(); }));
    EXPECT_EQ(2, m_sim.Counter("beeps", 1));
    // Still one: the two later requests went to interface 1 alone.
    EXPECT_EQ(1, m_sim.Counter("beeps", 2));
}

TEST_F(simlinkLan, AnInterfaceOffItsNetworkAnswersOnlyOnceJoined)
{
    // A new configuration sent over the LAN: acknowledged, then the
    // interface is off the network while it joins.
    Control("set if=1 join-ms=600000");
    ASSERT_NO_FATAL_FAILURE(Connect(1));
    norvcode::TWifiConfigTag config;
    std::memset(&config, 0, sizeof config);
    PutText(config.ssid, "OpenCafe");
    config.ipAssignment = norvcode::EIPDhcp;
    ASSERT_EQ("", FailureOf([&]() { m_dev.setWifiConfig(&config); }));
    // The join time set above is ten minutes, far longer than the test, so the interface cannot
    // come back by itself before "joined=1" is set.
    EXPECT_EQ("0", Status(1).Get("joined"));

    // A time-out is the expected result here, so the wait is cut to 300 ms. The patient value is
    // restored before an answer is expected again.
    m_port->setTimeouts(300, 0);
    EXPECT_EQ("Timeout while reading", FailureOf([&]() { m_dev.identify(); }));
    EXPECT_EQ(0, m_sim.Counter("beeps", 1));

    Control("set if=1 joined=1");
    m_port->setTimeouts(kPatientMs, 0);
    ASSERT_EQ("", FailureOf([&]() { m_dev.identify(); }));
    // One beep from two requests: the one sent while the interface was off the network was lost,
    // not kept and carried out after the join.
    EXPECT_EQ(1, m_sim.Counter("beeps", 1));
    EXPECT_EQ("OpenCafe", Status(1).Get("ssid"));
}

TEST_F(simlinkLan, AnErrorAnswerToADataRequestEndsTheReadAtOnce)
{
    // With "count=1" the fault is used up by the first request, so the same request can succeed
    // further down.
    Control("fault if=2 error channel=4 cmd=0x05 number=1 count=1");
    ASSERT_NO_FATAL_FAILURE(Connect(2));
    norvcode::TCBVerResponseTag cb;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("Link error received from interface: Invalid link command",
              FailureOf([&]() { m_dev.getCBVersion(&cb); }));
    // Half the port's time-out separates the two outcomes: an error answer that is recognised ends
    // the read at once, while one that is ignored would take the full time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kPatientMs / 2))
        << "waited for the port's time-out";
    EXPECT_EQ(1, m_sim.Counter("errors-sent", 2));

    // In step: the next requests, on the data channel and on the command
    // channel, get their own answers.
    cb = norvcode::TCBVerResponseTag{};
    // The record was reset just before, so values left from the failed read cannot pass for a new
    // answer.
    ASSERT_EQ("", FailureOf([&]() { m_dev.getCBVersion(&cb); }));
    EXPECT_EQ(Status(2).Get("cb"), Version(cb.cbMajor, cb.cbMinor));
    std::string serial;
    ASSERT_EQ("", FailureOf([&]() { m_dev.getSerialNo(serial); }));
    EXPECT_EQ(Status(2).Get("serial"), serial);
}

// ------------------------------------------------------------ discovery --

struct Datagram {
    // The payload with its sender: the address as dotted text, as the simulator reports it, and
    // the port in host byte order.
    Bytes bytes;
    std::string from;
    int port = 0;
};

// The main window's discovery socket: any address, port 2777, broadcasts on.
class DiscoverySocket {
public:
    DiscoverySocket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        // Broadcasting has to be allowed explicitly, or the system refuses to send to
        // 255.255.255.255.
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_port = htons(2777);
        // The result is only stored, as a constructor cannot use a fatal assertion; the test asks
        // Bound() before it sends.
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    ~DiscoverySocket() { ::close(m_fd); }

    bool Bound() const { return m_bound; }

    bool Send(const Bytes& bytes, const char* to)
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(kDevicePort);
        ::inet_pton(AF_INET, to, &address.sin_addr);
        // True only if the datagram was handed over whole.
        return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address) == static_cast<ssize_t>(bytes.size());
    }

    bool Receive(Datagram& d)
    {
        pollfd p = {m_fd, POLLIN, 0};
        // Both a time-out (0) and an error (-1) end here, so a missing answer makes the test fail
        // instead of hanging.
        if (::poll(&p, 1, kPatientMs) != 1)
            return false;
        uint8_t buffer[2048];
        sockaddr_in from = {};
        socklen_t length = sizeof from;
        const ssize_t got =
            ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0)
            return false;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        d.bytes.assign(buffer, buffer + got);
        d.from = text;
        d.port = ntohs(from.sin_port);
        return true;
    }

private:
    int m_fd;
    bool m_bound = false;
};

// A discovery answer read as the program reads a serial-number answer.
std::string SerialOf(const Datagram& d)
{
    // The received bytes are replayed from memory, so the program's own parsing is what judges the
    // answer.
    vxtest::MemoryPort port;
    port.Feed(d.bytes);
    REV3Interface dev;
    dev.setPort(&port);
    std::string serial;
    const std::string failure = FailureOf([&]() {
        dev.checkSerialNo(dev.readResponse(REV3Interface::EChannelMainAnswer), serial);
    });
    // A failure is returned in place of the serial number. It cannot match the expected one, so
    // the final comparison fails and prints the reason.
    if (!failure.empty())
        return failure;
    // Bytes left over would mean that the datagram held more than the one answer.
    if (port.Pending() != 0)
        return "bytes after the answer";
    return serial;
}

TEST_F(simlinkLan, TwoInterfacesAnswerOneBroadcastFromTheirOwnAddresses)
{
    DiscoverySocket computer;
    ASSERT_TRUE(computer.Bound());
    ASSERT_TRUE(computer.Send({0x53, 0x04, 0x04, 0x53}, "255.255.255.255"));

    std::map<std::string, std::string> found; // address -> serial
    // The answers may arrive in either order, so they are collected by sender address.
    for (int i = 0; i < 2; ++i) {
        Datagram d;
        ASSERT_TRUE(computer.Receive(d)) << "answer " << i + 1 << " of 2";
        EXPECT_EQ(kDevicePort, d.port);
        // Checked before the entry is stored: a second answer from one interface would otherwise
        // overwrite the first and hide that the other stayed silent.
        EXPECT_EQ(0u, found.count(d.from)) << "two answers from " << d.from;
        found[d.from] = SerialOf(d);
    }
    const DevSimAnswer interfaces = m_sim.Control("interfaces");
    ASSERT_EQ(2, interfaces.Int("count"));
    const std::map<std::string, std::string> expected = {
        {interfaces.Get("lan.1"), interfaces.Get("serial.1")},
        {interfaces.Get("lan.2"), interfaces.Get("serial.2")},
    };
    // Address and serial number are compared as pairs, so two correct serial numbers under swapped
    // addresses would fail.
    EXPECT_EQ(expected, found);
    EXPECT_EQ(m_sim.LanAddresses()[0], interfaces.Get("lan.1"));
    // The single broadcast counts once at each interface.
    EXPECT_EQ(1, m_sim.Counter("lan-commands", 1));
    EXPECT_EQ(1, m_sim.Counter("lan-commands", 2));
}

} // namespace
} // namespace simlink
