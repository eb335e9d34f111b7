/*
 * Plays an update service over HTTPS on a loopback address and lets a test steer it and read back
 * what happened through a control channel. A POST is checked, parsed and recorded, then answered
 * by the script or by an armed fault, and Send turns that answer into the HTTP response. HTTP
 * handlers run on the server's own threads while control lines and signals arrive through the
 * event loop, so script, fault, cookies, counters and records are shared under one mutex. Start
 * has to succeed before Run, which blocks until a quit request or a signal and then releases held
 * requests before it stops the server.
 */
#include "sim/servicesim/CServiceSim.h"

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "sim/devsim/ByteUtil.h"

namespace servicesim {

using devsim::CControlAnswer;
using devsim::CControlLine;
using norvcoderpc::pbRequest;

namespace {

// Per TLS session: 0 nothing seen yet, -1 handshake begun, N > 0 the
// number of the connection once its handshake completed.
int ms_sessionIndex = -1;

// OpenSSL's callbacks carry no argument for the simulator, so the pointer travels in the context's
// app data, where Start puts it. A context that was set up elsewhere gives null, and both
// callbacks test for that.
CServiceSim* SimOf(const SSL* ssl)
{
    return static_cast<CServiceSim*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

// Called for every SSL object as it is freed, before its socket is closed.
void SessionFreed(void* parent, void*, CRYPTO_EX_DATA*, int, long, void*)
{
    // The index belongs to the whole process, so this also runs for SSL objects of other contexts,
    // such as a client living in the same test program; those have no simulator and are passed
    // over.
    const SSL* ssl = static_cast<const SSL*>(parent);
    if (CServiceSim* sim = ssl ? SimOf(ssl) : nullptr)
        sim->OnSessionFreed(ssl);
}

// Walks the session slot through its three states. The slot holds a plain integer dressed as a
// pointer, so nothing is allocated or freed for it: null until the handshake begins, then -1, then
// the connection number that OnPost reads back.
void InfoCallback(const SSL* ssl, int where, int)
{
    SSL* s = const_cast<SSL*>(ssl);
    CServiceSim* sim = SimOf(ssl);
    if (!sim)
        return;
    // A session counts once, whatever else the callback reports for it
    // (alerts, loops, exits, and in some OpenSSL versions TLS 1.3 tickets).
    if ((where & SSL_CB_HANDSHAKE_START) && SSL_get_ex_data(s, ms_sessionIndex) == nullptr) {
        sim->OnHandshakeStart(ssl);
        SSL_set_ex_data(s, ms_sessionIndex, reinterpret_cast<void*>(intptr_t(-1)));
    }
    if (where & SSL_CB_HANDSHAKE_DONE) {
        // Both 0 and -1 let the session be numbered here. Once a positive number is stored, a
        // further "done" event for the same session changes neither the handshake count nor its
        // number.
        const intptr_t state = reinterpret_cast<intptr_t>(SSL_get_ex_data(s, ms_sessionIndex));
        if (state <= 0) {
            const unsigned n = sim->OnHandshakeDone(SSL_session_reused(s) == 1);
            SSL_set_ex_data(s, ms_sessionIndex, reinterpret_cast<void*>(intptr_t(n)));
        }
    }
}

bool IsLoopback(const std::string& address)
{
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Works one input character at a time, so the ampersand of an entity it has just written is not
// escaped again: "<&" becomes "&lt;&amp;".
std::string HtmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Readers see either the old file or the complete new one, because rename replaces the target in
// one step. The temporary file sits beside the target to stay on the same file system, and the
// inner block closes it before the rename. A failed write returns before the target is touched.
bool WriteAtomically(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string RandomHex(size_t bytes)
{
    std::vector<uint8_t> b(bytes);
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(std::rand());
    return devsim::ToHex(b);
}

// Not a pbResponse: 't' (0x74) is field 14 with the end-group wire type, which
// no parser accepts at the start of a message.
const char ms_garbage[] = "this is not a protobuf message";

// The largest answer a fault builds: past anything a client should take,
// within what the simulator can hold.
constexpr unsigned long long KMaxFaultSize = 512ull << 20;

// `pattern` repeated to `size` bytes (the pattern as it is for 0).
std::string Padded(const std::string& pattern, size_t size)
{
    // An empty pattern has to leave here: the loop below would append nothing and run for ever.
    // Otherwise the last copy is cut to fit, so "abc" with size 7 gives "abcabca", and a pattern
    // longer than the size is shortened.
    if (size == 0 || pattern.empty())
        return pattern;
    std::string out;
    out.reserve(size);
    while (out.size() < size)
        out.append(pattern, 0, std::min(pattern.size(), size - out.size()));
    return out;
}

// Protobuf's variable-length integer: seven bits a byte, lowest group first, the high bit set
// while more follow. 300 (0x12C) gives 0xAC, then 0x02; 0 still gives one zero byte.
void PutVarint(std::string& out, unsigned long long v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// An ECommands pbResponse of `count` commands with the same data (none when
// empty), written as wire bytes: millions of them as message objects would
// cost the simulator gigabytes.
std::string ManyCommands(unsigned long long count, const std::string& data)
{
    // The entry is built once and then repeated. With the single data byte 04 the command is 12 01
    // 04 and the entry 2A 03 12 01 04, so the body takes 2 + 5 * count bytes. Empty data leaves
    // the field out altogether, and the entry is just 2A 00.
    std::string command;
    if (!data.empty()) {
        command.push_back(0x12); // pbIFCommand.data
        PutVarint(command, data.size());
        command += data;
    }
    std::string entry(1, 0x2A); // pbResponse.ifcommands
    PutVarint(entry, command.size());
    entry += command;
    std::string body("\x08\x03", 2); // type ECommands
    // The final size is known, so it is reserved at once; growing step by step would copy a body
    // of hundreds of megabytes several times and briefly hold two of them.
    body.reserve(body.size() + entry.size() * count);
    for (unsigned long long i = 0; i < count; ++i)
        body += entry;
    return body;
}

} // namespace

CServiceSim::CServiceSim(const TServiceOptions& options)
    : m_options(options), m_signals(-1), m_port(0), m_start(std::chrono::steady_clock::now()), m_cookieSent(false),
      m_requests(0), m_refused(0), m_cookieSets(0), m_cookieReturned(0), m_cookieMissing(0), m_cookieWrong(0),
      m_faults(0), m_drops(0), m_holding(0), m_stopping(false), m_tlsStarted(0), m_handshakes(0), m_resumed(0)
{
    // The list is non-empty from here on, which OnPost and ExpectedCookie count on; `set cookie`
    // clears it but adds the new value at once. The attributes after the semicolon belong to the
    // value that is expected back.
    m_cookies = options.cookies;
    if (m_cookies.empty())
        m_cookies.push_back("VXSESSION=" + RandomHex(8) + "; Path=/upgrades; Secure; HttpOnly");
}

// Also cleans up after a Start that gave up half way, so each piece is tested first. The server
// must be stopped before the join, because its thread sits in listen_after_bind until then, and
// destroying a thread that is still joinable would end the process.
CServiceSim::~CServiceSim()
{
    if (m_server)
        m_server->stop();
    if (m_serverThread.joinable())
        m_serverThread.join();
    m_control.reset();
    if (m_signals >= 0)
        ::close(m_signals);
}

// The descriptor is kept so that Run can shut down connections that are still open at the end. The
// SSL address is only a key: SessionFreed removes it before the address or the descriptor can be
// used again.
void CServiceSim::OnHandshakeStart(const SSL* ssl)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_tlsStarted;
    m_open[ssl] = SSL_get_fd(ssl);
}

void CServiceSim::OnSessionFreed(const SSL* ssl)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.erase(ssl);
}

// The returned count becomes the connection number. After `reset-counters` numbering starts again
// at 1, while connections already open keep the number they have.
unsigned CServiceSim::OnHandshakeDone(bool resumed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (resumed)
        ++m_resumed;
    return ++m_handshakes;
}

// Two cookies "a=1" and "b=2" are expected back as "a=1,b=2", without a space after the comma. The
// caller holds the lock, since `set` can change the list.
std::string CServiceSim::ExpectedCookie() const
{
    // The program keeps repeated Set-Cookie lines as one value joined by
    // commas and sends that back whole.
    std::string joined;
    for (const auto& c : m_cookies)
        joined += (joined.empty() ? "" : ",") + c;
    return joined;
}

std::string CServiceSim::BaseUrl() const
{
    // Built from the configured host name, the one the certificate is made for, rather than from
    // the listening address. The port is 0 until Start has bound the socket, so the result is of
    // no use before that.
    return "https://" + m_options.hostName + ":" + std::to_string(m_port);
}

// Stops at the first failure with the reason in `error`. The order matters: the port must be bound
// before any URL is built, signals must be blocked before threads start, and the control channel
// opens last. What was already set up is left for the destructor to take down.
bool CServiceSim::Start(std::string& error)
{
    if (!IsLoopback(m_options.address)) {
        error = "refusing to listen on " + m_options.address + ": loopback addresses only";
        return false;
    }
    std::string scriptError;
    // Selected before the certificate file is written, so that a script name that is turned down
    // leaves no file behind.
    if (!m_script.Select(m_options.script, scriptError)) {
        error = scriptError;
        return false;
    }
    if (!m_certificate.Make(m_options.hostName, 30, error) || !m_certificate.WritePem(m_options.certFile, error))
        return false;

    // The index is allocated once per process and shared by all simulators in it. It has to exist
    // before the first handshake, because InfoCallback stores the session state under it.
    if (ms_sessionIndex < 0)
        ms_sessionIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, SessionFreed);
    // The server builds its TLS context by calling this function during construction. Returning
    // false leaves it without a usable context, which is_valid reports just below.
    m_server.reset(new httplib::SSLServer([this](SSL_CTX& ctx) {
        if (SSL_CTX_use_certificate(&ctx, m_certificate.Certificate()) != 1
            || SSL_CTX_use_PrivateKey(&ctx, m_certificate.Key()) != 1)
            return false;
        SSL_CTX_set_app_data(&ctx, this);
        SSL_CTX_set_info_callback(&ctx, InfoCallback);
        return true;
    }));
    if (!m_server->is_valid()) {
        error = "cannot set up TLS";
        return false;
    }
    // One connection serves a whole job, however long the interface takes
    // between two requests (a firmware image, a restart).
    m_server->set_keep_alive_max_count(1000000);
    // An answer leaves in more than one write (headers, then body); without
    // this the second waits for the client's delayed ACK, some 40 ms a round.
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_timeout(m_options.keepAliveSeconds);
    m_server->Post("/upgrades/rpwifi",
                   [this](const httplib::Request& req, httplib::Response& res) { OnPost(req, res); });
    m_server->Get("/upgrades/register",
                  [this](const httplib::Request& req, httplib::Response& res) { OnRegisterPage(req, res); });

    // Port 0 lets the system choose a free port, so that several simulators can run side by side;
    // the chosen number reaches the tests through the port file, the `status` request and the
    // "ready" line.
    if (m_options.port == 0) {
        m_port = m_server->bind_to_any_port(m_options.address);
        if (m_port <= 0) {
            error = "cannot listen on " + m_options.address;
            return false;
        }
    } else {
        if (!m_server->bind_to_port(m_options.address, m_options.port)) {
            error = "cannot listen on " + m_options.address + " port " + std::to_string(m_options.port);
            return false;
        }
        m_port = m_options.port;
    }
    // The registration address contains the port, which is known only now. No lock is needed yet,
    // as neither the server thread nor the control channel is running.
    m_script.Settings().registerPageBase = BaseUrl();
    // This file tells the port, not that the service is ready; for readiness a test waits until
    // the control channel answers.
    if (!m_options.portFile.empty() && !WriteAtomically(m_options.portFile, std::to_string(m_port) + "\n")) {
        error = "cannot write " + m_options.portFile;
        return false;
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Before the server's threads exist, so that they inherit the mask and
    // the signals reach the signalfd only.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // The signal is not read from the descriptor, since its arrival alone is enough to stop the
    // loop. SIGINT and SIGTERM thus end the run the same way as `quit`, with the shutdown in Run
    // still carried out.
    m_signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_signals >= 0)
        m_loop.Watch(m_signals, POLLIN, [this](short) { m_loop.Stop(); });

    // listen_after_bind blocks until the server is stopped, so it gets its own thread and leaves
    // the caller's thread free for the event loop.
    m_serverThread = std::thread([this] { m_server->listen_after_bind(); });

    // Last: a control channel that answers means the server listens.
    m_control.reset(
        new devsim::CControlServer(m_loop, m_options.control, [this](const std::string& line) { return Handle(line); }));
    if (!m_control->Start(error))
        return false;
    std::fprintf(stderr, "servicesim: %s/upgrades/rpwifi on %s, certificate %s, script %s\n", BaseUrl().c_str(),
                 m_options.address.c_str(), m_options.certFile.c_str(), m_options.script.c_str());
    std::fprintf(stderr, "servicesim: ready, port=%d control=%s\n", m_port, m_options.control.c_str());
    return true;
}

void CServiceSim::Run()
{
    m_loop.Run();
    {
        // The flag changes under the mutex because Pause tests it under the same mutex. Set
        // without it, the change could fall between a waiter's test and its sleep, and the wake-up
        // would be lost for the whole hold time.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // Held requests and answers give up first: the server's stop waits for
    // its worker threads.
    m_wake.notify_all();
    m_server->stop();
    // Connections idling in keep-alive would keep their worker threads reading; shutting the
    // sockets down ends those reads. Holding the lock keeps the descriptors valid meanwhile,
    // because a closing session must first remove its entry under the same lock. A negative
    // descriptor means the session had no socket.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& open : m_open)
        if (open.second >= 0)
            ::shutdown(open.second, SHUT_RDWR);
}

// Decides whether the armed fault strikes this request; an empty kind means no. With after=2 and
// count=1 two requests pass normally, the third gets the fault, and the fault is then disarmed. A
// count of 0 keeps it armed until it is cleared or replaced. The caller holds the lock.
CServiceSim::TFault CServiceSim::TakeFault()
{
    if (m_fault.kind.empty())
        return TFault();
    if (m_fault.after > 0) {
        --m_fault.after;
        return TFault();
    }
    // Copied first, because the last use wipes m_fault and the caller still needs its settings.
    TFault taken = m_fault;
    ++m_faults;
    if (m_fault.count > 0 && --m_fault.count == 0)
        m_fault = TFault();
    return taken;
}

// Works in three stages: record and parse under the lock, wait out `slow`, `hang` or `drop`
// without it, then build the answer under the lock again. Waiting unlocked keeps the control
// channel and other connections going. A record is stored once its outcome is settled, so a slowed
// request can be listed after one with a higher index.
void CServiceSim::OnPost(const httplib::Request& req, httplib::Response& res)
{
    TRecord rec;
    rec.method = req.method;
    rec.target = req.target;
    rec.version = req.version;
    for (const auto& h : req.headers)
        // cpp-httplib files the peer's and its own address among the headers.
        if (h.first != "REMOTE_ADDR" && h.first != "REMOTE_PORT" && h.first != "LOCAL_ADDR" && h.first != "LOCAL_PORT")
            rec.headers.emplace_back(h.first, h.second);
    // One line per part with name, content type and size, such as "call application/octet-stream
    // 42". The dash stands in for a missing type so that there are still three fields.
    for (const auto& f : req.files)
        rec.parts.push_back(f.first + " " + (f.second.content_type.empty() ? "-" : f.second.content_type) + " "
                            + std::to_string(f.second.content.size()));
    // The number InfoCallback stored when the handshake finished. Requests that show the same
    // number came over one kept-alive connection.
    if (req.ssl)
        rec.connection = static_cast<unsigned>(reinterpret_cast<intptr_t>(SSL_get_ex_data(req.ssl, ms_sessionIndex)));

    pbRequest request;
    TFault fault;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        rec.index = ++m_requests;
        rec.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
                       .count();
        // Cookies are judged only once one has been sent, and the verdict goes to the record and
        // counters without changing the answer. Exactly one Cookie header with the whole joined
        // value counts as returned; two headers are wrong even if one of them matches. After `set
        // cookie` the next request is again only "unasked" or "none".
        if (m_cookieSent) {
            const size_t count = req.get_header_value_count("Cookie");
            if (count == 0) {
                rec.cookie = "missing";
                ++m_cookieMissing;
            } else if (count == 1 && req.get_header_value("Cookie") == ExpectedCookie()) {
                rec.cookie = "returned";
                ++m_cookieReturned;
            } else {
                rec.cookie = "wrong";
                ++m_cookieWrong;
            }
        } else {
            rec.cookie = req.has_header("Cookie") ? "unasked" : "none";
        }

        auto call = req.files.find("call");
        rec.hasCall = call != req.files.end();
        std::string refusal;
        if (!req.is_multipart_form_data())
            refusal = "the request is not multipart/form-data";
        else if (!rec.hasCall)
            refusal = "the request has no part \"call\"";
        if (rec.hasCall) {
            rec.callType = call->second.content_type;
            rec.call = call->second.content;
            rec.parsed = request.ParseFromString(rec.call);
            if (rec.parsed) {
                rec.type = pbRequest::RequestType_Name(request.type());
                rec.decoded = request.ShortDebugString();
                // An absent data field differs from one that is present but empty, so results
                // without data are counted separately from the total.
                if (request.has_results()) {
                    rec.results = request.results().ifresponse_size();
                    for (const auto& r : request.results().ifresponse())
                        if (!r.has_data())
                            ++rec.resultsWithoutData;
                }
            } else {
                refusal = "the part \"call\" is not a pbRequest";
            }
        }
        if (!refusal.empty()) {
            // Not a request of the program at all: plain HTTP says so, the
            // script stays where it is.
            ++m_refused;
            // Leaving here, before TakeFault and Send, means that a refused request uses up no
            // fault and carries no cookie. It still has an index and a record like any other.
            rec.status = 400;
            rec.answer = "refused: " + refusal;
            res.status = 400;
            res.set_content(refusal + "\n", "text/plain");
            m_records.push_back(rec);
            return;
        }
        fault = TakeFault();
    }

    // Only a delay: the request then falls through to the script and gets its regular answer, so
    // the conversation moves on as usual.
    if (fault.kind == "slow")
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.ms));
    if (fault.kind == "hang") {
        {
            // Stored before the wait rather than after it, so that a test can see the request as
            // "held" while it is still hanging.
            std::lock_guard<std::mutex> lock(m_mutex);
            rec.fault = "hang";
            rec.answer = "held";
            m_records.push_back(rec);
        }
        Hang(fault);
        // Then the connection ends without an answer, as with `drop`.
        if (req.ssl)
            ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
        res.status = 500;
        return;
    }
    if (fault.kind == "drop" && req.ssl) {
        {
            // As with `hang`, the script is not asked, so its step stays where it is and a
            // repeated request is answered as if this one had not come.
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_drops;
            rec.fault = "drop";
            rec.answer = "dropped";
            m_records.push_back(rec);
        }
        // The response cpp-httplib still writes goes nowhere: the peer
        // sees the connection end without an answer.
        ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
        res.status = 500;
        return;
    }

