/*
 * Serves request lines over a Unix stream socket from the event loop's callbacks. Start opens the
 * listener, OnAccept registers each client, and OnClient gathers bytes until a newline completes a
 * request, passes it to the handler and queues the answer for Flush. Each client has its own input
 * and output buffer in m_clients, keyed by descriptor. Flush and Drop may remove that entry, so
 * code that runs after them must not use an older reference to it.
 */
#include "sim/devsim/CControlServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devsim {

namespace {
// A request longer than this is not one of ours (file contents travel as
// hexadecimal, so a few megabytes are allowed).
constexpr size_t ms_maxLine = 64u << 20;
} // namespace

CControlServer::CControlServer(CEventLoop& loop, const std::string& path, Handler handler)
    : m_loop(loop), m_path(path), m_handler(std::move(handler)), m_listener(-1)
{
}

CControlServer::~CControlServer()
{
    while (!m_clients.empty())
        Drop(m_clients.begin()->first);
    if (m_listener >= 0) {
        m_loop.Unwatch(m_listener);
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }
}

bool CControlServer::Start(std::string& error)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The '>=' keeps one byte of sun_path for the terminating zero that strcpy adds.
    if (m_path.size() >= sizeof address.sun_path) {
        error = "control socket path too long: " + m_path;
        return false;
    }
    std::strcpy(address.sun_path, m_path.c_str());
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ::unlink(m_path.c_str());
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 16) != 0) {
        error = "cannot listen on " + m_path + ": " + std::strerror(errno);
        ::close(m_listener);
        // -1 tells the destructor that there is nothing to unwatch, close or unlink.
        m_listener = -1;
        return false;
    }
    m_loop.Watch(m_listener, POLLIN, [this](short) { OnAccept(); });
    return true;
}

void CControlServer::OnAccept()
{
    // The listener does not block, so accepting until it fails empties the queue in one callback.
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        m_clients[fd] = TClient();
        m_loop.Watch(fd, POLLIN, [this, fd](short revents) { OnClient(fd, revents); });
    }
}

void CControlServer::Drop(int fd)
{
    m_loop.Unwatch(fd);
    ::close(fd);
    m_clients.erase(fd);
}

void CControlServer::Flush(int fd)
{
    TClient& c = m_clients[fd];
    while (!c.out.empty()) {
        const ssize_t sent = ::send(fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The socket buffer is full: the rest stays in out, and POLLOUT brings OnClient
                // back here once there is room.
                m_loop.SetEvents(fd, POLLIN | POLLOUT);
                return;
            }
            if (errno == EINTR)
                continue;
            Drop(fd);
            return;
        }
        c.out.erase(0, static_cast<size_t>(sent));
    }
    // With nothing left to send, POLLOUT would fire without end and keep the loop busy.
    m_loop.SetEvents(fd, POLLIN);
}

void CControlServer::OnClient(int fd, short revents)
{
    if (revents & POLLOUT) {
        Flush(fd);
        // Flush may have dropped the client, and m_clients[fd] below would then create a new empty
        // entry.
        if (!m_clients.count(fd))
            return;
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    char buffer[65536];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got <= 0) {
        Drop(fd);
        return;
    }
    TClient& c = m_clients[fd];
    c.in.append(buffer, static_cast<size_t>(got));
    size_t newline;
    while ((newline = c.in.find('\n')) != std::string::npos) {
        const std::string line = c.in.substr(0, newline);
        c.in.erase(0, newline + 1);
        // The handler may stop the loop (quit); the answer still goes out.
        m_clients[fd].out += m_handler(line) + "\n";
    }
    // Only the unfinished rest counts here, as complete lines were taken out above.
    if (m_clients[fd].in.size() > ms_maxLine) {
        Drop(fd);
        return;
    }
    Flush(fd);
}

} // namespace devsim
