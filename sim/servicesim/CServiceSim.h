// vx417-servicesim: the online service on HTTPS for tests and the demo.
// The HTTP server's worker threads answer requests; the main thread runs
// the control channel. Everything they share sits behind one mutex.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/devsim/CControlAnswer.h"
#include "sim/devsim/CControlLine.h"
#include "sim/devsim/CControlServer.h"
#include "sim/devsim/CEventLoop.h"
#include "sim/servicesim/CCertificate.h"
#include "sim/servicesim/CServiceScript.h"

namespace servicesim {

struct TServiceOptions {
    std::string control;
    std::string address = "127.0.0.1";
    int port = 0;
    std::string portFile;
    std::string certFile;
    std::string hostName = "localhost";
    std::string script = "all";
    std::vector<std::string> cookies;
    int keepAliveSeconds = 60;
    bool verbose = false;
};

class CServiceSim {
public:
    explicit CServiceSim(const TServiceOptions& options);
    ~CServiceSim();
    CServiceSim(const CServiceSim&) = delete;
    CServiceSim& operator=(const CServiceSim&) = delete;

    bool Start(std::string& error);
    void Run();

    // Called from OpenSSL's info callback on the server's threads.
    void OnHandshakeStart(const SSL* ssl);
    unsigned OnHandshakeDone(bool resumed);
    void OnSessionFreed(const SSL* ssl);

private:
    struct TFault {
        std::string kind;  // empty: none
        unsigned count = 1;
        unsigned after = 0;
        std::string text;
        int code = 0;
        std::string location;
        bool hasData = false;
        std::string data;
        bool hasName = false;
        std::string name;
        unsigned ms = 0;
        unsigned missing = 0;
        // Outsized answers: `size` bytes of error text, garbage or page
        // (0: as given); `commands` commands; which page (`where`) and its
        // HTML.
        size_t size = 0;
        unsigned long long commands = 0;
        std::string where;
        bool hasHtml = false;
        std::string html;
    };

    struct TRecord {
        unsigned index = 0;
        long long atMs = 0;
        unsigned connection = 0;
        std::string method, target, version;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> parts;
        bool hasCall = false;
        std::string callType;
        std::string call;
        bool parsed = false;
        std::string type;
        std::string decoded;
        int results = -1;
        int resultsWithoutData = 0;
        std::string cookie;
        std::string conversation;
        int step = 0;
        std::string fault;
        int status = 0;
        std::string answer;
    };

    void OnPost(const httplib::Request& req, httplib::Response& res);
    void OnRegisterPage(const httplib::Request& req, httplib::Response& res);
    // Takes the fault that applies to this request, if any (lock held).
    TFault TakeFault();
    void Send(const TAnswer& answer, httplib::Response& res, TRecord& record);
    // The faults that keep a request or its answer waiting: `hang` answers
    // nothing, `trickle` sends the answer a byte at a time, `short`
    // announces more than it sends and holds the connection.
    void Hang(const TFault& fault);
    void Trickle(const TFault& fault, httplib::Response& res);
    void ShortBody(const TFault& fault, httplib::Response& res);
    // Waits `ms` or until the simulator ends; false when it ends.
    bool Pause(unsigned ms);

    std::string Handle(const std::string& line);
    void HandleFault(const devsim::CControlLine& request, devsim::CControlAnswer& answer);
    void HandleSet(const devsim::CControlLine& request, devsim::CControlAnswer& answer);
    void AddRequest(const TRecord& r, devsim::CControlAnswer& answer) const;
    std::string ExpectedCookie() const;
    std::string BaseUrl() const;

    TServiceOptions m_options;
    CCertificate m_certificate;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_serverThread;
    devsim::CEventLoop m_loop;
    std::unique_ptr<devsim::CControlServer> m_control;
    int m_signals;
    int m_port;
    std::chrono::steady_clock::time_point m_start;

    mutable std::mutex m_mutex;
    CServiceScript m_script;
    TFault m_fault;
    std::vector<TRecord> m_records;
    std::vector<std::string> m_cookies;
    bool m_cookieSent;
    unsigned m_requests, m_refused, m_cookieSets, m_cookieReturned, m_cookieMissing, m_cookieWrong, m_faults;
    unsigned m_drops;
    // Requests whose fault is holding them or their answer now.
    unsigned m_holding;
    bool m_stopping;
    std::condition_variable m_wake;
    unsigned m_tlsStarted, m_handshakes, m_resumed;
    // The sockets of the TLS sessions still open: cpp-httplib waits for an
    // idle keep-alive connection to time out before it stops, so quitting
    // ends them.
    std::map<const SSL*, int> m_open;
};

} // namespace servicesim