    // From here the lock covers both the script's step and the response built from it. `error`,
    // `garbage`, `commands`, `file` and most `status` faults replace the answer and leave the
    // script where it is. `page`, `slow`, `trickle`, `short` and a status of 200 or 201 let it
    // take its step first.
    std::lock_guard<std::mutex> lock(m_mutex);
    rec.fault = fault.kind;
    TAnswer answer;
    if (fault.kind == "error") {
        answer = CServiceScript::Error(Padded(fault.text, fault.size));
        if (fault.size > 0)
            answer.summary += " error " + std::to_string(fault.size) + " bytes";
    } else if (fault.kind == "garbage") {
        answer.kind = TAnswer::EMessage;
        answer.contentType = "application/x-protobuf";
        // hasData tells data given as empty from data not given at all. The first yields an empty
        // body whatever the size, the second the built-in text.
        answer.body = Padded(fault.hasData ? fault.data : std::string(ms_garbage), fault.size);
        answer.summary = "garbage " + std::to_string(answer.body.size()) + " bytes";
    } else if (fault.kind == "commands") {
        answer.kind = TAnswer::EMessage;
        answer.contentType = "application/x-protobuf";
        answer.body = ManyCommands(fault.commands, fault.data);
        answer.summary = "ECommands commands=" + std::to_string(fault.commands) + " " +
                         std::to_string(answer.body.size()) + " bytes";
    } else if (fault.kind == "page") {
        // The script's answer (its step is taken) with one page replaced.
        answer = m_script.Answer(request);
        rec.conversation = CServiceScript::ConversationName(m_script.AnsweredBy());
        rec.step = m_script.AnsweredStep();
        norvcoderpc::pbResponse response;
        // Only a message can have its page replaced; if the script answered with a file or a
        // status, that goes out as it is.
        if (answer.kind == TAnswer::EMessage && response.ParseFromString(answer.body)) {
            const std::string html = Padded(fault.html, fault.size);
            // The update page is replaced only where the answer already has an update response, so
            // that the fault does not turn another kind of message into one. The display page is
            // set in any message.
            if (fault.where == "update") {
                if (response.has_updateresponse())
                    response.mutable_updateresponse()->set_updatehtml(html);
            } else {
                response.set_displayhtml(html);
            }
            answer = CServiceScript::Message(response);
            answer.summary += " page " + fault.where + " " + std::to_string(html.size()) + " bytes";
        }
    } else if (fault.kind == "file") {
        // A null pointer stands for "no name given", which hasName keeps apart from a name given
        // as empty.
        answer = CServiceScript::File(fault.hasName ? &fault.name : nullptr,
                                      std::vector<uint8_t>(fault.data.begin(), fault.data.end()));
    } else if (fault.kind == "status" && fault.code != 200 && fault.code != 201) {
        // Reached for codes other than 200 and 201, which instead keep the script's answer and
        // change only its status. The location is sent just for 3xx codes; the default one points
        // to a path for which Start registers no handler.
        answer.kind = TAnswer::EStatus;
        answer.status = fault.code;
        answer.location = fault.location.empty() ? BaseUrl() + "/upgrades/moved" : fault.location;
        answer.summary = "status " + std::to_string(fault.code);
    } else {
        answer = m_script.Answer(request);
        if (fault.kind == "status")
            answer.status = fault.code;
        rec.conversation = CServiceScript::ConversationName(m_script.AnsweredBy());
        rec.step = m_script.AnsweredStep();
    }
    // Send comes first because Trickle and ShortBody take over the body and content type it has
    // set. The record is stored after it, as Send fills in the status and summary.
    Send(answer, res, rec);
    if (fault.kind == "trickle")
        Trickle(fault, res);
    else if (fault.kind == "short")
        ShortBody(fault, res);
    m_records.push_back(rec);
    if (m_options.verbose)
        std::fprintf(stderr, "servicesim: #%u %s -> %d %s\n", rec.index, rec.type.c_str(), rec.status,
                     rec.answer.c_str());
}

