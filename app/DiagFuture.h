// The ping run of the WiFi tests window: the interface on USB pings a host
// over its own WiFi, one request per ping, and each answer goes to the window
// as an ID_PING_EVENT while the run goes on.
//
// The window fills the request, the count and the sinks before it queues the
// job and reads the statistics and the error text only in Success()/Fail(),
// after the result has arrived. m_stop is the one field both threads touch
// during a run.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/event.h>
#include <wx/string.h>

#include "norvcode/DeviceRecords.h"
#include "norvcode/PingStatistics.h"
#include "plkutil/MFunctionPointer.h"

class CWiFiDiagnostics;

// Command identifier of the per-ping events (button-click type): string = the
// responder's address, integer = sequence number from 0, extra long = reply
// time (65535: no reply in time); client data = the job that sent it.
enum { ID_PING_EVENT = 10124 };

class DiagFuture : public MFunctionPointer {
public:
    // The reply time the interface reports when no reply came in time.
    static constexpr unsigned ms_noReply = norvcode::kPingNoReply;

    DiagFuture();

    const char* getClassName() const override { return "DiagFuture"; }
    bool Exec() override;
    // The owner's OnDone(true) / OnDone(false).
    void Success() override;
    void Fail() override;

    CWiFiDiagnostics* m_owner;
    wxEvtHandler* m_sink;
    wxString m_error;
    std::atomic<bool> m_stop;
    uint32_t m_sent;
    uint32_t m_count;
    uint32_t m_max;
    uint32_t m_min;
    // The sum of the reply times while the run goes on, the average over the
    // pings requested after it.
    uint32_t m_avg;
    uint32_t m_lost;
    norvcode::TPingReqTag m_request;
    norvcode::TPingRspTag m_response;

private:
    // The statistics' fields, as the run has them so far.
    void KeepStatistics(const norvcode::CPingStatistics& statistics);
    void PostPingEvent(unsigned seq, unsigned replyTime) const;
};
