// CUDPPort against plain sockets playing the device and strangers. Runs
// inside scripts/netns: loopback, the computer's own 10.77.0.1 and a device
// at 10.77.0.10 in the LAN namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "plkutil/CUDPPort.h"
#include "plkutil/Exception.h"
#include "tests/unit/ports/LogCapture.h"

namespace {

using plkutil::CUDPPort;
using plkutil::IOException;

// Drives the UDP port over real sockets and checks its byte stream, sender filter, reopening,
// errors and logging. For each test the fixture binds a device socket, then opens the port towards
// it; Peer objects send to the port's fixed local port and receive what it writes. Read turns a
// short result into text, so one comparison covers both count and content. Tests that open another
// port, or occupy the local one, close the fixture's port first. Those with a second thread look
// at its results only after joining it.
const char kDeviceIP[] = "127.0.0.1";
const uint16_t kDevicePort = 777;
// Tests that expect silence wait this out in full, so it is kept small; tests that expect an
// answer from another thread set a longer limit.
const int kShortTimeoutMs = 200;

sockaddr_in Address(const char* ip, uint16_t port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton returns 0 for malformed text and -1 for an unsupported family, so only 1 counts as
    // success.
    if (inet_pton(AF_INET, ip, &address.sin_addr) != 1)
        throw std::runtime_error(std::string("bad address ") + ip);
    return address;
}

// A plain UDP socket: the device, or someone else on the network.
class Peer {
public:
    Peer(const char* ip, uint16_t port, bool reuse = true) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        const int on = 1;
        // Linux lets two UDP sockets share an address and port only if both set this option.
        // Passing false makes the socket an exclusive holder of its port.
        if (reuse)
            setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in local = Address(ip, port);
        if (bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error(std::string("cannot bind ") + ip);
    }
    ~Peer() { close(m_fd); }

    // To the port under test (bound to any address, port 1777).
    void Send(const std::string& bytes, const char* toIP = kDeviceIP)
    {
        const sockaddr_in to = Address(toIP, CUDPPort::ms_localPort);
        // An empty string is sent as a datagram without payload: sendto returns 0, which equals
        // the size and is no error.
        if (sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to)
            != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("sendto failed");
    }

    // The next datagram, within a generous limit.
    bool Receive(std::string& bytes, sockaddr_in& from)
    {
        pollfd ready = {m_fd, POLLIN, 0};
        if (poll(&ready, 1, 10000) != 1)
            return false;
        // Larger than any request the tests write; recvfrom would drop whatever did not fit.
        char buffer[2048];
        socklen_t length = sizeof from;
        const ssize_t got = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Only a negative result is a failure. 0 is a valid empty datagram and yields an empty
        // string.
        if (got < 0)
            return false;
        bytes.assign(buffer, static_cast<size_t>(got));
        return true;
    }

private:
    int m_fd;
};

std::string Read(CUDPPort& port, unsigned length)
{
    std::string bytes(length, '\0');
    const int got = port.ReadL(&bytes[0], length);
    return got == static_cast<int>(length) ? bytes : "<" + std::to_string(got) + ">";
}

class UDPPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Binds fixed ports; only inside the private namespaces.
        if (!std::getenv("VX_NETNS_PC"))
            GTEST_SKIP() << "needs scripts/netns";
        // The device is created here and not as a plain member, so that a skipped test binds
        // nothing. It is bound before the test body runs, so a request finds its socket waiting.
        m_device.reset(new Peer(kDeviceIP, kDevicePort));
        m_port.setDestination(kDeviceIP, kDevicePort);
        m_port.setTimeouts(kShortTimeoutMs, 0);
        m_port.OpenL();
    }

    // Declared before the port, so it is already capturing when the port is constructed and still
    // is when the port is destroyed.
    vxtest::LogCapture m_log;
    CUDPPort m_port;
    std::unique_ptr<Peer> m_device;
};

