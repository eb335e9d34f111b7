// The transport of a conversation with the online service: the connection
// and the cookie the service set, the decision whether an answer is a
// message or a file, firmware images to the interface by XModem, and the
// wait for an interface that restarts.
#pragma once

#include <cstdint>
#include <string>

#include <wx/string.h>

#include "norvcode/MProgressHandler.h"
#include "plkutil/CBuffer.h"
#include "plkutil/MPort.h"

class wxMemoryOutputStream;

namespace norv {
class CHIDPort;
}

namespace norvcode {

class HTTPConnection;

class CRPC : public plkutil::MIONotifier {
public:
    CRPC();
    CRPC(const CRPC&) = delete;
    CRPC& operator=(const CRPC&) = delete;
    ~CRPC() override;

    // Progress of an image transfer, one call per byte the sender sends.
    void byteTxed() override;

    // Supplied by the job: the endpoint URL, the user agent, the
    // application's version and language code.
    virtual std::string server() = 0;
    virtual std::string userAgent() = 0;
    virtual std::string appVersion() = 0;
    virtual std::string appLanguage() = 0;

    // Before every exchange; the user agent and URL are set once per object.
    virtual void SetupTransport();
    // One POST. True when `out` holds a message, false when it holds a file
    // (its name is then in m_fileName).
    virtual bool SendReceiveData(plkutil::CBuffer& body, wxMemoryOutputStream& out);
    // A PEM file of further certificates to trust for the service, beside
    // the system's; empty for none. Read with the URL.
    virtual wxString trustedCertificates() { return wxString(); }

    void SetProgressHandler(const MProgressHandler* handler) { m_handler = handler; }
    void PostProgressEvent(const wxString& text, int max, int pos);

    // Sends `image` by XModem; true when the device took every byte.
    bool WriteImage(norv::CHIDPort& port, wxMemoryOutputStream& image);
    // Closes the port and opens it again once the device is back after a
    // restart; false when it did not come back (the port is then closed).
    static bool WaitReconnect(norv::CHIDPort& port);

    // The cookie the service set last, sent back unchanged in every later
    // request of the process.
    static wxString m_cookie;

protected:
    int m_txCount;
    int m_txMax;
    uint32_t m_txLastReport;
    // The service's latest progress text (displayHtml) in this conversation.
    wxString m_progressText;
    // The name the last answer gave its file ("fn"), its bytes as they came;
    // empty when the last answer was a message.
    std::string m_fileName;
    HTTPConnection* m_connection;
    const MProgressHandler* m_handler;
};

} // namespace norvcode
