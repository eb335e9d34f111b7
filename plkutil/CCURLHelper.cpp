#include "plkutil/CCURLHelper.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stream.h>

#include "plkutil/Exception.h"
#include "plkutil/StopRequest.h"
#include "plkutil/Util.h"

namespace plkutil {

namespace {

// A base-10 number of digits only, that fits 64 bits.
bool parseLength(const wxString& text, uint64_t& out)
{
    if (text.empty())
        return false;
    uint64_t value = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// Header bytes past ASCII are Latin-1 (HTTP's own rule): every byte is one
// character, so no line is lost to a byte that is not UTF-8 and the bytes
// can be had back exactly.
wxString fromLatin1(const char* data, size_t length)
{
    wxString text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i)
        text += static_cast<wchar_t>(static_cast<unsigned char>(data[i]));
    return text;
}

// A request header line as bytes: Latin-1 when every character is one, so
// that what the service sent (a cookie) goes back byte for byte; UTF-8 for a
// text of the program's own with characters beyond Latin-1.
std::string headerBytes(const wxString& text)
{
    std::string bytes;
    bytes.reserve(text.length());
    for (wxUniChar c : text) {
        if (c.GetValue() > 0xFF) {
            const wxScopedCharBuffer utf8 = text.utf8_str();
            return std::string(utf8.data(), utf8.length());
        }
        bytes.push_back(static_cast<char>(c.GetValue()));
    }
    return bytes;
}

wxString openSSLErrorText(unsigned long err)
{
    char text[256];
    ERR_error_string_n(err, text, sizeof text);
    return wxString::FromUTF8(text);
}

} // namespace

CCURLHelper::CCURLHelper()
    : m_curl(nullptr), m_progress(nullptr), m_received(0), m_expected(0), m_maxBody(KDefaultMaxBody),
      m_tooLarge(false), m_out(nullptr), m_useProxy(false), m_connectTimeout(15),
      m_stallBytesPerSecond(KStallBytesPerSecond), m_stallSeconds(KStallSeconds)
{
}

CCURLHelper::~CCURLHelper()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

size_t CCURLHelper::write_data(void* data, size_t size, size_t count, void* userdata)
{
    return static_cast<CCURLHelper*>(userdata)->WriteData(data, size, count);
}

size_t CCURLHelper::header_data(void* data, size_t size, size_t count, void* userdata)
{
    return static_cast<CCURLHelper*>(userdata)->HeaderData(data, size, count);
}

// libcurl calls it at least once a second while a transfer runs, also while
// it only waits, so a stop request ends the transfer within that second.
int CCURLHelper::xferinfo(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return StopRequest::IsRaised() ? 1 : 0;
}

CURLcode CCURLHelper::sslctxfun(CURL*, void* sslctx, void* userdata)
{
    return static_cast<CURLcode>(static_cast<CCURLHelper*>(userdata)->SSLCTXFunc(static_cast<SSL_CTX*>(sslctx)));
}

void CCURLHelper::Init()
{
    m_received = 0;
    m_expected = 0;
    m_tooLarge = false;
    if (m_curl)
        return;
    m_curl = curl_easy_init();
    if (!m_curl)
        throw Exception(wxString("failed to init curl"), -1);
    // The one place where the handle is configured; it then serves every
    // transfer of this helper, so its connection (and TLS session) is reused.
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_connectTimeout));
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CCURLHelper::write_data);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &CCURLHelper::header_data);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_DATA, this);
    curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_FUNCTION, &CCURLHelper::sslctxfun);
    // A proxy's CONNECT reply is not the service's answer: its headers
    // (a cookie, say) must never reach the header table.
    curl_easy_setopt(m_curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl's defaults, stated so that nobody mistakes them for optional:
    // the server's chain and its host name are always checked.
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    setTimeLimits();
}

void CCURLHelper::setTimeLimits()
{
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, m_stallBytesPerSecond);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, m_stallSeconds);
    // The progress callback is the one way into a transfer that blocks this
    // thread; it reports nothing, the body's own progress comes from
    // WriteData().
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &CCURLHelper::xferinfo);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
}

