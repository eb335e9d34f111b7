#include "norvcode/HTTPConnection.h"

#include <curl/curl.h>

#include <wx/mstream.h>

namespace norvcode {

HTTPConnection::HTTPConnection() : m_handler(nullptr), m_pos(0), m_max(0), m_lastReport(progressClock())
{
    m_helper.SetProgressNotifier(this);
}

void HTTPConnection::SetURL(const wxString& url)
{
    m_url = url;
    m_helper.SetURL(url);
}

wxString HTTPConnection::PostData(plkutil::CBuffer& body, wxMemoryOutputStream& out)
{
    CURL* curl = m_helper.GetCURL();
    // The MIME API builds the same form as the old curl_formadd buffer part:
    // one part "call", binary, of type application/octet-stream.
    curl_mime* form = curl_mime_init(curl);
    if (!form)
        return m_helper.GetErrorMsg(CURLE_OUT_OF_MEMORY);
    curl_mimepart* part = curl_mime_addpart(form);
    CURLcode code = part ? CURLE_OK : CURLE_OUT_OF_MEMORY;
    if (code == CURLE_OK)
        code = curl_mime_name(part, "call");
    if (code == CURLE_OK)
        code = curl_mime_data(part, reinterpret_cast<const char*>(body.getData()), body.getDataLen());
    if (code == CURLE_OK)
        code = curl_mime_type(part, "application/octet-stream");
    if (code == CURLE_OK) {
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
        // Over HTTP/2 header names arrive in lower case, and the answer's
        // "Content-Type", "fn" and "Set-Cookie" are looked up by their exact
        // names.
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // An empty value keeps libcurl from sending "Expect: 100-continue"
        // with a large body and waiting for an interim answer first.
        m_helper.SetRequestHeader("Expect", "");
        code = m_helper.Download(out);
        // The handle must not keep pointing at the form freed below.
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    }
    curl_mime_free(form);
    if (code != CURLE_OK)
        return m_helper.GetErrorMsg(code);
    return wxString();
}

void HTTPConnection::setMax(int max)
{
    m_max = max;
    m_pos = 0;
    m_lastReport = progressClock();
    PostProgressEvent(m_message, m_max, m_pos);
}

void HTTPConnection::setPos(int pos)
{
    m_pos = pos;
}

void HTTPConnection::setMessage(const wxString& message)
{
    m_message = message;
    const uint32_t now = progressClock();
    if (progressDue(m_lastReport, now)) {
        PostProgressEvent(m_message, m_max, m_pos);
        m_lastReport = now;
    }
}

void HTTPConnection::PostProgressEvent(const wxString& text, int max, int pos)
{
    if (m_handler)
        m_handler->PostProgressEvent(text, max, pos);
}

} // namespace norvcode
