// One host on the LAN as an interface sees it: its address and port. Answers
// go back to exactly that address and port, from the interface's own socket
// (its address, port 777), one datagram per write.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "sim/devsim/MEndpoint.h"

namespace devsim {

class CUdpEndpoint : public MEndpoint {
public:
    CUdpEndpoint(int fd, const sockaddr_in& peer, uint64_t& sentCounter);

    void Send(const Bytes& bytes) override;
    bool IsOpen() const override { return true; }
    bool IsUsb() const override { return false; }
    std::string Describe() const override;

    uint64_t m_lastUse;

private:
    int m_fd;
    sockaddr_in m_peer;
    uint64_t& m_sent;
};

} // namespace devsim
