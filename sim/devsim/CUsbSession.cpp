/*
 * Carries a byte stream over a socket as fixed-size reports, paced to imitate the speed of a USB
 * link. Outgoing bytes are cut up by Send, queued in m_out and written by Pump; incoming reports
 * are taken one at a time by ReadOne, which hands their payload to m_onBytes. With a link time of
 * 0 there is no pacing; otherwise each direction waits on its own timer between reports. Loop
 * callbacks hold only weak pointers, so a pending one does not keep the session alive.
 */
#include "sim/devsim/CUsbSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace devsim {

CUsbSession::CUsbSession(CEventLoop& loop, int fd, unsigned linkUs, BytesHandler onBytes, ClosedHandler onClosed,
                         TUsbCounters& counters)
    : m_loop(loop), m_fd(fd), m_linkUs(linkUs), m_linkSlots(false), m_onBytes(std::move(onBytes)),
      m_onClosed(std::move(onClosed)), m_counters(counters), m_readPaused(false), m_writeBlocked(false),
      m_closeWhenDrained(false), m_readTimer(0), m_writeTimer(0)
{
}

CUsbSession::~CUsbSession()
{
    m_loop.Cancel(m_readTimer);
    m_loop.Cancel(m_writeTimer);
    if (m_fd >= 0) {
        m_loop.Unwatch(m_fd);
        ::close(m_fd);
    }
}

void CUsbSession::Start()
{
    // shared_from_this needs a shared_ptr that already owns the session, so this cannot be done in
    // the constructor.
    std::weak_ptr<CUsbSession> self = shared_from_this();
    m_loop.Watch(m_fd, POLLIN, [self](short revents) {
        if (auto s = self.lock())
            s->OnEvents(revents);
    });
}

void CUsbSession::UpdateEvents()
{
    if (m_fd < 0)
        return;
    short events = 0;
    if (!m_readPaused)
        events |= POLLIN;
    if (m_writeBlocked)
        events |= POLLOUT;
    m_loop.SetEvents(m_fd, events);
}

// Picks when the next report may move. With slots on and an interval of 1000 us, a due time of
// 5000 and now at 5300 give 6000, so a late timer does not slow the average rate; now at 6200
// restarts the grid and gives 7200. With slots off, the wait is a full interval from now and due
// is left alone.
CEventLoop::Clock::time_point CUsbSession::NextSlot(CEventLoop::Clock::time_point& due) const
{
    const CEventLoop::Clock::time_point now = CEventLoop::Now();
    const std::chrono::microseconds interval(m_linkUs);
    if (!m_linkSlots)
        return now + interval;
    // Later than a whole interval (or the first report): the link was idle,
    // and the grid starts again here.
    if (now - due >= interval)
        due = now;
    due += interval;
    return due;
}

void CUsbSession::Send(const Bytes& bytes)
{
    if (m_fd < 0 || bytes.empty())
        return;
    // Rounds up, so one byte more than a full payload makes two reports, the second with a count
    // of 1 and zero padding.
    const size_t pieces = (bytes.size() + ms_payloadPerReport - 1) / ms_payloadPerReport;
    for (size_t i = 0; i < pieces; ++i) {
        Bytes report(ms_reportSize, 0);
        const size_t offset = i * ms_payloadPerReport;
        const size_t count = std::min(ms_payloadPerReport, bytes.size() - offset);
        report[0] = 0x01;
        report[1] = static_cast<uint8_t>(count);
        // One byte each on the wire: a write of more than 255 pieces counts
        // on modulo 256, and the host ignores both fields anyway.
        report[2] = static_cast<uint8_t>(i + 1);
        report[3] = static_cast<uint8_t>(pieces);
        std::copy_n(bytes.begin() + static_cast<long>(offset), count, report.begin() + 4);
        m_out.push_back(std::move(report));
    }
    // With a timer pending or the socket full, the queue waits for that event to call Pump;
    // writing now would break the pacing.
    if (m_writeTimer == 0 && !m_writeBlocked)
        Pump();
}

