/*
 * Runs a series of pings through the device and condenses the answers into counts, times and a
 * loss percentage. RunPings starts a ping, reads its answer, adds it to the statistics and hands
 * it to the callback, then pauses in slices so that a stop is noticed early. The sent count is
 * also the loop counter and sequence number, so statistics used before need a Reset first.
 */
#include "norvcode/PingStatistics.h"

#include <algorithm>
#include <cstring>

#include <wx/intl.h>
#include <wx/utils.h>

#include "norvcode/REV3Interface.h"
#include "plkutil/StopRequest.h"

namespace norvcode {

void CPingStatistics::Reset()
{
    m_sent = 0;
    m_lost = 0;
    m_max = 0;
    m_min = 100000;
    m_sum = 0;
}

void CPingStatistics::Add(const TPingRspTag& response)
{
    const unsigned time = response.time;
    if (response.status == 1) {
        m_max = std::max<uint32_t>(m_max, response.timeMax);
        m_min = std::min<uint32_t>(m_min, time);
        m_sum += time;
    } else {
        ++m_lost;
    }
    ++m_sent;
}

uint32_t CPingStatistics::Average(uint32_t requested) const
{
    // Integer division: reply times summing to 90 over 4 requested give 22, even if one was lost.
    return requested == 0 ? 0 : m_sum / requested;
}

float PingLoss(uint32_t lost, uint32_t sent)
{
    return sent == 0 ? 100.0f : static_cast<float>(lost) * 100.0f / static_cast<float>(sent);
}

float CPingStatistics::Loss() const
{
    return PingLoss(m_lost, m_sent);
}

void RunPings(REV3Interface& device, const TPingReqTag& request, uint32_t count, const std::atomic<bool>& stop,
              CPingStatistics& statistics, const std::function<void(unsigned, const TPingRspTag&)>& onPing)
{
    const unsigned pause = request.interval;
    TPingRspTag response;
    while (statistics.m_sent < count && !stop) {
        device.startPing(&request);
        // An answer that is not this ping's reply leaves the record as it
        // is: filled with 0xFF, it reads as no reply (status and time 65535)
        // instead of the last ping's.
        std::memset(&response, 0xFF, sizeof response);
        // If this throws, Add is not reached and the ping stays uncounted.
        device.readPing(&response);
        // Taken before Add raises m_sent, so the first ping gets 0.
        const unsigned seq = statistics.m_sent;
        statistics.Add(response);
        if (onPing)
            onPing(seq, response);
        // A stop ends the pause: whoever asked for it waits for this run.
        for (unsigned waited = 0; waited < pause && !stop && !plkutil::StopRequest::IsRaised();
             waited += plkutil::StopRequest::KSliceMs)
            wxMilliSleep(std::min<unsigned>(plkutil::StopRequest::KSliceMs, pause - waited));
    }
}

wxString PingReplyLine(unsigned size, const wxString& responder, unsigned seq, unsigned time)
{
    // The 0xFF fill in RunPings yields this time too, so a ping without a reply prints as a
    // timeout.
    if (time == kPingNoReply)
        return wxString::Format(_("Request timeout for seq %u\n"), seq);
    return wxString::Format(_("%u bytes from %s: seq=%u time=%u\n"), size, responder, seq, time);
}

wxString PingSummary(const wxString& host, unsigned timeoutMs, uint32_t average, uint32_t min, uint32_t max,
                     float loss)
{
    // One ping lost of three prints as 33.3%.
    return wxString::Format(_("ping summary for %s with timeout %ums\navg=%u, min=%u, max=%u, %.1f%% packet loss\n"),
                            host, timeoutMs, average, min, max, static_cast<double>(loss));
}

} // namespace norvcode