// Runs with the lock held, since it reads and changes the cookie state. Status answers return
// early and so carry no cookie; 204 and 304 also go without a body, as HTTP requires.
void CServiceSim::Send(const TAnswer& answer, httplib::Response& res, TRecord& record)
{
    record.status = answer.status;
    record.answer = answer.summary;
    if (answer.kind == TAnswer::EStatus) {
        res.status = answer.status;
        if (answer.status >= 300 && answer.status < 400)
            res.set_header("Location", answer.location);
        if (answer.status != 204 && answer.status != 304)
            res.set_content("simulated status " + std::to_string(answer.status) + "\n", "text/plain");
        return;
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.contentType);
    if (answer.kind == TAnswer::EFile && answer.hasFileName)
        res.set_header("fn", answer.fileName);
    // The cookies go out once, with the first 200 or 201 answer, even if a fault produced it. Each
    // has its own Set-Cookie line. From then on OnPost expects them back.
    if (!m_cookieSent && (answer.status == 200 || answer.status == 201)) {
        for (const auto& c : m_cookies)
            res.set_header("Set-Cookie", c);
        m_cookieSent = true;
        ++m_cookieSets;
        record.answer += " +cookie";
    }
}

// Returns true when the full time has passed and false when the simulator is stopping, so callers
// can use the result as "carry on". It takes the mutex itself and releases it while waiting; a
// caller that already holds it would deadlock.
bool CServiceSim::Pause(unsigned ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

void CServiceSim::Hang(const TFault& fault)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_holding;
    }
    // The result does not matter here: whether the time ran out or the simulator is stopping, the
    // hold is over and OnPost closes the connection.
    Pause(fault.ms);
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_holding;
}

