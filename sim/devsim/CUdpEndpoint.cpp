/*
 * Sends each non-empty write to one fixed peer as a single UDP datagram and counts those the
 * socket accepted whole.
 */
#include "sim/devsim/CUdpEndpoint.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace devsim {

CUdpEndpoint::CUdpEndpoint(int fd, const sockaddr_in& peer, uint64_t& sentCounter)
    : m_lastUse(0), m_fd(fd), m_peer(peer), m_sent(sentCounter)
{
}

void CUdpEndpoint::Send(const Bytes& bytes)
{
    if (bytes.empty())
        return;
    // Nothing is queued or retried: when the socket would block or fails, the datagram is dropped
    // and not counted.
    if (::sendto(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&m_peer), sizeof m_peer)
        == static_cast<ssize_t>(bytes.size()))
        ++m_sent;
}

std::string CUdpEndpoint::Describe() const
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &m_peer.sin_addr, text, sizeof text);
    return std::string("udp ") + text + ":" + std::to_string(ntohs(m_peer.sin_port));
}

} // namespace devsim
