// The WiFi tests' ping run, as the WiFi tests window and the command line
// both make it: the interface on USB pings a host over its own WiFi, one
// request per ping, and the replies make the statistics of the summary (in
// the manner of the ping command).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <wx/string.h>

#include "norvcode/DeviceRecords.h"

namespace norvcode {

class REV3Interface;

// The reply time the interface reports when no reply came in time.
constexpr unsigned kPingNoReply = 65535;

// Lost pings in percent of those made, in single precision; 100 when none
// was made.
float PingLoss(uint32_t lost, uint32_t sent);

class CPingStatistics {
public:
    CPingStatistics() { Reset(); }

    // Before a run: no ping made, the minimum above any reply time.
    void Reset();
    // One ping's answer: status 1 is a reply, anything else a loss.
    void Add(const TPingRspTag& response);
    // Over the pings `requested`, not over the replies: a stopped or lossy
    // run shows a lower average. 0 when none was requested.
    uint32_t Average(uint32_t requested) const;
    // PingLoss of this run.
    float Loss() const;

    uint32_t m_sent;
    uint32_t m_lost;
    // The largest of the replies' second time field, the smallest reply
    // time, and the sum of the reply times.
    uint32_t m_max;
    uint32_t m_min;
    uint32_t m_sum;
};

// Makes up to `count` pings with `request` (its interval is the pause after
// each ping). It ends early when `stop` is set (looked at before each ping
// and during each pause); the process's stop request (plkutil::StopRequest)
// ends a pause, and a reply's wait in the HID port. `onPing` gets each ping's sequence number (from 0) and
// answer, before the pause. Link failures are thrown (the device
// operations'), with `statistics` holding the pings made until then.
void RunPings(REV3Interface& device, const TPingReqTag& request, uint32_t count, const std::atomic<bool>& stop,
              CPingStatistics& statistics, const std::function<void(unsigned, const TPingRspTag&)>& onPing);

// The line of one ping, translated, with its line end: "64 bytes from
// 10.0.0.1: seq=0 time=20", or "Request timeout for seq 3" when `time` is
// kPingNoReply.
wxString PingReplyLine(unsigned size, const wxString& responder, unsigned seq, unsigned time);
// The summary, translated, two lines with their line ends.
wxString PingSummary(const wxString& host, unsigned timeoutMs, uint32_t average, uint32_t min, uint32_t max,
                     float loss);

} // namespace norvcode