// Both run with the lock held, from OnPost; the content providers run later
// on the same server thread, without it.
void CServiceSim::Trickle(const TFault& fault, httplib::Response& res)
{
    // The provider runs after this function has returned, so the body moves into shared storage
    // that the lambda keeps alive. The response's own copy is cleared so that the body is sent by
    // the provider alone.
    auto body = std::make_shared<std::string>(res.body);
    const std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    ++m_holding;
    const unsigned ms = fault.ms;
    res.set_content_provider(
        body->size(), type,
        [this, body, ms](size_t offset, size_t, httplib::DataSink& sink) {
            // One byte a call, with a pause after each but the last: a body of 5 bytes at 1000 ms
            // takes about 4 seconds. When the simulator stops, Pause returns false, which makes
            // the server abandon the response.
            if (!sink.write(body->data() + offset, 1))
                return false;
            return offset + 1 == body->size() || Pause(ms);
        },
        [this](bool) {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_holding;
        });
}

void CServiceSim::ShortBody(const TFault& fault, httplib::Response& res)
{
    auto body = std::make_shared<std::string>(res.body);
    const std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    // Counted up here and down in the release function, which runs whether the transfer succeeded
    // or not, so `holding` shows the responses still in progress.
    ++m_holding;
    const unsigned ms = fault.ms;
    res.set_content_provider(
        body->size() + fault.missing, type,
        [this, body, ms](size_t offset, size_t, httplib::DataSink& sink) {
            // The announced length includes the missing bytes: a body of 100 with missing=1000
            // promises 1100. The first call sends what exists; the server then asks for more at
            // offset 100 and reaches the hold below.
            if (offset < body->size())
                return sink.write(body->data() + offset, body->size() - offset);
            // All there is went out; the rest never comes, and the
            // connection stays open until the hold is over.
            Pause(ms);
            return false;
        },
        [this](bool) {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_holding;
        });
}

