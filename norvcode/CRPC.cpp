#include "norvcode/CRPC.h"

#include <cstring>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include "norvcode/CHIDPort.h"
#include "norvcode/CXModem.h"
#include "norvcode/HTTPConnection.h"
#include "plkutil/Exception.h"
#include "plkutil/StopRequest.h"

namespace norvcode {

namespace {

// A cookie goes back as a request header line: a control character in it
// (a bare CR above all) could end that line and start another.
bool hasControlCharacter(const wxString& text)
{
    for (wxUniChar c : text)
        if (c.GetValue() < 0x20 || c.GetValue() == 0x7F)
            return true;
    return false;
}

// The header text's characters are its bytes (Latin-1).
std::string headerBytes(const wxString& text)
{
    std::string bytes;
    bytes.reserve(text.length());
    for (wxUniChar c : text)
        bytes.push_back(static_cast<char>(c.GetValue() & 0xFF));
    return bytes;
}

} // namespace

wxString CRPC::m_cookie;

CRPC::CRPC()
    : m_txCount(0), m_txMax(0), m_txLastReport(progressClock()), m_connection(nullptr), m_handler(nullptr)
{
}

CRPC::~CRPC()
{
    delete m_connection;
}

void CRPC::PostProgressEvent(const wxString& text, int max, int pos)
{
    if (m_handler)
        m_handler->PostProgressEvent(text, max, pos);
}

void CRPC::SetupTransport()
{
    if (!m_connection)
        m_connection = new HTTPConnection;
    m_connection->SetProgressHandler(m_handler);
    const wxString url = wxString::FromUTF8(server());
    if (m_connection->GetURL() != url) {
        m_connection->SetUserAgent(wxString::FromUTF8(userAgent()));
        m_connection->SetExtraCertificateFile(trustedCertificates());
        m_connection->SetURL(url);
    }
    if (!m_cookie.empty())
        m_connection->SetRequestHeader("Cookie", m_cookie);
}

bool CRPC::SendReceiveData(plkutil::CBuffer& body, wxMemoryOutputStream& out)
{
    const wxString error = m_connection->PostData(body, out);
    m_fileName.clear();
    if (!error.empty())
        throw plkutil::IOException(wxString::Format(_("Failed to connect to server: %s"), error), -1);
    const long status = m_connection->GetResponseCode();
    if (status != 200 && status != 201)
        throw plkutil::IOException(wxString::Format(_("Failed to connect to server: server error (%ld)"), status), -1);
    // Kept whole, attributes and joined repeats included: the service reads
    // it back as it sent it.
    const wxString cookie = m_connection->GetHeader("Set-Cookie");
    if (hasControlCharacter(cookie))
        wxLogMessage("Ignored a cookie with a control character in it");
    else if (!cookie.empty())
        m_cookie = cookie;
    if (m_connection->GetHeader("Content-Type") != "application/octet-stream")
        return true;
    // The name's bytes as the service sent them.
    m_fileName = headerBytes(m_connection->GetHeader("fn"));
    // An empty name would read as "no file" and quietly end the
    // conversation, an update then looking complete with nothing written.
    if (m_fileName.empty())
        throw plkutil::IOException(_("The service sent a file without a name"), -1);
    return false;
}

void CRPC::byteTxed()
{
    ++m_txCount;
    const uint32_t now = progressClock();
    if (progressDue(m_txLastReport, now)) {
        PostProgressEvent(m_progressText + " ", m_txMax, m_txCount);
        m_txLastReport = now;
    }
}

bool CRPC::WriteImage(norv::CHIDPort& port, wxMemoryOutputStream& image)
{
    const wxString text = m_progressText + " ";
    const size_t length = image.GetLength();
    PostProgressEvent(text, static_cast<int>(length), 0);

    m_txCount = 0;
    m_txLastReport = progressClock();
    m_txMax = static_cast<int>(length);

    CXModem xmodem;
    xmodem.setIONotifier(this);
    xmodem.m_abortOnGarbage = true;
    const uint8_t* data = static_cast<const uint8_t*>(image.GetOutputStreamBuffer()->GetBufferStart());
    int sent;
    try {
        // Whatever the bootloader sent while nobody listened (its start
        // requests) must not be taken for the answer to the first block.
        // An interface that never came back after its restart fails here:
        // the image did not go out, which is what the caller must hear.
        port.setTimeouts(10, 0);
        char byte;
        while (port.ReadL(&byte, 1) == 1) {
        }
        port.setTimeouts(3000, 0);
        sent = xmodem.Send(port, data, static_cast<int>(length), false);
    } catch (const plkutil::IOException& e) {
        // A device that restarts as soon as the last block arrived has all
        // of the image even though the transfer never ended properly.
        sent = std::strstr(e.getMessage(), "not connected") ? xmodem.m_sentBytes : 0;
        wxLogMessage("Xfer error: %s", e.getMessageW());
    }
    if (sent < 0) {
        wxLogMessage("Xfer returned error: %d", sent);
        return false;
    }
    if (static_cast<size_t>(sent) < length) {
        wxLogMessage("Xfer sent: %d, expected: %lu", sent, static_cast<unsigned long>(length));
        return false;
    }
    return true;
}

bool CRPC::WaitReconnect(norv::CHIDPort& port)
{
    wxLogMessage("Waiting for re-connection...");
    port.Close();
    // Each pause ends early when the program ends: nobody waits for the
    // interface then.
    using plkutil::StopRequest;
    if (!StopRequest::Wait(3000))
        return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!StopRequest::Wait(2000))
            return false;
        try {
            port.OpenL();
            if (!StopRequest::Wait(1000)) {
                port.Close();
                return false;
            }
            port.Close();
            port.OpenL();
            port.setTimeouts(5000, 0);
            StopRequest::Wait(1000);
            return true;
        } catch (const plkutil::Exception&) {
        }
    }
    return false;
}

} // namespace norvcode