TEST_F(UDPPortTest, WriteSendsOneDatagramFromPort1777AndTheAnswerIsRead)
{
    plkutil::CBuffer request(3);
    request.copyData("S\x03\x04", 3);
    EXPECT_EQ(3, m_port.WriteL(request));

    std::string received;
    sockaddr_in from = {};
    ASSERT_TRUE(m_device->Receive(received, from));
    EXPECT_EQ(std::string("S\x03\x04", 3), received);
    EXPECT_EQ(CUDPPort::ms_localPort, ntohs(from.sin_port));

    m_device->Send("answer");
    EXPECT_EQ("answer", Read(m_port, 6));
}

TEST_F(UDPPortTest, DatagramsJoinIntoOneByteStream)
{
    m_device->Send("12345");
    EXPECT_EQ("12", Read(m_port, 2));
    // Served from the queue: no further datagram is coming.
    EXPECT_EQ("345", Read(m_port, 3));

    m_device->Send("ab");
    m_device->Send("cde");
    // The read takes all of "ab" and two bytes of "cde"; the "e" left over serves the next read.
    // Datagram borders are not visible to the reader.
    EXPECT_EQ("abcd", Read(m_port, 4));
    EXPECT_EQ("e", Read(m_port, 1));
}

TEST_F(UDPPortTest, ShortDataTimesOutAndStaysQueued)
{
    // One byte fewer than the read below asks for, so the read can end only by its time-out.
    m_device->Send("xyz");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("<0>", Read(m_port, 4));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The whole time-out was waited out, and not the socket's own 4 s.
    EXPECT_GE(waited, std::chrono::milliseconds(kShortTimeoutMs));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_TRUE(m_log.Has(wxLOG_Message, "UDP socket read timed out"));
    EXPECT_EQ("x", Read(m_port, 1));
    EXPECT_EQ("yz", Read(m_port, 2));
}