void CUsbSession::Pump()
{
    while (m_fd >= 0 && !m_out.empty()) {
        const Bytes& report = m_out.front();
        const ssize_t sent = ::send(m_fd, report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            // The report stays at the front of the queue and is sent again once POLLOUT clears
            // m_writeBlocked.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_writeBlocked = true;
                UpdateEvents();
                return;
            }
            if (errno == EINTR)
                continue;
            Ended();
            return;
        }
        m_out.pop_front();
        ++m_counters.reportsOut;
        if (m_linkUs > 0) {
            std::weak_ptr<CUsbSession> self = shared_from_this();
            m_writeTimer = m_loop.At(NextSlot(m_writeDue), [self]() {
                if (auto s = self.lock()) {
                    s->m_writeTimer = 0;
                    s->Pump();
                }
            });
            return;
        }
    }
    // On a paced link the last report returns above, so this is reached when its timer fires, one
    // slot later.
    if (m_fd >= 0 && m_out.empty() && m_closeWhenDrained)
        Close();
}

void CUsbSession::OnEvents(short revents)
{
    if (revents & POLLOUT) {
        m_writeBlocked = false;
        UpdateEvents();
        if (m_writeTimer == 0)
            Pump();
        // Pump may have closed the session, on a send error or once drained.
        if (m_fd < 0)
            return;
    }
    if (revents & (POLLIN | POLLHUP | POLLERR))
        ReadOne();
}

void CUsbSession::ReadOne()
{
    if (m_fd < 0 || m_readPaused)
        return;
    uint8_t report[1024];
    const ssize_t got = ::recv(m_fd, report, sizeof report, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got <= 0) {
        // The host closed the device (hid_close) or the socket failed.
        Ended();
        return;
    }
    ++m_counters.reportsIn;
    if (m_linkUs > 0) {
        // Dropping POLLIN until the next slot leaves further reports in the socket, which holds
        // the host to the link's rate.
        m_readPaused = true;
        UpdateEvents();
        std::weak_ptr<CUsbSession> self = shared_from_this();
        m_readTimer = m_loop.At(NextSlot(m_readDue), [self]() {
            if (auto s = self.lock()) {
                s->m_readTimer = 0;
                s->m_readPaused = false;
                s->UpdateEvents();
            }
        });
    }
    // Only the count and the payload matter, as on the device; a count
    // running past the report is cut at its end.
    if (got < 2 || report[0] != 0x01) {
        ++m_counters.badReports;
        return;
    }
    size_t count = report[1];
    // The payload starts after four header bytes: a 10-byte report claiming 20 has room for 6, so
    // 6 are passed on and it counts as bad.
    const size_t room = got > 4 ? static_cast<size_t>(got) - 4 : 0;
    if (count > room) {
        ++m_counters.badReports;
        count = room;
    }
    if (count == 0)
        return;
    // Keeps the session alive through the handler, even if that drops the owner's last reference.
    std::shared_ptr<CUsbSession> keep = shared_from_this();
    m_onBytes(keep, report + 4, count);
}

void CUsbSession::CloseWhenDrained()
{
    if (m_out.empty()) {
        Close();
        return;
    }
    m_closeWhenDrained = true;
}

// Can be called repeatedly. Unsent reports are discarded and m_onClosed is not called; only Ended,
// for a close from the host's side or a socket error, reports that.
void CUsbSession::Close()
{
    if (m_fd < 0)
        return;
    m_loop.Cancel(m_readTimer);
    m_loop.Cancel(m_writeTimer);
    m_readTimer = m_writeTimer = 0;
    m_loop.Unwatch(m_fd);
    ::close(m_fd);
    m_fd = -1;
    m_out.clear();
}

void CUsbSession::Ended()
{
    Close();
    if (m_onClosed)
        m_onClosed(this);
}

} // namespace devsim
