// Every operation of the table through the real UDP port, to a device on the
// LAN: a socket on 10.77.0.10:777 in the LAN namespace of scripts/netns,
// reached over the veth link, that answers each request datagram with the
// case's answer bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <wx/log.h>

#include "norvcode/REV3Interface.h"
#include "plkutil/CUDPPort.h"
#include "tests/unit/roundtrip/RoundTripTable.h"

using plkutil::CUDPPort;
using vxtest::OpBytes;
using vxtest::OperationCase;
using vxtest::OperationScript;
using vxtest::RoundTripTable;

namespace {

const uint16_t kDevicePort = 777;
constexpr int kPatientMs = 30000;
constexpr int kShortMs = 100;

// The device's side: one UDP socket in the LAN namespace and a thread that
// feeds every datagram to the case's script and sends the answer back to
// the sender. Network namespaces are per thread, so only this thread joins
// the LAN; the socket stays there.
class LanDevice {
public:
    LanDevice(const std::string& netns, const std::string& ip, OperationScript& script)
        : m_script(script), m_stopFd(::eventfd(0, EFD_CLOEXEC))
    {
        std::promise<std::string> ready;
        std::future<std::string> setup = ready.get_future();
        m_thread = std::thread([this, netns, ip, &ready] {
            const std::string failure = Bind(netns, ip);
            ready.set_value(failure);
            if (failure.empty())
                Serve();
        });
        m_setupFailure = setup.get();
    }

    ~LanDevice()
    {
        Stop();
        if (m_fd >= 0)
            ::close(m_fd);
        ::close(m_stopFd);
    }

    const std::string& SetupFailure() const { return m_setupFailure; }

    // Ends the thread once it has taken every datagram already queued on
    // the socket. After it, Datagrams() may be read.
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        const uint64_t one = 1;
        if (::write(m_stopFd, &one, sizeof one) != sizeof one)
            ADD_FAILURE() << "cannot stop the device thread";
        m_thread.join();
    }

    const std::vector<OpBytes>& Datagrams() const { return m_datagrams; }

private:
    std::string Bind(const std::string& netns, const std::string& ip)
    {
        const int ns = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0)
            return "cannot open the LAN namespace";
        const bool joined = ::setns(ns, CLONE_NEWNET) == 0;
        ::close(ns);
        if (!joined)
            return "cannot join the LAN namespace";
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_port = htons(kDevicePort);
        if (m_fd < 0 || ::inet_pton(AF_INET, ip.c_str(), &local.sin_addr) != 1
            || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            return "cannot bind " + ip;
        return "";
    }

    void Serve()
    {
        for (;;) {
            pollfd fds[] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[0].revents & POLLIN) {
                Answer();
                continue;
            }
            // Stop only with the socket drained.
            if (fds[1].revents & POLLIN)
                return;
        }
    }

    void Answer()
    {
        uint8_t buffer[65536];
        sockaddr_in from = {};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0)
            return;
        m_datagrams.emplace_back(buffer, buffer + got);
        EXPECT_EQ(CUDPPort::ms_localPort, ntohs(from.sin_port));
        const OpBytes answer = m_script.OnWrite(buffer, static_cast<size_t>(got));
        // The port takes at most this much of one datagram; a longer answer
        // goes in several, which the port joins into one stream again.
        for (size_t sent = 0; sent < answer.size(); sent += CUDPPort::ms_maxDatagram) {
            const size_t count = std::min<size_t>(answer.size() - sent, CUDPPort::ms_maxDatagram);
            if (::sendto(m_fd, answer.data() + sent, count, 0, reinterpret_cast<const sockaddr*>(&from), fromLength)
                != static_cast<ssize_t>(count))
                ADD_FAILURE() << "sendto failed";
        }
    }

    OperationScript& m_script;
    int m_fd = -1;
    int m_stopFd;
    std::string m_setupFailure;
    std::vector<OpBytes> m_datagrams;
    std::thread m_thread;
};

class UdpOperation : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override
    {
        const char* lan = std::getenv("VX_NETNS_LAN");
        const char* addresses = std::getenv("VX_LAN_ADDRESSES");
        if (!lan || !addresses || !std::getenv("VX_NETNS_PC"))
            GTEST_SKIP() << "needs scripts/netns";
        m_netns = lan;
        const std::string all = addresses;
        const size_t first = all.find_first_not_of(' ');
        if (first != std::string::npos)
            m_deviceIP = all.substr(first, all.find(' ', first) - first);
        ASSERT_FALSE(m_deviceIP.empty()) << "no LAN address";
    }

    std::string m_netns;
    std::string m_deviceIP;
};

} // namespace

TEST_P(UdpOperation, RoundTrip)
{
    const OperationCase& c = RoundTripTable()[GetParam()];
    // Driven on the device thread; read here only after Stop().
    OperationScript script(c);
    LanDevice device(m_netns, m_deviceIP, script);
    ASSERT_EQ("", device.SetupFailure());

    wxLogNull quiet;
    CUDPPort port;
    port.setDestination(m_deviceIP.c_str(), kDevicePort);
    port.setTimeouts(kPatientMs, 0);
    ASSERT_NO_THROW(port.OpenL());
    norvcode::REV3Interface dev;
    dev.setPort(&port);
    c.run(dev);

    port.setTimeouts(kShortMs, 0);
    char extra = 0;
    EXPECT_EQ(0, port.ReadL(&extra, 1)) << "answer bytes left unread";
    port.Close();
    device.Stop();

    EXPECT_TRUE(script.Complete()) << "not every request was made";
    EXPECT_EQ(vxtest::StepRequests(c), device.Datagrams()) << "a request not sent as one datagram";
}

// "roundtrip" leads the names, as in the HID round trip.
INSTANTIATE_TEST_SUITE_P(roundtrip, UdpOperation, ::testing::Range<size_t>(0, RoundTripTable().size()),
                         vxtest::RoundTripCaseName);