void CServiceSim::OnRegisterPage(const httplib::Request& req, httplib::Response& res)
{
    // Taken from the address, so it is escaped before it goes into the page; without the parameter
    // the name is simply empty. The page touches no shared state, needs no lock and does not move
    // the script.
    const std::string sn = req.get_param_value("sn");
    res.set_content("<html><body><h3>VX-417wifi registration</h3><p>Interface " + HtmlEscape(sn)
                        + " is registered to Demo Rider. Return to the utility and click OK.</p></body></html>",
                    "text/html; charset=utf-8");
}

// ------------------------------------------------------------ control channel

void CServiceSim::AddRequest(const TRecord& r, CControlAnswer& a) const
{
    a.Add("index", r.index);
    a.Add("at-ms", static_cast<unsigned long long>(r.atMs));
    a.Add("connection", r.connection);
    a.Add("method", r.method);
    a.Add("target", r.target);
    a.Add("version", r.version);
    a.Add("headers", static_cast<unsigned long long>(r.headers.size()));
    // Numbered from 1, so that the count given before tells a reader exactly which keys follow:
    // with "headers" 3 they are header.1 to header.3. The parts follow the same scheme.
    for (size_t i = 0; i < r.headers.size(); ++i)
        a.Add("header." + std::to_string(i + 1), r.headers[i].first + ": " + r.headers[i].second);
    a.Add("parts", static_cast<unsigned long long>(r.parts.size()));
    for (size_t i = 0; i < r.parts.size(); ++i)
        a.Add("part." + std::to_string(i + 1), r.parts[i]);
    a.Add("has-call", r.hasCall);
    a.Add("call-type", r.callType);
    a.Add("call-size", static_cast<unsigned long long>(r.call.size()));
    // The body is arbitrary bytes while an answer is one line of text, hence hexadecimal.
    a.Add("call", devsim::ToHex(reinterpret_cast<const uint8_t*>(r.call.data()), r.call.size()));
    a.Add("parsed", r.parsed);
    a.Add("type", r.type);
    a.Add("decoded", r.decoded);
    a.Add("results", r.results);
    a.Add("results-without-data", r.resultsWithoutData);
    a.Add("cookie", r.cookie);
    a.Add("conversation", r.conversation);
    a.Add("step", r.step);
    a.Add("fault", r.fault);
    a.Add("status", r.status);
    a.Add("answer", r.answer);
}

