// The interfaces on the LAN: each listens on UDP port 777 of its own address,
// and one more socket on the wildcard address catches the broadcasts, which
// a socket bound to a single address never sees. Every interface that a
// broadcast reaches answers it from its own socket, so the host sees each
// answer come from the interface's own address.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "sim/devsim/CEventLoop.h"
#include "sim/devsim/CUdpEndpoint.h"

namespace devsim {

class CSimInterface;

class CLanTransport {
public:
    static constexpr uint16_t ms_port = 777;

    explicit CLanTransport(CEventLoop& loop);
    ~CLanTransport();
    CLanTransport(const CLanTransport&) = delete;
    CLanTransport& operator=(const CLanTransport&) = delete;

    // Binds `address`:777 for `iface`. Call Start() after the last one.
    bool Add(CSimInterface& iface, uint32_t address, std::string& error);
    bool Start(std::string& error);

    uint64_t m_datagramsIn;
    uint64_t m_datagramsOut;

private:
    struct TMember {
        CSimInterface* iface;
        uint32_t address; // first octet in the lowest byte
        int fd;
    };

    void OnMemberReadable(size_t member);
    void OnWildcardReadable();
    void Deliver(size_t member, const sockaddr_in& peer, const uint8_t* data, size_t length);

    CEventLoop& m_loop;
    std::vector<TMember> m_members;
    int m_wildcard;
    uint64_t m_useCounter;
    std::map<std::tuple<size_t, uint32_t, uint16_t>, std::shared_ptr<CUdpEndpoint>> m_endpoints;
};

} // namespace devsim
