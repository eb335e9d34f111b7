// The simulator on the LAN, inside the namespaces of scripts/netns: the
// computer at 10.77.0.1 sends the discovery request and the identify command
// the way the utility does, from ports 2777 and 1777, with plain sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/DevSim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vxtest::DevSim;

// Sends discovery and identify datagrams to two simulated interfaces and checks who answers, from
// which address and with which bytes. UdpClient plays the computer, SerialOf checks an answer and
// reduces it to a short text, and the fixture runs the simulator with USB switched off. Requests
// go to a broadcast address or to one interface, and a short wait without a datagram shows that
// nobody else answered. The tests are skipped unless the environment variable VX_NETNS_LAN is set.
const Bytes kDiscovery = {0x53, 0x04, 0x04, 0x53};

struct Datagram {
    Bytes bytes;
    std::string from;
    uint16_t port = 0;
};

// Owns one UDP socket from construction to destruction, bound to a fixed local port on all local
// addresses, so that answers sent back to that port arrive here.
class UdpClient {
public:
    explicit UdpClient(uint16_t localPort) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Linux refuses to send to a broadcast address from a socket without this option.
        setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_port = htons(localPort);
        if (bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("bind failed");
    }
    ~UdpClient() { close(m_fd); }

    void Send(const Bytes& bytes, const std::string& to)
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(777);
        inet_pton(AF_INET, to.c_str(), &address.sin_addr);
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }

    // Waits for one datagram, up to the time-out. On false the caller's Datagram is left as it
    // was, so a reused one still holds the previous answer.
    bool Receive(Datagram& d, int timeoutMs = 10000)
    {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return false;
        uint8_t buffer[2048];
        sockaddr_in from = {};
        socklen_t length = sizeof from;
        const ssize_t got = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0)
            return false;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        d.bytes.assign(buffer, buffer + got);
        d.from = text;
        d.port = ntohs(from.sin_port);
        return true;
    }

private:
    int m_fd;
};

// The serial number of a discovery answer, after checking what the
// utility's list checks: length, checksum, command code and range.
std::string SerialOf(const Datagram& d)
{
    const Bytes& b = d.bytes;
    // An answer holds its own length in byte 1, the command code in 2, the serial prefix in 3, the
    // range in 4, the number in 5 to 8 and the checksum in 11.
    if (b.size() != 12 || b[1] != 12 || b[2] != 0x04 || b[4] != 0)
        return "malformed";
    uint8_t x = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i)
        x ^= b[i];
    // The last byte is the XOR of those before it. The same rule gives the request 53 04 04 its
    // final 53.
    if (x != b.back())
        return "bad checksum";
    // High byte first: 00 01 E2 40 is 123456, which with prefix 1 gives "1-123456".
    const uint32_t number = static_cast<uint32_t>(b[5]) << 24 | b[6] << 16 | b[7] << 8 | b[8];
    return std::to_string(b[3]) + "-" + std::to_string(number);
}

class DevSimLanTest : public ::testing::Test {
protected:
    static DevSim::Options TwoOnTheLan()
    {
        DevSim::Options o;
        o.lan = 2;
        o.usb = false;
        return o;
    }

    DevSimLanTest() : m_sim(TwoOnTheLan()) {}

    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the bodies can count on a
        // started simulator.
        if (!std::getenv("VX_NETNS_LAN"))
            GTEST_SKIP() << "needs scripts/netns";
        ASSERT_TRUE(m_sim.Started()) << m_sim.StartError();
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "simulator log:\n" << m_sim.Log();
    }

    DevSim m_sim;
};

TEST_F(DevSimLanTest, TwoInterfacesAnswerOneBroadcastFromTheirOwnAddresses)
{
    UdpClient computer(2777);
    computer.Send(kDiscovery, "255.255.255.255");
    // The two answers may come in either order. Sets ignore that, and if one interface answered
    // twice, the set would hold one entry and the comparison would fail.
    std::set<std::string> senders, serials;
    for (int i = 0; i < 2; ++i) {
        Datagram d;
        ASSERT_TRUE(computer.Receive(d)) << "answer " << i;
        EXPECT_EQ(777, d.port);
        senders.insert(d.from);
        serials.insert(SerialOf(d));
    }
    EXPECT_EQ((std::set<std::string>{m_sim.LanAddresses()[0], m_sim.LanAddresses()[1]}), senders);
    EXPECT_EQ((std::set<std::string>{"1-123456", "1-123457"}), serials);

    // A request straight to one address is answered by that one only.
    computer.Send(kDiscovery, m_sim.LanAddresses()[1]);
    Datagram d;
    ASSERT_TRUE(computer.Receive(d));
    EXPECT_EQ(m_sim.LanAddresses()[1], d.from);
    EXPECT_EQ("1-123457", SerialOf(d));
    // Silence for 300 ms is taken as proof that the other interface did not answer. Waiting the
    // default ten seconds would only slow the test.
    EXPECT_FALSE(computer.Receive(d, 300)) << "from " << d.from;

    // The subnet's own broadcast address reaches both as well.
    computer.Send(kDiscovery, "10.77.0.255");
    senders.clear();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(computer.Receive(d));
        senders.insert(d.from);
    }
    EXPECT_EQ(2u, senders.size());
}

TEST_F(DevSimLanTest, IdentifyBeepsTheAddressedInterface)
{
    UdpClient port(1777);
    // The checksum is 53 ^ 04 ^ 16 = 41, and for the expected acknowledgement 4D ^ 04 ^ FE = B7.
    port.Send({0x53, 0x04, 0x16, 0x41}, m_sim.LanAddresses()[0]);
    Datagram d;
    ASSERT_TRUE(port.Receive(d));
    EXPECT_EQ(m_sim.LanAddresses()[0], d.from);
    EXPECT_EQ((Bytes{0x4D, 0x04, 0xFE, 0xB7}), d.bytes);
    EXPECT_EQ(1, m_sim.Counter("beeps", 1));
    // The second interface must not have beeped, which the single answer alone would not prove.
    EXPECT_EQ(0, m_sim.Counter("beeps", 2));
    EXPECT_EQ(1, m_sim.Counter("lan-commands", 1));
}

TEST_F(DevSimLanTest, InterfaceOffItsNetworkStaysSilent)
{
    ASSERT_TRUE(m_sim.Control("set if=2 joined=0").ok);
    UdpClient computer(2777);
    computer.Send(kDiscovery, "255.255.255.255");
    Datagram d;
    ASSERT_TRUE(computer.Receive(d));
    EXPECT_EQ(m_sim.LanAddresses()[0], d.from);
    EXPECT_FALSE(computer.Receive(d, 300)) << "from " << d.from;

    // A new configuration brings it back once joined.
    ASSERT_TRUE(m_sim.Control("set if=2 joined=1").ok);
    // Asked directly rather than by broadcast, so the first answer can only be that of the
    // interface that was away.
    computer.Send(kDiscovery, m_sim.LanAddresses()[1]);
    ASSERT_TRUE(computer.Receive(d));
    EXPECT_EQ(m_sim.LanAddresses()[1], d.from);
}

} // namespace