void CServiceSim::HandleFault(const CControlLine& request, CControlAnswer& answer)
{
    const auto& words = request.Words();
    if (words.empty()) {
        answer.Fail("fault: say which (error, status, garbage, slow, drop, file, hang, trickle, short, commands, page, clear)");
        return;
    }
    const std::string kind = words[0];
    if (kind == "clear") {
        m_fault = TFault();
        return;
    }
    // The new fault is put together in a local copy and armed only at the very end. A request with
    // a bad value therefore leaves the fault that was armed before it in place, counters included.
    TFault f;
    f.kind = kind;
    unsigned long long n = 0;
    // `count`, `after`, `data` and `size` are read for every kind, before the options of the
    // particular kind; a kind that has no use for one of them ignores it.
    if (request.Has("count")) {
        if (!devsim::ParseUnsigned(request.Get("count"), 1000000, n)) {
            answer.Fail("bad count");
            return;
        }
        f.count = static_cast<unsigned>(n);
    }
    if (request.Has("after")) {
        if (!devsim::ParseUnsigned(request.Get("after"), 1000000, n)) {
            answer.Fail("bad after");
            return;
        }
        f.after = static_cast<unsigned>(n);
    }
    if (request.Has("data")) {
        devsim::Bytes bytes;
        if (!devsim::FromHex(request.Get("data"), bytes)) {
            answer.Fail("bad data (hexadecimal)");
            return;
        }
        f.hasData = true;
        f.data.assign(bytes.begin(), bytes.end());
    }
    if (request.Has("size")) {
        if (!devsim::ParseUnsigned(request.Get("size"), KMaxFaultSize, n)) {
            answer.Fail("bad size (at most " + std::to_string(KMaxFaultSize) + ")");
            return;
        }
        f.size = static_cast<size_t>(n);
    }
    if (kind == "error") {
        f.text = request.Get("text", "The update service is not available (simulated)");
    } else if (kind == "status") {
        if (!devsim::ParseUnsigned(request.Get("code"), 599, n) || n < 100) {
            answer.Fail("status needs code=100..599");
            return;
        }
        f.code = static_cast<int>(n);
        f.location = request.Get("location");
    } else if (kind == "slow") {
        if (!devsim::ParseUnsigned(request.Get("ms", "1000"), 600000, n)) {
            answer.Fail("bad ms");
            return;
        }
        f.ms = static_cast<unsigned>(n);
    } else if (kind == "file") {
        f.hasName = request.Has("name");
        f.name = request.Get("name");
    } else if (kind == "hang" || kind == "trickle" || kind == "short") {
        // hang and short: how long the request or connection is held (10
        // minutes); trickle: the time between two bytes.
        if (!devsim::ParseUnsigned(request.Get("ms", kind == "trickle" ? "1000" : "600000"), 3600000, n)) {
            answer.Fail("bad ms");
            return;
        }
        f.ms = static_cast<unsigned>(n);
        // Checked for all three kinds but used only by `short`. Zero is refused because the body
        // would then be complete and nothing would be missing.
        if (!devsim::ParseUnsigned(request.Get("missing", "1000"), 1u << 30, n) || n == 0) {
            answer.Fail("bad missing (1 or more bytes)");
            return;
        }
        f.missing = static_cast<unsigned>(n);
    } else if (kind == "commands") {
        // Zero is allowed and gives an ECommands message without any command, two bytes long.
        if (!devsim::ParseUnsigned(request.Get("n"), 100000000, n)) {
            answer.Fail("commands needs n=0..100000000");
            return;
        }
        f.commands = n;
    } else if (kind == "page") {
        f.where = request.Get("where", "display");
        if (f.where != "display" && f.where != "update") {
            answer.Fail("page needs where=display or where=update");
            return;
        }
        f.hasHtml = request.Has("html");
        f.html = request.Get("html", "<p>A page of the simulated service.</p>");
    } else if (kind != "garbage" && kind != "drop") {
        answer.Fail("unknown fault " + kind);
        return;
    }
    m_fault = f;
}

