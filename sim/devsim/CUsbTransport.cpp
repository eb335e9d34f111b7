/*
 * Listens on a Unix packet socket, answers each valid hello that is not refused with the identity
 * the provider returns at that moment, and turns an open hello into the current session. A
 * connection waits in m_pending under its descriptor, with a timer, until its hello arrives, the
 * timer fires or the device is unplugged; then it is closed or handed to a session. Pace and slot
 * settings are stored here as well as passed on, so they outlast a session. Plug() has to succeed
 * before a connection can arrive; sessions still draining after an unplug are held in m_vanishing.
 */
#include "sim/devsim/CUsbTransport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace devsim {

CUsbTransport::CUsbTransport(CEventLoop& loop, const std::string& path, IdentityProvider identity,
                             CUsbSession::BytesHandler onBytes)
    : m_loop(loop), m_path(path), m_identity(std::move(identity)), m_onBytes(std::move(onBytes)), m_listener(-1),
      m_linkUs(1000), m_linkSlots(false), m_refuseOpens(false)
{
}

CUsbTransport::~CUsbTransport()
{
    // Without draining, so that no watch or timer of a waiting connection that captured this
    // object stays in the loop.
    Unplug(false);
}

std::shared_ptr<CUsbSession> CUsbTransport::Session() const
{
    // Sessions are created without a closed handler, so m_session may still hold one that has
    // ended; the test hides it from callers.
    return m_session && m_session->IsOpen() ? m_session : nullptr;
}

void CUsbTransport::SetLinkUs(unsigned linkUs)
{
    m_linkUs = linkUs;
    if (m_session)
        m_session->SetLinkUs(linkUs);
}

void CUsbTransport::SetLinkSlots(bool on)
{
    m_linkSlots = on;
    if (m_session)
        m_session->SetLinkSlots(on);
}

bool CUsbTransport::Plug(std::string& error)
{
    if (m_listener >= 0)
        return true;
    // No callback tells when a draining session has finished, so the ended ones are swept out here
    // and in Unplug().
    std::vector<std::shared_ptr<CUsbSession>> still;
    for (auto& s : m_vanishing)
        if (s->IsOpen())
            still.push_back(s);
    m_vanishing.swap(still);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero needs room too: sun_path has 108 bytes on Linux, so 107 characters is
    // the longest path.
    if (m_path.size() >= sizeof address.sun_path) {
        error = "USB socket path too long: " + m_path;
        return false;
    }
    std::strcpy(address.sun_path, m_path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // A socket file left by an earlier run (or our own unplug) is in the way.
    ::unlink(m_path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        error = "cannot listen on " + m_path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_listener = fd;
    m_loop.Watch(fd, POLLIN, [this](short) { OnAccept(); });
    return true;
}

void CUsbTransport::Unplug(bool drain)
{
    if (m_listener >= 0) {
        m_loop.Unwatch(m_listener);
        ::close(m_listener);
        // Removed, not only closed: the shim then finds no device at all
        // rather than one that refuses to talk.
        ::unlink(m_path.c_str());
        m_listener = -1;
    }
    // DropPending() erases the entry, so the loop takes the first one anew each time instead of
    // keeping an iterator.
    while (!m_pending.empty())
        DropPending(m_pending.begin()->first);
    std::vector<std::shared_ptr<CUsbSession>> still;
    for (auto& s : m_vanishing) {
        if (!drain)
            s->Close();
        if (s->IsOpen())
            still.push_back(s);
    }
    m_vanishing.swap(still);
    if (m_session) {
        if (drain) {
            // If the session is still open after this, the pointer in m_vanishing keeps it alive,
            // while m_session becomes free for the next open.
            m_session->CloseWhenDrained();
            if (m_session->IsOpen())
                m_vanishing.push_back(m_session);
        } else {
            m_session->Close();
        }
        m_session.reset();
    }
}

void CUsbTransport::DropPending(int fd)
{
    auto it = m_pending.find(fd);
    if (it == m_pending.end())
        return;
    // Timer and watch go before the descriptor is closed, because the kernel may give the same
    // number to the next connection.
    m_loop.Cancel(it->second);
    m_loop.Unwatch(fd);
    ::close(fd);
    m_pending.erase(it);
}

void CUsbTransport::OnAccept()
{
    // The listener is non-blocking: one wake-up takes all waiting connections, until accept4()
    // fails with EAGAIN on an empty queue.
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        const CEventLoop::TimerId timer
            = m_loop.After(std::chrono::milliseconds(ms_helloTimeoutMs), [this, fd]() { DropPending(fd); });
        m_pending[fd] = timer;
        m_loop.Watch(fd, POLLIN, [this, fd](short) { OnHello(fd); });
    }
}

void CUsbTransport::OnHello(int fd)
{
    uint8_t hello[64];
    // A packet socket delivers the hello whole, so nothing is gathered across calls. The buffer is
    // larger than the 5 bytes expected: a longer packet shows its excess and is rejected instead
    // of being cut to a fit.
    const ssize_t got = ::recv(fd, hello, sizeof hello, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    const bool valid = got == 5 && std::memcmp(hello, ms_magic, 4) == 0
                       && (hello[4] == ms_kindEnumerate || hello[4] == ms_kindOpen);
    if (!valid || (hello[4] == ms_kindOpen && m_refuseOpens)) {
        if (valid)
            ++m_counters.refusedOpens;
        DropPending(fd);
        return;
    }

    const TIdentity id = m_identity();
    Bytes answer(ms_magic, ms_magic + 4);
    // Low byte first: 0x0483 goes out as 83 04. Magic and numbers make 10 bytes, then come three
    // zero-terminated strings.
    for (unsigned v : {id.vendorId, id.productId, id.release}) {
        answer.push_back(static_cast<uint8_t>(v));
        answer.push_back(static_cast<uint8_t>(v >> 8));
    }
    for (const std::string* s : {&id.manufacturer, &id.product, &id.serial}) {
        answer.insert(answer.end(), s->begin(), s->end());
        answer.push_back(0);
    }
    const bool sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());

    auto it = m_pending.find(fd);
    // The hello's timer has to be gone before a session takes the descriptor over, or the time-out
    // would close it under the session.
    m_loop.Cancel(it->second);
    m_loop.Unwatch(fd);
    m_pending.erase(it);
    if (!sent || hello[4] == ms_kindEnumerate) {
        if (sent)
            ++m_counters.enumerations;
        ::close(fd);
        return;
    }

    // One session at a time: a new open ends the old one, as re-opening a
    // hidraw node would.
    if (m_session)
        m_session->Close();
    ++m_counters.sessions;
    m_session = std::make_shared<CUsbSession>(m_loop, fd, m_linkUs, m_onBytes, nullptr, m_counters);
    m_session->SetLinkSlots(m_linkSlots);
    m_session->Start();
}

} // namespace devsim
