// One open of the interface through the hidapi shim: a SOCK_SEQPACKET
// connection on which every packet is one 64-byte HID report.
//
// Reports carry the chunked framing: report id 1, the payload count (1 to
// 60), the piece number from 1, the number of pieces, then the payload padded
// with zeros. A full-speed interrupt endpoint moves one report per polling
// interval each way; the session paces both directions the same way, and a
// pace of 0 moves reports as fast as the socket takes them.
//
// By default each interval starts when the report actually moved, so every
// wake-up the simulator's host is late adds to the link's time. With slots on,
// the intervals keep to a fixed grid, as a host controller's frame clock
// does: a report that moves late (by less than an interval) still counts for
// its slot, and the next slot is one interval after it.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "sim/devsim/CEventLoop.h"
#include "sim/devsim/MEndpoint.h"

namespace devsim {

struct TUsbCounters {
    uint64_t sessions = 0;
    uint64_t enumerations = 0;
    uint64_t refusedOpens = 0;
    uint64_t reportsIn = 0;
    uint64_t reportsOut = 0;
    uint64_t badReports = 0;
};

class CUsbSession : public MEndpoint, public std::enable_shared_from_this<CUsbSession> {
public:
    static constexpr size_t ms_reportSize = 64;
    static constexpr size_t ms_payloadPerReport = ms_reportSize - 4;

    using BytesHandler = std::function<void(const std::shared_ptr<MEndpoint>&, const uint8_t*, size_t)>;
    using ClosedHandler = std::function<void(CUsbSession*)>;

    CUsbSession(CEventLoop& loop, int fd, unsigned linkUs, BytesHandler onBytes, ClosedHandler onClosed,
                TUsbCounters& counters);
    ~CUsbSession() override;

    void Start();
    void Send(const Bytes& bytes) override;
    bool IsOpen() const override { return m_fd >= 0; }
    bool IsUsb() const override { return true; }
    std::string Describe() const override { return "usb"; }

    void SetLinkUs(unsigned linkUs) { m_linkUs = linkUs; }
    void SetLinkSlots(bool on) { m_linkSlots = on; }
    // The device vanishes: at once (the cable pulled), or once the reports
    // already made have gone out (a restart after its acknowledgement).
    void Close();
    void CloseWhenDrained();

private:
    void OnEvents(short revents);
    void ReadOne();
    void Pump();
    void UpdateEvents();
    void Ended();
    // A report moved now; `due` holds the slot it was due in and becomes
    // the next one's. Returns when the next report may move.
    CEventLoop::Clock::time_point NextSlot(CEventLoop::Clock::time_point& due) const;

    CEventLoop& m_loop;
    int m_fd;
    unsigned m_linkUs;
    bool m_linkSlots;
    CEventLoop::Clock::time_point m_readDue;
    CEventLoop::Clock::time_point m_writeDue;
    BytesHandler m_onBytes;
    ClosedHandler m_onClosed;
    TUsbCounters& m_counters;
    std::deque<Bytes> m_out;
    bool m_readPaused;
    bool m_writeBlocked;
    bool m_closeWhenDrained;
    CEventLoop::TimerId m_readTimer;
    CEventLoop::TimerId m_writeTimer;
};

} // namespace devsim
