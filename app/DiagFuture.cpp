#include "app/DiagFuture.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <wx/log.h>
#include <wx/utils.h>

#include "app/CWiFiDiagnostics.h"
#include "norvcode/CHIDPort.h"
#include "norvcode/IPAddressToString.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/StopRequest.h"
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

        m_sent = 0;
        m_max = 0;
        m_min = 100000;
        m_avg = 0;
        m_lost = 0;
        port.setTimeouts(2000, 2000);

        const unsigned pause = m_request.interval;
        while (m_sent < m_count && !m_stop) {
            device.startPing(&m_request);
            // An answer that is not this ping's reply leaves the record as
            // it is: filled with 0xFF, it reads as no reply (status and time
            // 65535) instead of the last ping's.
            std::memset(&m_response, 0xFF, sizeof m_response);
            device.readPing(&m_response);
            const unsigned time = m_response.time;
            if (m_response.status == 1) {
                m_max = std::max<uint32_t>(m_max, m_response.timeMax);
                m_min = std::min<uint32_t>(m_min, time);
                m_avg += time;
            } else {
                ++m_lost;
            }
            PostPingEvent(time);
            ++m_sent;
            // A stop ends the pause: the window that asked for it waits for
            // this run's result before it goes.
            for (unsigned waited = 0; waited < pause && !m_stop && !plkutil::StopRequest::IsRaised();
                 waited += plkutil::StopRequest::KSliceMs)
                wxMilliSleep(std::min<unsigned>(plkutil::StopRequest::KSliceMs, pause - waited));
        }
        // Over the pings requested, not over the replies made: a stopped or
        // lossy run shows a lower average.
        if (m_count != 0)
            m_avg /= m_count;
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

void DiagFuture::PostPingEvent(unsigned replyTime) const
{
    if (!m_sink)
        return;
    wxCommandEvent ping(wxEVT_BUTTON, ID_PING_EVENT);
    ping.SetString(norvcode::IPAddressToString(m_response.address));
    ping.SetInt(static_cast<int>(m_sent));
    ping.SetExtraLong(static_cast<long>(replyTime));
    // Tells this job's events from those of another window's job.
    ping.SetClientData(const_cast<DiagFuture*>(this));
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
