// The device protocol over UDP: one datagram per write, received datagrams
// joined into a byte stream.
#pragma once

#include <deque>
#include <string>

#include <wx/sckaddr.h>

#include "plkutil/MPort.h"

class wxDatagramSocket;

namespace plkutil {

// Writes go to the destination from local port 1777; reads are served from a
// queue fed by the datagrams from the destination's address, whatever their
// source port (at most 512 bytes each; anything from another address is
// dropped). The socket is blocking with event notification off, so the port
// works on any thread once the toolkit's sockets are initialised. Constructing a port on the main thread does that;
// a program whose first port is made on a worker must call
// wxSocketBase::Initialize() on the main thread beforehand.
class CUDPPort : public MPort {
public:
    // The local port every CUDPPort binds; the device answers to it.
    static constexpr unsigned short ms_localPort = 1777;
    // The longest datagram taken from the socket; longer ones are cut.
    static constexpr unsigned ms_maxDatagram = 512;

    CUDPPort();
    ~CUDPPort() override;

    // Host name or dotted address and UDP port of the peer. A name that does
    // not resolve leaves no destination: writes then fail.
    void setDestination(const char* host, int port);

    const char* getPortDescription() const override { return "UDP Port"; }
    // The write time-out is not used: a datagram send does not wait.
    void setTimeouts(int readTimeoutMs, int writeTimeoutMs) override;

    void OpenL() override;
    void Close() override;
    int ReadL(char* destination, unsigned length) override;
    int WriteL(const char* data, int length) const override;
    using MPort::WriteL;

private:
    CUDPPort(const CUDPPort&) = delete;
    CUDPPort& operator=(const CUDPPort&) = delete;

    // Takes one datagram off the socket into the queue, or drops it.
    void ReceiveDatagramL();

    wxIPV4address m_destination;
    bool m_hasDestination;
    wxString m_destinationIP;
    wxDatagramSocket* m_socket;
    int m_timeout;
    std::deque<char> m_rxQueue;
};

} // namespace plkutil
