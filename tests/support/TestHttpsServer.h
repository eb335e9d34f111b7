// An HTTPS server on 127.0.0.1 for the HTTP helper's tests: a certificate
// made when the test starts, scripted answers, and a record of what arrived
// (requests, connections, completed TLS handshakes).
#pragma once

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vxtest {

// A self-signed certificate with its key, valid for the names given as
// subject alternative names ("DNS:localhost,IP:127.0.0.1").
class TestCertificate {
public:
    explicit TestCertificate(const std::string& commonName, const std::string& altNames = "DNS:localhost,IP:127.0.0.1")
    {
        m_key = EVP_EC_gen("P-256");
        m_cert = X509_new();
        if (!m_key || !m_cert)
            throw std::runtime_error("cannot make a test key");
        // The version field counts from zero, so 2 means X.509 v3, the version that allows the
        // extensions added below.
        X509_set_version(m_cert, 2);
        // Shared by all certificates of the process, so two with the same issuer name still differ
        // in their serial number.
        static std::atomic<long> serial{1};
        ASN1_INTEGER_set(X509_get_serialNumber(m_cert), serial++);
        // Offsets in seconds from now: valid since one hour ago, which tolerates small clock
        // differences, and for one day ahead.
        X509_gmtime_adj(X509_getm_notBefore(m_cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(m_cert), 86400);
        X509_set_pubkey(m_cert, m_key);
        X509_NAME* name = X509_get_subject_name(m_cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
        // Issuer equal to subject makes it self-signed. The name is copied, so the common name has
        // to be in it by now.
        X509_set_issuer_name(m_cert, name);
        addExtension(NID_basic_constraints, "critical,CA:TRUE");
        addExtension(NID_subject_alt_name, altNames);
        // Signing comes last because the signature covers every field and extension set above.
        if (!X509_sign(m_cert, m_key, EVP_sha256()))
            throw std::runtime_error("cannot sign the test certificate");
    }
    ~TestCertificate()
    {
        X509_free(m_cert);
        EVP_PKEY_free(m_key);
    }
    // The object owns both OpenSSL handles; a copy would free them a second time.
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    // Both pointers stay owned by this object; callers must not free them.
    X509* cert() const { return m_cert; }
    EVP_PKEY* key() const { return m_key; }

    std::string pem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, m_cert);
        char* data = nullptr;
        long len = BIO_get_mem_data(bio, &data);
        // The data pointer leads into the BIO's own buffer, so the text is copied before the BIO
        // is freed.
        std::string text(data, static_cast<size_t>(len));
        BIO_free(bio);
        return text;
    }

private:
    void addExtension(int nid, const std::string& value)
    {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate is passed as both issuer and subject, as it signs itself.
        X509V3_set_ctx(&ctx, m_cert, m_cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        if (!ext)
            throw std::runtime_error("bad test certificate extension");
        // The certificate stores a copy of the extension, so the local one is freed afterwards.
        X509_add_ext(m_cert, ext, -1);
        X509_EXTENSION_free(ext);
    }

    EVP_PKEY* m_key = nullptr;
    X509* m_cert = nullptr;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    httplib::Headers headers; // names compare without case, as HTTP's do
    std::string body;         // empty for a multipart form: see files
    httplib::MultipartFormDataMap files; // the parts of a multipart form, by name
    int remotePort = -1;

    size_t count(const std::string& name) const { return headers.count(name); }
    // Gives an empty string for a missing header as well as for an empty one; count() tells them
    // apart.
    std::string value(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// The answer to every request until changed: status, header lines in order
// (a name may repeat) and body.
struct ScriptedAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body = "ok";
};

// Runs an httplib server on a thread of its own. Its handlers record requests and hand out the
// scripted answer while the test reads the records from its own thread, so the getters return
// copies taken under the lock.
class TestHttpsServer {
public:
    explicit TestHttpsServer(const TestCertificate& certificate)
        : m_server([&certificate, this](SSL_CTX& ctx) {
              // The info callback has no user argument, so it finds this server through the
              // context's app data.
              SSL_CTX_set_app_data(&ctx, this);
              SSL_CTX_set_info_callback(&ctx, &TestHttpsServer::info);
              SSL_CTX_set_alpn_select_cb(&ctx, &TestHttpsServer::alpn, this);
              return SSL_CTX_use_certificate(&ctx, certificate.cert()) == 1 &&
                     SSL_CTX_use_PrivateKey(&ctx, certificate.key()) == 1;
          })
    {
        // Generous keep-alive limits leave it to the client whether a connection is reused, which
        // is what connections() measures.
        m_server.set_keep_alive_max_count(1000);
        m_server.set_keep_alive_timeout(60);
        m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        m_server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        // Binding before the thread starts makes the port known as soon as the constructor
        // returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("cannot bind the test server");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits up to 1000 x 10 ms = 10 s for the listener, since stop() has an effect only on a
        // running server.
        for (int i = 0; i < 1000 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~TestHttpsServer()
    {
        // The thread uses the members, so it is ended and joined before they are destroyed.
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    int port() const { return m_port; }
    std::string url(const std::string& host = "127.0.0.1", const std::string& path = "/") const
    {
        return "https://" + host + ":" + std::to_string(m_port) + path;
    }

    // Applies to requests handled from now on; one that has already copied its answer keeps the
    // old one.
    void answer(const ScriptedAnswer& answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = answer;
    }
    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Distinct client connections that sent at least one request.
    size_t connections() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Connections are told apart by the client's port: three requests over one kept-alive
        // connection count as 1.
        return m_ports.size();
    }
    int handshakes() const { return m_handshakes.load(); }
    // The application protocols each client offered in its TLS hello (ALPN,
    // comma-separated, "" for none). The server takes none of them, so
    // every connection speaks HTTP/1.1.
    std::vector<std::string> alpnOffers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alpnOffers;
    }

private:
    static void info(const SSL* ssl, int where, int)
    {
        if (where & SSL_CB_HANDSHAKE_DONE) {
            auto* self = static_cast<TestHttpsServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
            ++self->m_handshakes;
        }
    }

    static int alpn(SSL*, const unsigned char**, unsigned char*, const unsigned char* in, unsigned inlen, void* arg)
    {
        auto* self = static_cast<TestHttpsServer*>(arg);
        std::string offers;
        // The list holds a length byte before each name. For 2 "h2" 8 "http/1.1", 12 bytes in all,
        // i goes 0, 3, 12 and the result is "h2,http/1.1". The second condition stops at a name
        // that would run past the end.
        for (unsigned i = 0; i < inlen && i + 1 + in[i] <= inlen; i += 1 + in[i])
            offers += (offers.empty() ? "" : ",") + std::string(reinterpret_cast<const char*>(in + i + 1), in[i]);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_alpnOffers.push_back(offers);
        // Continues the handshake without choosing a protocol.
        return SSL_TLSEXT_ERR_NOACK;
    }

    void handle(const httplib::Request& req, httplib::Response& res)
    {
        ScriptedAnswer answer;
        {
            // Recording the request and copying the answer share one lock; the response is then
            // built from the copy without holding it.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back({req.method, req.path, req.headers, req.body, req.files, req.remote_port});
            m_ports.insert(req.remote_port);
            answer = m_answer;
        }
        res.status = answer.status;
        for (const auto& header : answer.headers)
            res.headers.emplace(header.first, header.second);
        res.body = answer.body;
    }

    httplib::SSLServer m_server;
    int m_port = 0;
    std::thread m_thread;
    // Guards the answer, requests, ports and ALPN offers; mutable so that the const getters can
    // lock it. The handshake count is atomic instead.
    mutable std::mutex m_mutex;
    ScriptedAnswer m_answer;
    std::vector<RecordedRequest> m_requests;
    std::set<int> m_ports;
    std::vector<std::string> m_alpnOffers;
    std::atomic<int> m_handshakes{0};
};

} // namespace vxtest
