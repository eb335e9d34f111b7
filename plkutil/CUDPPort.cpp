#include "plkutil/CUDPPort.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/socket.h>
#include <wx/thread.h>

#include "plkutil/Exception.h"

namespace plkutil {

namespace {

// wxSocketBase::Initialize() refuses to run off the main thread, and a socket
// made on a worker before it ran trips the toolkit's main-thread assertion
// and skips the socket manager's set-up. The identify command makes its port
// on the main thread, so that is the moment to make sure.
void EnsureSocketsInitialised()
{
    if (wxIsMainThread() && !wxSocketBase::IsInitialized())
        wxSocketBase::Initialize();
}

} // namespace

CUDPPort::CUDPPort() : m_hasDestination(false), m_socket(nullptr), m_timeout(4000)
{
    EnsureSocketsInitialised();
}

CUDPPort::~CUDPPort()
{
    Close();
    m_rxQueue.clear();
}

void CUDPPort::setDestination(const char* host, int port)
{
    m_hasDestination = host != nullptr && port >= 0 && port <= 0xFFFF
                       && m_destination.Hostname(wxString(host))
                       && m_destination.Service(static_cast<unsigned short>(port));
    m_destinationIP = m_hasDestination ? m_destination.IPAddress() : wxString();
}

void CUDPPort::setTimeouts(int readTimeoutMs, int)
{
    m_timeout = readTimeoutMs;
}

void CUDPPort::OpenL()
{
    if (m_socket)
        Close();

    wxIPV4address local;
    local.AnyAddress();
    local.Service(ms_localPort);
    // The flags have to be given here: the socket is set up for blocking use
    // in its constructor.
    m_socket = new wxDatagramSocket(local, wxSOCKET_BLOCK | wxSOCKET_REUSEADDR);
    if (!m_socket->IsOk() || m_socket->Error()) {
        Close();
        throw IOException(_("Error while opening datagram socket"), -1);
    }
    m_socket->Notify(false);
    m_socket->SetTimeout(4);
}

void CUDPPort::Close()
{
    if (!m_socket)
        return;
    // Not Destroy(): on the main thread that defers the deletion to idle
    // time, which a console program or a blocked handler may never reach.
    // With events off nothing can be pending for the socket, so it can go at
    // once.
    m_socket->Close();
    delete m_socket;
    m_socket = nullptr;
}

int CUDPPort::WriteL(const char* data, int length) const
{
    if (m_notifier)
        m_notifier->onWrite(data, length);
    if (!m_socket)
        throw IOException(_("Socket closed"), -1);
    if (length <= 0)
        return 0;
    // The toolkit loops for ever on a send to an unset address when errno
    // happens to hold EAGAIN, so that case is refused here.
    if (!m_hasDestination) {
        wxLogMessage("Error while writing to datagram socket: %d", static_cast<int>(wxSOCKET_INVADDR));
        throw IOException(_("Error while writing to socket"), -1);
    }
    m_socket->SendTo(m_destination, data, static_cast<wxUint32>(length));
    if (m_socket->Error()) {
        wxLogMessage("Error while writing to datagram socket: %d", static_cast<int>(m_socket->LastError()));
        throw IOException(_("Error while writing to socket"), -1);
    }
    return static_cast<int>(m_socket->LastCount());
}

int CUDPPort::ReadL(char* destination, unsigned length)
{
    if (m_notifier)
        m_notifier->onRead(destination, length);
    if (!m_socket)
        throw IOException(_("Socket closed"), -1);

    const long waitMs = static_cast<long>(m_timeout) + 100;
    while (m_rxQueue.size() < length) {
        if (!m_socket->WaitForRead(waitMs / 1000, waitMs % 1000)) {
            wxLogMessage("UDP socket read timed out");
            return 0;
        }
        ReceiveDatagramL();
    }
    std::copy_n(m_rxQueue.begin(), length, destination);
    m_rxQueue.erase(m_rxQueue.begin(), m_rxQueue.begin() + length);
    return static_cast<int>(length);
}

void CUDPPort::ReceiveDatagramL()
{
    // The toolkit reports an empty datagram as a read error; anyone on the
    // network can send one, so it is taken off the socket and ignored here.
    char probe;
    const int fd = static_cast<int>(m_socket->GetSocket());
    const ssize_t peeked = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) {
        ::recv(fd, &probe, 1, MSG_DONTWAIT);
        return;
    }
    // Readable but nothing there (a datagram the kernel dropped on a bad
    // checksum): back to waiting.
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;

    char datagram[ms_maxDatagram];
    wxIPV4address sender;
    m_socket->RecvFrom(sender, datagram, sizeof datagram);
    if (m_socket->Error()) {
        wxLogMessage("Error while reading from datagram socket: %d", static_cast<int>(m_socket->LastError()));
        throw IOException(_("Error while reading from socket"), -1);
    }
    // Only the sender's address is checked: an interface may answer from
    // another port than the one it was sent to.
    if (!m_hasDestination || sender.IPAddress() != m_destinationIP)
        return;
    m_rxQueue.insert(m_rxQueue.end(), datagram, datagram + m_socket->LastCount());
}

} // namespace plkutil
