/*
 * Runs a series of pings through the USB interface on the worker thread and reports each answer to
 * a window while the run goes on. Exec opens the port and gives RunPings a callback, which stores
 * the response, copies the running statistics into the job's fields and posts an event to m_sink.
 * Success and Fail pass the outcome on to m_owner.
 */
#include "app/DiagFuture.h"

#include <cstring>
#include <exception>

#include <wx/log.h>

#include "app/CWiFiDiagnostics.h"
#include "norvcode/CHIDPort.h"
#include "norvcode/IPAddressToString.h"
#include "norvcode/PingStatistics.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"

DiagFuture::DiagFuture()
    : m_owner(nullptr), m_sink(nullptr), m_stop(false), m_sent(0), m_count(0), m_max(0), m_min(100000), m_avg(0),
      m_lost(0)
{
    std::memset(&m_request, 0, sizeof m_request);
    std::memset(&m_response, 0, sizeof m_response);
}

bool DiagFuture::Exec()
{
    try {
        norv::CHIDPort port;
        port.m_vid = norv::CHIDPort::ms_vid;
        port.m_pid = norv::CHIDPort::ms_pid;
        port.OpenL();
        norvcode::REV3Interface device;
        device.setPort(&port);
        device.setTrace(false);

        norvcode::CPingStatistics statistics;
        // Copies the fresh statistics first, so that a job object used again does not show the
        // numbers of its last run.
        KeepStatistics(statistics);
        port.setTimeouts(2000, 2000);

        norvcode::RunPings(device, m_request, m_count, m_stop, statistics,
                           [&](unsigned seq, const norvcode::TPingRspTag& response) {
                               // Must come before PostPingEvent, which takes the responder's
                               // address from m_response.
                               m_response = response;
                               KeepStatistics(statistics);
                               PostPingEvent(seq, response.time);
                           });
        KeepStatistics(statistics);
        // Must follow KeepStatistics, which leaves the sum of the reply times in m_avg.
        m_avg = statistics.Average(m_count);
        port.Close();
        return true;
    } catch (const plkutil::Throwable& e) {
        m_error = e.getMessageW();
    } catch (const std::exception& e) {
        // Not from the link, but the window waits for this run's result: it
        // must come, as a failure.
        m_error = wxString::FromUTF8(e.what());
    }
    wxLogMessage("%s", m_error);
    return false;
}

void DiagFuture::KeepStatistics(const norvcode::CPingStatistics& statistics)
{
    m_sent = statistics.m_sent;
    m_lost = statistics.m_lost;
    m_max = statistics.m_max;
    m_min = statistics.m_min;
    m_avg = statistics.m_sum;
}

void DiagFuture::PostPingEvent(unsigned seq, unsigned replyTime) const
{
    if (!m_sink)
        return;
    wxCommandEvent ping(wxEVT_BUTTON, ID_PING_EVENT);
    ping.SetString(norvcode::IPAddressToString(m_response.address));
    ping.SetInt(static_cast<int>(seq));
    ping.SetExtraLong(static_cast<long>(replyTime));
    // Tells this job's events from those of another window's job.
    ping.SetClientData(const_cast<DiagFuture*>(this));
    // QueueEvent may be called from the worker and takes ownership of the heap copy; the local
    // event is gone before the window handles it.
    m_sink->QueueEvent(ping.Clone());
}

void DiagFuture::Success()
{
    if (m_owner)
        m_owner->OnDone(true);
}

void DiagFuture::Fail()
{
    if (m_owner)
        m_owner->OnDone(false);
}
