// One reusable libcurl transfer handle with its request headers, the
// response headers of the last transfer, the proxy choice and download
// progress.
#pragma once

#include <cstdint>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <wx/hashmap.h>
#include <wx/string.h>

#include "plkutil/CPLKObject.h"
#include "plkutil/MProgressNotifier.h"

class wxOutputStream;

namespace plkutil {

// Header table. Keys compare exactly: header names are case-sensitive.
WX_DECLARE_STRING_HASH_MAP(wxString, TProperties);

class CCURLHelper : public CPLKObject {
public:
    CCURLHelper();
    CCURLHelper(const CCURLHelper&) = delete;
    CCURLHelper& operator=(const CCURLHelper&) = delete;
    ~CCURLHelper() override;

    const char* getClassName() const override { return "CCURLHelper"; }

    // Body chunk and header line sinks of a transfer.
    virtual size_t WriteData(void* data, size_t size, size_t count);
    virtual size_t HeaderData(void* data, size_t size, size_t count);
    // TLS context hook: adds the certificates of the extra certificate file,
    // if one is set, to the context's store, beside the system's. Returns 0,
    // or the libcurl code that fails the transfer when the file is unusable.
    virtual int SSLCTXFunc(SSL_CTX* ctx);
    // For derived classes; the helper installs no verification callback.
    virtual int VerifyCallback(int preverified, X509_STORE_CTX* store);
    // Resets the counters; creates and configures the handle the first time.
    virtual void Init();

    CURL* GetCURL();
    void SetURL(const wxString& url);
    void SetUserAgent(const wxString& agent);
    // Header texts hold one character per byte (Latin-1) both ways, so that
    // a value taken from an answer goes out again as the same bytes.
    void SetRequestHeader(const wxString& name, const wxString& value);
    wxString GetHeader(const wxString& name);
    CURLcode Perform();
    CURLcode Download(wxOutputStream& out);
    long GetResponseCode();
    wxString GetErrorMsg(CURLcode code);
    wxString EscapeString(const wxString& text);
    void SetTimeOut(unsigned long seconds);
    // A transfer whose speed stays below `bytesPerSecond` for `seconds` in a
    // row fails with libcurl's time-out code; waiting for an answer counts
    // as speed 0. Takes effect at once; both 0 switch it off.
    void SetStallLimit(long bytesPerSecond, long seconds);

    // Defaults of the stall limit. Any link that carries an update at all
    // is far above 100 bytes/s; a service that sends less for a minute (or
    // nothing: an accepted request never answered, a body shorter than its
    // Content-Length with the connection held open, a trickle) is not going
    // to finish.
    static constexpr long KStallBytesPerSecond = 100;
    static constexpr long KStallSeconds = 60;

    // No answer of the service comes near this; past it a transfer stops
    // reading and fails (GetErrorMsg says why), so that whatever a peer
    // sends, the body in memory stays bounded.
    static constexpr uint64_t KDefaultMaxBody = 16u << 20;
    void SetMaxBodySize(uint64_t bytes) { m_maxBody = bytes; }
    uint64_t GetMaxBodySize() const { return m_maxBody; }

    // Not owned; may be null.
    void SetProgressNotifier(MProgressNotifier* notifier) { m_progress = notifier; }
    // A PEM file of one or more further certificates to trust for the
    // server; empty for the system's certificates alone. A file that cannot
    // be read fails every transfer that opens a connection.
    void SetExtraCertificateFile(const wxString& path) { m_extraCertificate = path; }

private:
    static size_t write_data(void* data, size_t size, size_t count, void* userdata);
    static size_t header_data(void* data, size_t size, size_t count, void* userdata);
    static CURLcode sslctxfun(CURL* handle, void* sslctx, void* userdata);
    static int xferinfo(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    // The options that bound how long a transfer may take.
    void setTimeLimits();

    bool loadExtraCertificates(X509_STORE* store, wxString& reason);

    TProperties m_responseHeaders;
    TProperties m_requestHeaders;
    CURL* m_curl;
    wxString m_extraCertificate;
    MProgressNotifier* m_progress;
    uint64_t m_received;
    uint64_t m_expected;
    uint64_t m_maxBody;
    // The current transfer was stopped at m_maxBody.
    bool m_tooLarge;
    wxOutputStream* m_out;
    bool m_useProxy;
    unsigned long m_connectTimeout;
    long m_stallBytesPerSecond;
    long m_stallSeconds;
    // Why the extra certificate file failed the current transfer, if it did.
    wxString m_certificateError;
};

} // namespace plkutil
