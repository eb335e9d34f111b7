// One HTTPS connection to the online service: posts a serialized request as
// a multipart form and receives the response body, forwarding download
// progress to a progress handler at most once per two seconds.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "norvcode/MProgressHandler.h"
#include "plkutil/CBuffer.h"
#include "plkutil/CCURLHelper.h"
#include "plkutil/MProgressNotifier.h"

class wxMemoryOutputStream;

namespace norvcode {

class HTTPConnection : public MProgressNotifier {
public:
    HTTPConnection();
    HTTPConnection(const HTTPConnection&) = delete;
    HTTPConnection& operator=(const HTTPConnection&) = delete;

    void SetProgressHandler(const MProgressHandler* handler) { m_handler = handler; }

    void SetURL(const wxString& url);
    const wxString& GetURL() const { return m_url; }
    void SetUserAgent(const wxString& agent) { m_helper.SetUserAgent(agent); }
    void SetExtraCertificateFile(const wxString& path) { m_helper.SetExtraCertificateFile(path); }
    // See CCURLHelper::SetStallLimit; the helper's defaults unless set.
    void SetStallLimit(long bytesPerSecond, long seconds) { m_helper.SetStallLimit(bytesPerSecond, seconds); }
    wxString GetHeader(const wxString& name) { return m_helper.GetHeader(name); }
    void SetRequestHeader(const wxString& name, const wxString& value) { m_helper.SetRequestHeader(name, value); }
    long GetResponseCode() { return m_helper.GetResponseCode(); }

    // One POST of `body` as the form part "call"; the response body goes to
    // `out`. Returns the empty string, or the transfer's error text.
    wxString PostData(plkutil::CBuffer& body, wxMemoryOutputStream& out);

    void setMax(int max) override;
    void setPos(int pos) override;
    void setPulse(bool) override {}
    void setMessage(const wxString& message) override;

    void PostProgressEvent(const wxString& text, int max, int pos);

private:
    const MProgressHandler* m_handler;
    plkutil::CCURLHelper m_helper;
    wxString m_url;
    wxString m_message;
    int m_pos;
    int m_max;
    uint32_t m_lastReport;
};

} // namespace norvcode