void CServiceSim::HandleSet(const CControlLine& request, CControlAnswer& answer)
{
    auto& s = m_script.Settings();
    // Pairs take effect one by one, unlike in HandleFault: when one is refused, those handled
    // before it stay set.
    for (const auto& kv : request.Pairs()) {
        unsigned long long n = 0;
        // The number is parsed inside the condition, so a known name with a bad value matches no
        // branch and ends in the same "cannot set" answer as an unknown name.
        if (kv.first == "image-size" && devsim::ParseUnsigned(kv.second, 256u << 20, n)) {
            s.imageBodySize = n;
        } else if (kv.first == "pack-size" && devsim::ParseUnsigned(kv.second, 16u << 20, n)) {
            s.packBodySize = n;
        } else if (kv.first == "rounds" && kv.second == "endless") {
            s.endless = true;
        } else if (kv.first == "rounds" && devsim::ParseUnsigned(kv.second, 1000000u, n)) {
            // A number also switches endless mode off; otherwise an earlier rounds=endless would
            // still be in force.
            s.roundCount = static_cast<unsigned>(n);
            s.endless = false;
        } else if (kv.first == "round-commands" && devsim::ParseUnsigned(kv.second, 1000000u, n) && n > 0) {
            s.roundCommands = static_cast<unsigned>(n);
        } else if (kv.first == "round-command") {
            devsim::Bytes bytes;
            if (!devsim::FromHex(kv.second, bytes)) {
                answer.Fail("bad round-command (hexadecimal)");
                return;
            }
            s.roundCommand.assign(bytes.begin(), bytes.end());
        } else if (kv.first == "sleep-ms") {
            // Negative values are allowed, hence strtol instead of ParseUnsigned. The end pointer
            // catches trailing text such as "10x". Empty text needs its own test, because strtol
            // stops at the terminator at once and it would pass as 0.
            char* end = nullptr;
            const long v = std::strtol(kv.second.c_str(), &end, 10);
            if (kv.second.empty() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
                answer.Fail("bad sleep-ms");
                return;
            }
            s.sleepMs = static_cast<int>(v);
        } else if (kv.first == "register-url") {
            s.registerUrl = kv.second;
        } else if (kv.first == "cookie") {
            // A new cookie: sent with the next answer, expected from then on.
            m_cookies.clear();
            m_cookies.push_back(kv.second);
            m_cookieSent = false;
        } else if (kv.first == "cookie2") {
            // Adds to the list where `cookie` replaces it, so it belongs after `cookie`. Clearing
            // the sent flag makes the next successful answer carry the whole list again.
            m_cookies.push_back(kv.second);
            m_cookieSent = false;
        } else {
            answer.Fail("cannot set " + kv.first + "=" + kv.second);
            return;
        }
    }
}