TEST_F(UDPPortTest, LongDatagramIsCutAt512Bytes)
{
    // 600 bytes are sent and 512 kept. The last read shows that the other 88 are dropped and do
    // not turn up later as further data.
    std::string big(600, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    m_device->Send(big);
    EXPECT_EQ(big.substr(0, CUDPPort::ms_maxDatagram), Read(m_port, CUDPPort::ms_maxDatagram));
    EXPECT_EQ("<0>", Read(m_port, 1));
}

TEST_F(UDPPortTest, ZeroLengthReadReturnsWithoutWaiting)
{
    // With this limit a read that waited for data would stall the test for a minute; the log check
    // below also rules out a time-out message.
    m_port.setTimeouts(60000, 0);
    char unused = 0;
    EXPECT_EQ(0, m_port.ReadL(&unused, 0));
    EXPECT_FALSE(m_log.HasText("UDP socket read timed out"));
}

TEST_F(UDPPortTest, EmptyDatagramIsSkipped)
{
    // Receiving it gives a length of 0, which must be taken neither for a time-out nor for the end
    // of the data.
    m_device->Send("");
    m_device->Send("ok");
    EXPECT_EQ("ok", Read(m_port, 2));
}

// Who may feed the stream: the destination's address, from any port.
struct Sender {
    const char* name;
    const char* ip;
    uint16_t port;
    // The port under test as the sender addresses it.
    const char* toIP;
    // Whether the sender's "xy" is expected in the stream ahead of the device's "abc".
    bool heard;
};

void PrintTo(const Sender& s, std::ostream* os)
{
    *os << s.ip << ':' << s.port;
}

class UDPPortSenderTest : public UDPPortTest, public ::testing::WithParamInterface<Sender> {};

TEST_P(UDPPortSenderTest, OnlyTheDestinationAddressIsHeard)
{
    const Sender& s = GetParam();
    Peer sender(s.ip, s.port);
    // The other sender goes first, so bytes wrongly let through would stand in front of "abc" and
    // spoil the comparison.
    sender.Send("xy", s.toIP);
    m_device->Send("abc");
    if (s.heard) {
        EXPECT_EQ("xyabc", Read(m_port, 5));
    } else {
        EXPECT_EQ("abc", Read(m_port, 3));
    }
    // Nothing may be left over: a rejected datagram must not surface in a later read.
    EXPECT_EQ("<0>", Read(m_port, 1));
}

// Address and port are varied apart. The first two senders use the device's port 777 from a
// foreign address and must be ignored; the third uses the device's address with port 778 and must
// be heard.
INSTANTIATE_TEST_SUITE_P(Senders, UDPPortSenderTest,
                         ::testing::Values(Sender{"OtherLoopbackHost", "127.0.0.2", kDevicePort, kDeviceIP, false},
                                           Sender{"OtherAddress", "10.77.0.1", kDevicePort, "10.77.0.1", false},
                                           Sender{"SameHostOtherPort", kDeviceIP, 778, kDeviceIP, true}),
                         [](const ::testing::TestParamInfo<Sender>& info) { return info.param.name; });

TEST_F(UDPPortTest, ClosedPortThrowsSocketClosed)
{
    CUDPPort neverOpened;
    neverOpened.setDestination(kDeviceIP, kDevicePort);
    m_port.Close();
    // A port that was never opened and one that was opened and closed must fail in the same way,
    // with the same text and with code -1.
    for (CUDPPort* port : {&neverOpened, &m_port}) {
        char byte = 0;
        try {
            port->ReadL(&byte, 1);
            ADD_FAILURE() << "ReadL on a closed port";
        } catch (const IOException& e) {
            EXPECT_STREQ("Socket closed", e.getMessage());
            EXPECT_EQ(-1, e.getErrorCode());
        }
        try {
            port->WriteL("x", 1);
            ADD_FAILURE() << "WriteL on a closed port";
        } catch (const IOException& e) {
            EXPECT_STREQ("Socket closed", e.getMessage());
            EXPECT_EQ(-1, e.getErrorCode());
        }
    }
}

TEST_F(UDPPortTest, QueueSurvivesCloseAndReopen)
{
    m_device->Send("12345");
    EXPECT_EQ("12", Read(m_port, 2));
    // Three bytes are still queued here. They belong to the port object and not to its socket, so
    // the read after reopening gets "345" although nothing more was sent.
    m_port.Close();
    m_port.OpenL();
    EXPECT_EQ("345", Read(m_port, 3));

    // Opening an open port reopens it on the same local port.
    m_port.OpenL();
    EXPECT_EQ(2, m_port.WriteL("hi", 2));
    std::string received;
    sockaddr_in from = {};
    ASSERT_TRUE(m_device->Receive(received, from));
    EXPECT_EQ("hi", received);
    m_device->Send("back");
    EXPECT_EQ("back", Read(m_port, 4));
}

TEST_F(UDPPortTest, OpenFailsWhenTheLocalPortIsTaken)
{
    // The fixture's port holds the local port and has to let go of it before the other socket can
    // bind there.
    m_port.Close();
    // Without the reuse option on both sides the bind must fail.
    Peer squatter("0.0.0.0", CUDPPort::ms_localPort, false);
    try {
        m_port.OpenL();
        FAIL() << "OpenL succeeded on a taken port";
    } catch (const IOException& e) {
        EXPECT_STREQ("Error while opening datagram socket", e.getMessage());
        EXPECT_EQ(-1, e.getErrorCode());
    }
    char byte = 0;
    // A failed OpenL leaves the port closed, so reading throws at once instead of waiting.
    EXPECT_THROW(m_port.ReadL(&byte, 1), IOException);
}

TEST_F(UDPPortTest, SendErrorsAreLoggedAndThrown)
{
    struct Case {
        const char* name;
        bool setDestination;
        const char* host;
    };
    // Broadcasting needs an option the port never sets: the kernel refuses
    // before anything is sent.
    const Case cases[] = {{"broadcast", true, "255.255.255.255"}, {"no destination", false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUDPPort port;
        if (c.setDestination)
            port.setDestination(c.host, kDevicePort);
        // The port of each case uses the same fixed local port as the fixture's. On the second
        // pass the fixture's port is already closed, and closing it again changes nothing.
        m_port.Close();
        port.OpenL();
        // Takes over from the fixture's capture until the end of this pass, so the check below
        // sees only the messages of its own case.
        vxtest::LogCapture log;
        try {
            port.WriteL("x", 1);
            ADD_FAILURE() << "WriteL succeeded";
        } catch (const IOException& e) {
            EXPECT_STREQ("Error while writing to socket", e.getMessage());
            EXPECT_EQ(-1, e.getErrorCode());
        }
        // Only the beginning is compared, because what follows it differs with the error.
        EXPECT_TRUE(log.HasPrefix(wxLOG_Message, "Error while writing to datagram socket: "));
    }
}

TEST_F(UDPPortTest, WorksOnAWorkerThread)
{
    m_port.Close();
    std::string result;
    std::thread worker([&] {
        // An exception that left the thread function would end the whole process, so its text is
        // stored as the result and shows up in the last comparison.
        try {
            CUDPPort port;
            port.setDestination(kDeviceIP, kDevicePort);
            port.setTimeouts(10000, 0);
            port.OpenL();
            port.WriteL("ping", 4);
            result = Read(port, 4);
        } catch (const std::exception& e) {
            result = e.what();
        }
    });
    std::string received;
    sockaddr_in from = {};
    // The outcome is kept and asserted after the join. A failing ASSERT here would return while
    // the thread is still joinable, and destroying such a thread terminates the process.
    const bool gotRequest = m_device->Receive(received, from);
    if (gotRequest)
        m_device->Send("pong");
    worker.join();
    ASSERT_TRUE(gotRequest);
    EXPECT_EQ("ping", received);
    EXPECT_EQ("pong", result);
}

// The real layout: the device on the LAN at 10.77.0.10, reached over the
// veth link, answering from port 777.
TEST_F(UDPPortTest, TalksToADeviceOnTheLan)
{
    const char* lan = std::getenv("VX_NETNS_LAN");
    const char* addresses = std::getenv("VX_LAN_ADDRESSES");
    if (!lan || !addresses)
        GTEST_SKIP() << "needs the LAN namespace";
    // Takes the first entry of a list separated by spaces. With a single entry find returns npos,
    // and substr then yields the whole string.
    const std::string deviceIP = std::string(addresses).substr(0, std::string(addresses).find(' '));

    // Written by the device thread before `ready`, read after it.
    std::string setupFailure;
    std::atomic<bool> ready(false);
    // Read only after the join.
    std::string request;
    uint16_t requestPort = 0;
    std::string failure;
    std::thread device([&] {
        // Network namespaces are per thread: only this one joins the LAN.
        std::unique_ptr<Peer> peer;
        const int ns = open(("/run/netns/" + std::string(lan)).c_str(), O_RDONLY | O_CLOEXEC);
        // The socket has to be created after this call, because it belongs to the namespace its
        // thread is in at that moment.
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
            setupFailure = "cannot join the LAN namespace";
        } else {
            try {
                peer.reset(new Peer(deviceIP.c_str(), kDevicePort));
            } catch (const std::exception& e) {
                setupFailure = e.what();
            }
        }
        if (ns >= 0)
            close(ns);
        // Set only once the socket is bound or the setup has failed. Setting it earlier would let
        // the main thread send a request before the device could receive it, or read setupFailure
        // while it is being written.
        ready = true;
        // Without a socket the thread ends here, and the main thread skips the exchange because
        // setupFailure is not empty.
        if (!peer)
            return;
        sockaddr_in from = {};
        if (!peer->Receive(request, from)) {
            failure = "no request";
            return;
        }
        requestPort = ntohs(from.sin_port);
        peer->Send("beep", "10.77.0.1");
    });
    while (!ready)
        std::this_thread::yield();

    m_port.setDestination(deviceIP.c_str(), kDevicePort);
    m_port.setTimeouts(10000, 0);
    std::string answer = "<none>";
    if (setupFailure.empty()) {
        m_port.WriteL("identify", 8);
        answer = Read(m_port, 4);
    }
    // Joining comes before the first ASSERT for two reasons: the thread's results may be read only
    // now, and a failed ASSERT must not leave the thread running.
    device.join();
    ASSERT_EQ("", setupFailure);
    ASSERT_EQ("", failure);
    EXPECT_EQ("identify", request);
    EXPECT_EQ(CUDPPort::ms_localPort, requestPort);
    EXPECT_EQ("beep", answer);
}

} // namespace
