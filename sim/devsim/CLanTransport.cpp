/*
 * Receives UDP datagrams for several simulated interfaces and passes each one to the interfaces it
 * was meant for. Add opens a socket per interface address, and Start then adds the wildcard
 * socket. Datagrams from a member's own socket go straight to Deliver, while those from the
 * wildcard socket are first matched against each member's address and netmask. Deliver finds or
 * makes the endpoint for that interface and peer and hands it over with the bytes. The event loop
 * must outlive this object, whose destructor still unwatches its sockets.
 */
#include "sim/devsim/CLanTransport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/devsim/CSimInterface.h"

namespace devsim {

namespace {

// Hosts remembered per interface; the oldest is forgotten beyond this.
constexpr size_t ms_maxEndpoints = 256;
// Larger than any UDP payload over IPv4, so no datagram is cut short.
constexpr size_t ms_maxDatagram = 65536;

int BoundSocket(uint32_t address, std::string& error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // The wildcard socket shares the port with the per-address ones.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(CLanTransport::ms_port);
    std::memcpy(&local.sin_addr.s_addr, &address, 4); // first octet first either way
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error = "cannot bind UDP " + IPv4ToString(address) + ":" + std::to_string(CLanTransport::ms_port) + ": "
                + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

CLanTransport::CLanTransport(CEventLoop& loop)
    : m_datagramsIn(0), m_datagramsOut(0), m_loop(loop), m_wildcard(-1), m_useCounter(0)
{
}

CLanTransport::~CLanTransport()
{
    // The endpoints were made with the members' descriptors, so they go before those are closed.
    m_endpoints.clear();
    for (const TMember& m : m_members) {
        m_loop.Unwatch(m.fd);
        ::close(m.fd);
    }
    if (m_wildcard >= 0) {
        m_loop.Unwatch(m_wildcard);
        ::close(m_wildcard);
    }
}

bool CLanTransport::Add(CSimInterface& iface, uint32_t address, std::string& error)
{
    const int fd = BoundSocket(address, error);
    if (fd < 0)
        return false;
    // The callback keeps the index, as a pointer into m_members would dangle when a later Add
    // makes the vector grow.
    const size_t index = m_members.size();
    m_members.push_back(TMember{&iface, address, fd});
    m_loop.Watch(fd, POLLIN, [this, index](short) { OnMemberReadable(index); });
    return true;
}

bool CLanTransport::Start(std::string& error)
{
    m_wildcard = BoundSocket(0, error);
    if (m_wildcard < 0)
        return false;
    // Has the kernel attach the destination address to each datagram; OnWildcardReadable skips
    // those that come without it.
    const int on = 1;
    ::setsockopt(m_wildcard, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    m_loop.Watch(m_wildcard, POLLIN, [this](short) { OnWildcardReadable(); });
    return true;
}

void CLanTransport::OnMemberReadable(size_t member)
{
    // Shared by all members and overwritten by the next datagram, so the bytes are valid only
    // during Deliver.
    static uint8_t buffer[ms_maxDatagram];
    for (;;) {
        sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        const ssize_t got = ::recvfrom(m_members[member].fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&peer), &length);
        if (got < 0)
            return;
        ++m_datagramsIn;
        Deliver(member, peer, buffer, static_cast<size_t>(got));
    }
}

void CLanTransport::OnWildcardReadable()
{
    static uint8_t buffer[ms_maxDatagram];
    for (;;) {
        sockaddr_in peer = {};
        iovec io = {buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        // Rebuilt for every datagram, because recvmsg overwrites the name and control lengths with
        // what it used.
        msghdr msg = {};
        msg.msg_name = &peer;
        msg.msg_namelen = sizeof peer;
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(m_wildcard, &msg, MSG_DONTWAIT);
        if (got < 0)
            return;
        ++m_datagramsIn;
        uint32_t destination = 0;
        bool known = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                std::memcpy(&destination, &info.ipi_addr.s_addr, 4);
                known = true;
            }
        }
        if (!known)
            continue;
        // A broadcast reaches every interface whose network it was sent to;
        // a unicast to one of ours that came this way still reaches only it;
        // anything else (an address of the namespace nobody simulates) none.
        for (size_t i = 0; i < m_members.size(); ++i) {
            const uint32_t own = m_members[i].address;
            const uint32_t mask = m_members[i].iface->LanNetmask();
            const bool directed = mask != 0 && mask != 0xFFFFFFFFu && (destination & mask) == (own & mask)
                                  && (destination | mask) == 0xFFFFFFFFu;
            if (destination == own || destination == 0xFFFFFFFFu || directed)
                Deliver(i, peer, buffer, static_cast<size_t>(got));
        }
    }
}

void CLanTransport::Deliver(size_t member, const sockaddr_in& peer, const uint8_t* data, size_t length)
{
    CSimInterface& iface = *m_members[member].iface;
    if (!iface.AnswersLan())
        return;
    uint32_t peerAddress;
    std::memcpy(&peerAddress, &peer.sin_addr.s_addr, 4);
    // One endpoint for each interface and peer port: a host that reaches two interfaces, or sends
    // from two ports, has an endpoint for each.
    const auto key = std::make_tuple(member, peerAddress, peer.sin_port);
    auto it = m_endpoints.find(key);
    if (it == m_endpoints.end()) {
        if (m_endpoints.size() >= ms_maxEndpoints) {
            // m_useCounter goes up with each delivery, so the smallest m_lastUse marks the
            // endpoint unused for longest.
            auto oldest = m_endpoints.begin();
            for (auto e = m_endpoints.begin(); e != m_endpoints.end(); ++e)
                if (e->second->m_lastUse < oldest->second->m_lastUse)
                    oldest = e;
            m_endpoints.erase(oldest);
        }
        it = m_endpoints.emplace(key, std::make_shared<CUdpEndpoint>(m_members[member].fd, peer, m_datagramsOut)).first;
    }
    it->second->m_lastUse = ++m_useCounter;
    // This copy keeps the endpoint alive through OnBytes even if its map entry goes meanwhile.
    std::shared_ptr<MEndpoint> endpoint = it->second;
    iface.OnBytes(endpoint, data, length);
}

} // namespace devsim