void CCURLHelper::SetStallLimit(long bytesPerSecond, long seconds)
{
    m_stallBytesPerSecond = bytesPerSecond;
    m_stallSeconds = seconds;
    if (m_curl)
        setTimeLimits();
}

CURL* CCURLHelper::GetCURL()
{
    Init();
    return m_curl;
}

void CCURLHelper::SetURL(const wxString& url)
{
    Init();
    curl_easy_setopt(m_curl, CURLOPT_URL, static_cast<const char*>(url.utf8_str()));
    wxString host;
    int port = 0;
    Util::getSystemProxy(url, m_useProxy, host, port);
    if (m_useProxy && !Util::isLocalURL(url)) {
        curl_easy_setopt(m_curl, CURLOPT_PROXY, static_cast<const char*>(wxString::Format("%s:%d", host, port).utf8_str()));
    } else {
        // The empty string, not null: null would let libcurl pick a proxy
        // from the environment on its own.
        m_useProxy = false;
        curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
    }
}

void CCURLHelper::SetUserAgent(const wxString& agent)
{
    Init();
    curl_easy_setopt(m_curl, CURLOPT_USERAGENT, static_cast<const char*>(agent.utf8_str()));
}

void CCURLHelper::SetRequestHeader(const wxString& name, const wxString& value)
{
    m_requestHeaders[name] = value;
}

wxString CCURLHelper::GetHeader(const wxString& name)
{
    TProperties::const_iterator it = m_responseHeaders.find(name);
    return it == m_responseHeaders.end() ? wxString() : it->second;
}

CURLcode CCURLHelper::Perform()
{
    Init();
    m_responseHeaders.clear();
    m_certificateError.clear();
    struct curl_slist* list = nullptr;
    for (TProperties::const_iterator it = m_requestHeaders.begin(); it != m_requestHeaders.end(); ++it) {
        const std::string line = headerBytes(it->first + ": " + it->second);
        struct curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown) {
            curl_slist_free_all(list);
            return CURLE_OUT_OF_MEMORY;
        }
        list = grown;
    }
    if (!list)
        return curl_easy_perform(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, list);
    const CURLcode result = curl_easy_perform(m_curl);
    // The handle must not keep pointing at the list freed below.
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, static_cast<struct curl_slist*>(nullptr));
    curl_slist_free_all(list);
    return result;
}

CURLcode CCURLHelper::Download(wxOutputStream& out)
{
    m_out = &out;
    const CURLcode result = Perform();
    m_out = nullptr;
    return result;
}

long CCURLHelper::GetResponseCode()
{
    Init();
    long code = 0;
    if (curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        return -1;
    return code;
}

wxString CCURLHelper::GetErrorMsg(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        return _("Could not resolve proxy server");
    case CURLE_COULDNT_RESOLVE_HOST:
        return _("Could not resolve server host name");
    case CURLE_COULDNT_CONNECT:
        return m_useProxy ? _("Connection to server or proxy server failed") : _("Connection to server failed");
    case CURLE_OPERATION_TIMEDOUT:
        return _("Connection to server timed out");
    case CURLE_ABORTED_BY_CALLBACK:
        if (StopRequest::IsRaised())
            return _("The transfer was stopped: the program is ending");
        break;
    case CURLE_WRITE_ERROR:
        if (m_tooLarge)
            return wxString::Format(_("The server's answer is larger than %u MiB"),
                                    static_cast<unsigned>(m_maxBody >> 20));
        break;
    case CURLE_SSL_CACERT_BADFILE:
        if (!m_certificateError.empty())
            return m_certificateError;
        break;
    default:
        break;
    }
    return wxString::FromUTF8(curl_easy_strerror(code));
}

wxString CCURLHelper::EscapeString(const wxString& text)
{
    Init();
    const wxScopedCharBuffer utf8 = text.utf8_str();
    char* escaped = curl_easy_escape(m_curl, utf8.data(), static_cast<int>(utf8.length()));
    if (!escaped)
        return wxString();
    const wxString result = wxString::FromUTF8(escaped);
    curl_free(escaped);
    return result;
}