std::string CServiceSim::Handle(const std::string& line)
{
    CControlLine request;
    CControlAnswer answer;
    std::string error;
    if (!request.Parse(line, error)) {
        answer.Fail(error);
        return answer.Line();
    }
    const std::string& verb = request.Verb();
    if (verb == "quit") {
        // Needs no lock, as it only ends the loop; the rest of the shutdown follows in Run once
        // the loop has returned.
        m_loop.Stop();
        return answer.Line();
    }
    // Held for the whole request, so that the figures in one answer belong together. HandleSet,
    // HandleFault, AddRequest and ExpectedCookie rely on it and must not lock again, since the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (verb == "status") {
        answer.Add("url", BaseUrl() + "/upgrades/rpwifi");
        answer.Add("address", m_options.address);
        answer.Add("port", m_port);
        answer.Add("host-name", m_options.hostName);
        answer.Add("cert", m_options.certFile);
        answer.Add("script", m_script.Name());
        answer.Add("conversation", CServiceScript::ConversationName(m_script.Current()));
        answer.Add("step", m_script.Step());
        answer.Add("cookie", ExpectedCookie());
        answer.Add("cookie-sent", m_cookieSent);
        answer.Add("fault", m_fault.kind);
        answer.Add("fault-count", m_fault.count);
        answer.Add("fault-after", m_fault.after);
        answer.Add("image-size", static_cast<unsigned long long>(m_script.Settings().imageBodySize));
        answer.Add("pack-size", static_cast<unsigned long long>(m_script.Settings().packBodySize));
        answer.Add("sleep-ms", m_script.Settings().sleepMs);
        if (m_script.Settings().endless)
            answer.Add("rounds", "endless");
        else
            answer.Add("rounds", m_script.Settings().roundCount);
        answer.Add("round-commands", m_script.Settings().roundCommands);
        answer.Add("round-command",
                   devsim::ToHex(reinterpret_cast<const uint8_t*>(m_script.Settings().roundCommand.data()),
                                 m_script.Settings().roundCommand.size()));
        answer.Add("register-url", m_script.Settings().registerUrl);
    } else if (verb == "script") {
        // The name may be given as a pair or as the first word, so "script name=check" and "script
        // check" mean the same; the pair wins if both are there.
        if (!m_script.Select(request.Get("name", request.Words().empty() ? "" : request.Words()[0]), error))
            answer.Fail(error);
        else
            answer.Add("script", m_script.Name());
    } else if (verb == "set") {
        HandleSet(request, answer);
    } else if (verb == "fault") {
        HandleFault(request, answer);
    } else if (verb == "counters") {
        answer.Add("requests", m_requests);
        answer.Add("refused", m_refused);
        answer.Add("handshakes", m_handshakes);
        answer.Add("tls-started", m_tlsStarted);
        answer.Add("resumed", m_resumed);
        answer.Add("open-connections", static_cast<unsigned long long>(m_open.size()));
        answer.Add("cookie-sets", m_cookieSets);
        answer.Add("cookie-returned", m_cookieReturned);
        answer.Add("cookie-missing", m_cookieMissing);
        answer.Add("cookie-wrong", m_cookieWrong);
        answer.Add("faults", m_faults);
        answer.Add("drops", m_drops);
        answer.Add("holding", m_holding);
        answer.Add("conversations-started", m_script.Started());
        answer.Add("conversations-ended", m_script.Ended());
        answer.Add("unexpected", m_script.Unexpected());
        answer.Add("files-sent", m_script.FilesSent());
    } else if (verb == "reset-counters") {
        // `holding` and `open-connections` are left alone because they describe what is going on
        // now, and zeroing them would upset the later count-downs. The records go together with
        // m_requests, so indexes start again at 1. The armed fault, the cookie and the script's
        // position stay as they are.
        m_requests = m_refused = m_handshakes = m_tlsStarted = m_resumed = 0;
        m_cookieSets = m_cookieReturned = m_cookieMissing = m_cookieWrong = m_faults = m_drops = 0;
        m_script.ResetCounters();
        m_records.clear();
    } else if (verb == "requests") {
        answer.Add("count", static_cast<unsigned long long>(m_records.size()));
        for (const auto& r : m_records) {
            // The index becomes a suffix of each key, as in "type.3" and "status.3", which lets
            // one flat answer hold all requests.
            const std::string n = "." + std::to_string(r.index);
            answer.Add("type" + n, r.type);
            answer.Add("status" + n, r.status);
            answer.Add("answer" + n, r.answer);
            answer.Add("connection" + n, r.connection);
            answer.Add("cookie" + n, r.cookie);
        }
    } else if (verb == "request") {
        // n=K, the K-th request since the last reset; n=-1 the latest.
        const std::string which = request.Get("n", "-1");
        // With 5 records n=2 gives position 1 and n=-1 position 4, the latest. n=0 and n=-6 both
        // come to -1 and are refused, as is text that is not a number, since strtol turns it into
        // 0.
        const long k = std::strtol(which.c_str(), nullptr, 10);
        const long size = static_cast<long>(m_records.size());
        const long at = k < 0 ? size + k : k - 1;
        if (at < 0 || at >= size)
            answer.Fail("no request " + which + " (" + std::to_string(size) + " recorded)");
        else
            AddRequest(m_records[static_cast<size_t>(at)], answer);
    } else if (verb == "file") {
        const std::string name = request.Get("name");
        std::vector<uint8_t> data;
        if (name == "image.bin")
            data = m_script.Image();
        else if (name == "pack.bin")
            data = m_script.Pack();
        else if (name == CServiceScript::NestedFileName())
            data = CServiceScript::NestedFile();
        else
            answer.Fail("no file " + name + " (image.bin, pack.bin, " + CServiceScript::NestedFileName() + ")");
        answer.Add("size", static_cast<unsigned long long>(data.size()));
        // Written as the interface simulator writes it, so the two compare.
        char crc[16];
        // "0x" and eight digits make ten characters, which fit the buffer with their terminator.
        std::snprintf(crc, sizeof crc, "0x%08X", static_cast<unsigned>(devsim::Crc32(data.data(), data.size())));
        answer.Add("crc32", crc);
        answer.Add("data", devsim::ToHex(data));
    } else {
        answer.Fail("unknown request: " + verb);
    }
    return answer.Line();
}

} // namespace servicesim