void CCURLHelper::SetTimeOut(unsigned long seconds)
{
    m_connectTimeout = seconds;
}

size_t CCURLHelper::WriteData(void* data, size_t size, size_t count)
{
    const size_t bytes = size * count;
    if (m_received >= m_maxBody || bytes > m_maxBody - m_received) {
        m_tooLarge = true;
        wxLogError("Answer stopped after %llu bytes: larger than %llu bytes",
                   static_cast<unsigned long long>(m_received), static_cast<unsigned long long>(m_maxBody));
        return 0;
    }
    m_received += bytes;
    if (m_out) {
        m_out->Write(data, bytes);
        if (m_out->GetLastError() != wxSTREAM_NO_ERROR || m_out->LastWrite() != bytes)
            return 0;
    }
    if (m_progress && m_expected >= 1024) {
        m_progress->setMessage(wxString::Format(_("Downloaded %lukB of %lukB..."),
                                                static_cast<unsigned long>(m_received / 1024),
                                                static_cast<unsigned long>(m_expected / 1024)));
        m_progress->setPos(static_cast<int>(m_received));
    }
    return count;
}

size_t CCURLHelper::HeaderData(void* data, size_t size, size_t count)
{
    const size_t bytes = size * count;
    wxString line = fromLatin1(static_cast<const char*>(data), bytes);
    line.Trim(true);
    const size_t colon = line.find(':');
    if (line.empty() || colon == wxString::npos)
        return count;
    wxString name = line.Left(colon);
    name.Trim(true);
    // HTTP allows any amount of white space (also none) after the colon.
    wxString value = line.Mid(colon + 1);
    value.Trim(false);
    uint64_t length = 0;
    if (m_progress && name == "Content-Length" && parseLength(value, length)) {
        m_expected = length;
        if (length > 1023)
            m_progress->setMax(static_cast<int>(length));
    }
    TProperties::iterator it = m_responseHeaders.find(name);
    if (it != m_responseHeaders.end())
        it->second += "," + value;
    else
        m_responseHeaders[name] = value;
    return count;
}

bool CCURLHelper::loadExtraCertificates(X509_STORE* store, wxString& reason)
{
    FILE* file = std::fopen(m_extraCertificate.fn_str(), "r");
    if (!file) {
        reason = wxString::FromUTF8(std::strerror(errno));
        return false;
    }
    BIO* bio = BIO_new_fp(file, BIO_CLOSE);
    if (!bio) {
        std::fclose(file);
        reason = "out of memory";
        return false;
    }
    ERR_clear_error();
    int added = 0;
    bool ok = true;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (!X509_STORE_add_cert(store, cert)) {
            reason = openSSLErrorText(ERR_peek_last_error());
            ok = false;
        }
        X509_free(cert);
        if (!ok)
            break;
        ++added;
    }
    if (ok) {
        // The loop ends with "no start line" after the last certificate;
        // anything else means a damaged file.
        const unsigned long err = ERR_peek_last_error();
        if (err != 0 && !(ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE)) {
            reason = openSSLErrorText(err);
            ok = false;
        } else if (added == 0) {
            reason = "no certificate in it";
            ok = false;
        }
    }
    // Leave nothing in this thread's error queue for libcurl to misread.
    ERR_clear_error();
    BIO_free(bio);
    return ok;
}

int CCURLHelper::SSLCTXFunc(SSL_CTX* ctx)
{
    if (m_extraCertificate.empty())
        return CURLE_OK;
    wxString reason;
    if (loadExtraCertificates(SSL_CTX_get_cert_store(ctx), reason))
        return CURLE_OK;
    wxLogError("Cannot use the trusted certificates in %s: %s", m_extraCertificate, reason);
    m_certificateError =
        wxString::Format(_("The trusted certificates in %s could not be read: %s"), m_extraCertificate, reason);
    return CURLE_SSL_CACERT_BADFILE;
}

int CCURLHelper::VerifyCallback(int preverified, X509_STORE_CTX*)
{
    return preverified;
}

} // namespace plkutil
