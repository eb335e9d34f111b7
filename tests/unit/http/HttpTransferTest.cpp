// The helper's transfers against a loopback HTTPS server: headers both
// ways, progress, the reused handle, certificate checks and the proxy rule.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/mstream.h>

#include "plkutil/CCURLHelper.h"
#include "tests/support/TestConnectProxy.h"
#include "tests/support/TestHttpsServer.h"
#include "tests/unit/http/ProxyEnv.h"
#include "tests/unit/http/RecordingNotifier.h"
#include "tests/unit/ports/LogCapture.h"

using plkutil::CCURLHelper;
using vxtest::ScriptedAnswer;
using vxtest::TestCertificate;
using vxtest::TestHttpsServer;

namespace {

// libcurl counts its global initialisations, so each one needs its own cleanup. The unnamed
// namespace keeps this type apart from others of the same name in the test program.
struct CurlGlobal : ::testing::Environment {
    void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void TearDown() override { curl_global_cleanup(); }
};
// Registered during static initialisation so that it is in place before the tests start;
// GoogleTest owns the object.
const auto* const kCurlGlobal = ::testing::AddGlobalTestEnvironment(new CurlGlobal);

// The certificates and the folder of PEM files are shared by the whole suite and only read by the
// tests, while each test gets its own server. That server presents certificate A; B plays the
// stranger or the additional certificate.
class Transfers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ms_certA = new TestCertificate("vx-test-a");
        ms_certB = new TestCertificate("vx-test-b");
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vxhttpXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // Has to be set before the first writeFile, because path() reads it.
        ms_dir = new std::string(tmpl);
        writeFile("a.pem", ms_certA->pem());
        writeFile("b.pem", ms_certB->pem());
        // A comes second on purpose: a reader that stops after the first certificate would not
        // trust the test server.
        writeFile("ba.pem", ms_certB->pem() + ms_certA->pem());
        // This has the PEM frame around a body that does not parse as a certificate, whereas
        // empty.pem has no frame at all.
        writeFile("garbage.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
        writeFile("empty.pem", "");
    }
    static void TearDownTestSuite()
    {
        // The folder still holds the PEM files, so the removal has to be recursive, and it needs
        // ms_dir before that is deleted.
        wxFileName::Rmdir(*ms_dir, wxPATH_RMDIR_RECURSIVE);
        delete ms_dir;
        delete ms_certA;
        delete ms_certB;
    }
    static void writeFile(const std::string& name, const std::string& content)
    {
        // The stream is a temporary that closes at the end of the statement, so the content is on
        // disk before a helper opens the file.
        std::ofstream(path(name)) << content;
    }
    static std::string path(const std::string& name) { return *ms_dir + "/" + name; }

    // A new server for each test starts its request, connection and handshake counts at zero,
    // which lets tests compare against absolute numbers.
    void SetUp() override { m_server.reset(new TestHttpsServer(*ms_certA)); }

    // SetURL comes first because it also decides whether the proxy is used. Certificates, request
    // headers and the notifier have to be set by the caller beforehand.
    static CURLcode get(CCURLHelper& helper, const std::string& url)
    {
        helper.SetURL(url);
        return helper.Perform();
    }
    // A helper that trusts the test server's certificate.
    static std::unique_ptr<CCURLHelper> trusting()
    {
        std::unique_ptr<CCURLHelper> helper(new CCURLHelper);
        helper->SetExtraCertificateFile(path("a.pem"));
        return helper;
    }

    // Tests that want a proxy put a second ScopedProxyEnv on top of this one in their own body,
    // and it ends before this member does.
    vxtest::ScopedProxyEnv m_env;
    std::unique_ptr<TestHttpsServer> m_server;
    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite and not to be
    // replaced by a test.
    static TestCertificate* ms_certA;
    static TestCertificate* ms_certB;
    static std::string* ms_dir;
};
TestCertificate* Transfers::ms_certA = nullptr;
TestCertificate* Transfers::ms_certB = nullptr;
std::string* Transfers::ms_dir = nullptr;

TEST_F(Transfers, ServerCertificateMustBeTrusted)
{
    // The server always presents certificate A, so the outcome depends on the extra file and the
    // host name alone. The last row trusts the right certificate and still fails, because the name
    // in the URL does not match it.
    struct Case {
        const char* name;
        const char* extra; // file under the test folder, "" for none
        const char* host;
        CURLcode code;
    } cases[] = {
        {"system certificates only", "", "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
        {"extra certificate", "a.pem", "127.0.0.1", CURLE_OK},
        {"extra certificate, name", "a.pem", "localhost", CURLE_OK},
        {"second of two in the file", "ba.pem", "127.0.0.1", CURLE_OK},
        {"another certificate", "b.pem", "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
        {"wrong host name", "a.pem", "wrong-name.test", CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const auto& c : cases) {
        CCURLHelper helper;
        if (*c.extra)
            helper.SetExtraCertificateFile(path(c.extra));
        // The wrong name is made to reach the server through libcurl's own
        // resolver override, so no name service is involved.
        const std::string resolve = "wrong-name.test:" + std::to_string(m_server->port()) + ":127.0.0.1";
        // libcurl keeps a pointer to this list and does not copy it, so it has to stay alive
        // through the transfer.
        struct curl_slist* hosts = curl_slist_append(nullptr, resolve.c_str());
        curl_easy_setopt(helper.GetCURL(), CURLOPT_RESOLVE, hosts);
        // The rows share one server, so each compares with the count before its own transfer.
        const size_t before = m_server->requests().size();
        const CURLcode code = get(helper, m_server->url(c.host));
        EXPECT_EQ(code, c.code) << c.name;
        if (c.code == CURLE_OK) {
            EXPECT_EQ(helper.GetResponseCode(), 200) << c.name;
            EXPECT_EQ(m_server->requests().size(), before + 1) << c.name;
        } else {
            EXPECT_EQ(helper.GetErrorMsg(code), curl_easy_strerror(c.code)) << c.name;
            // The handshake fails before any HTTP is sent, so the server must not have seen a
            // request.
            EXPECT_EQ(m_server->requests().size(), before) << c.name;
        }
        // Takes the list out of the handle before it is freed; otherwise the handle would keep a
        // dangling pointer while the helper is still alive.
        curl_easy_setopt(helper.GetCURL(), CURLOPT_RESOLVE, static_cast<curl_slist*>(nullptr));
        curl_slist_free_all(hosts);
    }
}

TEST_F(Transfers, UnusableCertificateFileFailsClearly)
{
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"missing.pem", "No such file or directory"},
        {"garbage.pem", ""},
        {"empty.pem", "no certificate in it"},
    };
    for (const auto& c : cases) {
        // Declared ahead of the helper, so that its messages are captured from construction on,
        // and anew for each row so that an earlier message cannot satisfy the check.
        vxtest::LogCapture log;
        CCURLHelper helper;
        helper.SetExtraCertificateFile(path(c.file));
        const CURLcode code = get(helper, m_server->url());
        // The setter returns nothing; a bad file shows up only as the result of the transfer,
        // which fails instead of going on with the system's certificates alone.
        EXPECT_EQ(code, CURLE_SSL_CACERT_BADFILE) << c.file;
        const wxString text = helper.GetErrorMsg(code);
        EXPECT_TRUE(text.StartsWith("The trusted certificates in " + path(c.file) + " could not be read: "))
            << text;
        EXPECT_TRUE(text.Contains(c.reason)) << text;
        EXPECT_TRUE(log.HasPrefix(wxLOG_Error, "Cannot use the trusted certificates in " + path(c.file))) << c.file;
        EXPECT_TRUE(m_server->requests().empty()) << c.file;
    }
}

TEST_F(Transfers, SystemCertificatesStayTrustedBesideTheExtraOne)
{
    // Certificate A stands in for the system's store (the bundle libcurl
    // reads), B is the extra one: a server with either is accepted.
    TestHttpsServer serverB(*ms_certB);
    CCURLHelper helper;
    // This replaces libcurl's default bundle for this handle. libcurl copies string options, so
    // the temporary path may go away after the call.
    curl_easy_setopt(helper.GetCURL(), CURLOPT_CAINFO, path("a.pem").c_str());
    // The control step: without the extra file B is refused, so its acceptance below is due to
    // SetExtraCertificateFile.
    EXPECT_EQ(get(helper, serverB.url()), CURLE_PEER_FAILED_VERIFICATION);
    helper.SetExtraCertificateFile(path("b.pem"));
    // A must still be accepted after B was added, which shows that the extra file does not replace
    // the bundle.
    EXPECT_EQ(get(helper, m_server->url()), CURLE_OK);
    EXPECT_EQ(get(helper, serverB.url()), CURLE_OK);
    EXPECT_EQ(m_server->requests().size(), 1u);
    // One request, not two: the refused attempt above ended in the handshake.
    EXPECT_EQ(serverB.requests().size(), 1u);
}

TEST_F(Transfers, OneConnectionAndHandshakeForManyTransfers)
{
    // The connection can be kept because all four transfers use the same handle, host, port and
    // certificate settings; only the path changes.
    auto helper = trusting();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(get(*helper, m_server->url("127.0.0.1", "/r" + std::to_string(i))), CURLE_OK) << i;
    EXPECT_EQ(m_server->requests().size(), 4u);
    EXPECT_EQ(m_server->connections(), 1u);
    EXPECT_EQ(m_server->handshakes(), 1);
    // A second helper is a second handle, with a connection of its own.
    auto other = trusting();
    ASSERT_EQ(get(*other, m_server->url()), CURLE_OK);
    // The count includes the first helper's connection, so two means exactly one more.
    EXPECT_EQ(m_server->connections(), 2u);
    EXPECT_EQ(m_server->handshakes(), 2);
}

TEST_F(Transfers, ResponseHeadersOfTheLastTransferOnly)
{
    auto helper = trusting();
    ScriptedAnswer first;
    // The repeated name checks the joining. The second answer leaves out three of these four
    // lines, so anything left over from this transfer would show up there.
    first.headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"x-lower", "v"}, {"Content-Type", "text/plain"}};
    m_server->answer(first);
    ASSERT_EQ(get(*helper, m_server->url()), CURLE_OK);
    EXPECT_EQ(helper->GetHeader("Set-Cookie"), "a=1,b=2");
    EXPECT_EQ(helper->GetHeader("x-lower"), "v");
    EXPECT_EQ(helper->GetHeader("X-Lower"), "");
    EXPECT_EQ(helper->GetHeader("Content-Type"), "text/plain");
    EXPECT_EQ(helper->GetHeader("content-type"), "");

    ScriptedAnswer second;
    second.headers = {{"Content-Type", "application/octet-stream"}};
    m_server->answer(second);
    ASSERT_EQ(get(*helper, m_server->url()), CURLE_OK);
    // The table is emptied for each transfer; without that, the cookies of the first answer would
    // still be found here.
    EXPECT_EQ(helper->GetHeader("Set-Cookie"), "");
    EXPECT_EQ(helper->GetHeader("x-lower"), "");
    EXPECT_EQ(helper->GetHeader("Content-Type"), "application/octet-stream");
}

TEST_F(Transfers, RequestHeadersAsTheTableHoldsThem)
{
    auto helper = trusting();
    // Headers stay set from one transfer to the next, and setting a name again replaces its value.
    // The four requests therefore carry "one", then "two" with the cookie twice, then neither.
    helper->SetRequestHeader("X-Token", "one");
    ASSERT_EQ(get(*helper, m_server->url()), CURLE_OK);
    helper->SetRequestHeader("X-Token", "two");
    helper->SetRequestHeader("Cookie", "sid=42");
    ASSERT_EQ(get(*helper, m_server->url()), CURLE_OK);
    ASSERT_EQ(get(*helper, m_server->url()), CURLE_OK);
    // A transfer run on the handle directly sends none of them: the list
    // of the helper's last transfer is not left behind in the handle.
    ASSERT_EQ(curl_easy_perform(helper->GetCURL()), CURLE_OK);

    const auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), 4u);
    // The count is checked beside the value, because a header sent twice could still give the
    // right value.
    EXPECT_EQ(requests[0].count("X-Token"), 1u);
    EXPECT_EQ(requests[0].value("X-Token"), "one");
    EXPECT_EQ(requests[0].count("Cookie"), 0u);
    for (int i : {1, 2}) {
        EXPECT_EQ(requests[i].count("X-Token"), 1u) << i;
        EXPECT_EQ(requests[i].value("X-Token"), "two") << i;
        EXPECT_EQ(requests[i].value("Cookie"), "sid=42") << i;
    }
    EXPECT_EQ(requests[3].count("X-Token"), 0u);
    EXPECT_EQ(requests[3].count("Cookie"), 0u);
}

TEST_F(Transfers, ProgressFromAnAnnouncedKilobyte)
{
    auto helper = trusting();
    vxtest::RecordingNotifier notifier;
    helper->SetProgressNotifier(&notifier);
    // One helper runs all the rows, so the empty body after the 1024 one also checks that an
    // earlier announced length is not carried over.
    struct Case {
        size_t length;
        bool reported;
    } cases[] = {{1023, false}, {1024, true}, {0, false}, {70000, true}};
    for (const auto& c : cases) {
        ScriptedAnswer answer;
        answer.body.assign(c.length, 'x');
        m_server->answer(answer);
        notifier.calls.clear();
        ASSERT_EQ(get(*helper, m_server->url()), CURLE_OK) << c.length;
        if (!c.reported) {
            EXPECT_TRUE(notifier.calls.empty()) << c.length;
            continue;
        }
        // How the body is cut into chunks is up to libcurl and the network, so only the fixed
        // points are checked: the maximum first, then the final message and the final position.
        // Those three are also the fewest calls possible.
        ASSERT_GE(notifier.calls.size(), 3u) << c.length;
        EXPECT_EQ(notifier.calls.front(), "max " + std::to_string(c.length));
        EXPECT_EQ(notifier.calls.back(), "pos " + std::to_string(c.length));
        // Whole kilobytes, rounded down: 70000 / 1024 gives 68 on both sides of the last message.
        const std::string kb = std::to_string(c.length / 1024);
        EXPECT_EQ(notifier.calls[notifier.calls.size() - 2], "msg Downloaded " + kb + "kB of " + kb + "kB...");
    }
}

// A stream that refuses every byte.
class FullStream : public wxOutputStream {
protected:
    // Reports the failure both ways, through the stream's error state and through a count of zero
    // bytes.
    size_t OnSysWrite(const void*, size_t) override
    {
        m_lasterror = wxSTREAM_WRITE_ERROR;
        return 0;
    }
};

TEST_F(Transfers, DownloadIntoAStream)
{
    auto helper = trusting();
    ScriptedAnswer answer;
    // Since 7 is odd, the low byte of i * 7 runs through all 256 values before it repeats, so the
    // body holds zero bytes, line ends and bytes above 127. Any text conversion on the way would
    // change it.
    for (int i = 0; i < 5000; ++i)
        answer.body += static_cast<char>(i * 7);
    m_server->answer(answer);
    wxMemoryOutputStream out;
    helper->SetURL(m_server->url());
    ASSERT_EQ(helper->Download(out), CURLE_OK);
    // Checked before the copy, because CopyTo is limited to the buffer's size and would hide extra
    // bytes at the end.
    ASSERT_EQ(out.GetLength(), static_cast<wxFileOffset>(answer.body.size()));
    std::string got(answer.body.size(), '\0');
    out.CopyTo(&got[0], got.size());
    EXPECT_EQ(got, answer.body);

    FullStream full;
    // The URL set for the first download still stands, so this is the same answer and only the
    // stream makes it fail.
    EXPECT_EQ(helper->Download(full), CURLE_WRITE_ERROR);
    // The stream belongs to that one download only.
    EXPECT_EQ(helper->Perform(), CURLE_OK);
}

TEST_F(Transfers, AnswerPastTheCapFailsAndKeepsNoMore)
{
    // The real transfer, in libcurl's chunks: an answer of exactly the cap
    // arrives whole; one byte more fails with the cap's text and never
    // leaves more than the cap in the stream.
    auto helper = trusting();
    // Set once for all rows: the cap lasts across transfers while the byte count starts again with
    // each. Otherwise the second row would begin with the cap already used up by the first.
    helper->SetMaxBodySize(1u << 20);
    helper->SetURL(m_server->url());
    struct Case {
        size_t size;
        CURLcode result;
    } cases[] = {
        {1u << 20, CURLE_OK},
        {(1u << 20) + 1, CURLE_WRITE_ERROR},
        {8u << 20, CURLE_WRITE_ERROR},
    };
    for (const Case& c : cases) {
        ScriptedAnswer answer;
        answer.body.assign(c.size, 'z');
        m_server->answer(answer);
        wxMemoryOutputStream out;
        EXPECT_EQ(helper->Download(out), c.result) << c.size;
        // A failed download may leave part of the answer in the stream, but not more than the cap,
        // even when the server has 8 MiB to send.
        EXPECT_LE(out.GetLength(), static_cast<wxFileOffset>(1u << 20)) << c.size;
        if (c.result == CURLE_OK)
            EXPECT_EQ(out.GetLength(), static_cast<wxFileOffset>(c.size));
        else
            EXPECT_EQ(helper->GetErrorMsg(c.result), "The server's answer is larger than 1 MiB") << c.size;
    }
}

// Everything logged, as one text.
class WholeLog : public wxLog {
public:
    // SetActiveTarget returns the target it replaces, which is kept for the destructor. Without
    // putting it back, wxLog would go on using an object that no longer exists.
    WholeLog() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~WholeLog() override { wxLog::SetActiveTarget(m_previous); }
    wxString text;

protected:
    // The level is ignored, so that a secret in a debug message counts just as much as one in an
    // error.
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override { text += msg + "\n"; }

private:
    wxLog* m_previous;
};

TEST_F(Transfers, SecretsStayOutOfTheLog)
{
    // Active before the helper is made, so that nothing it logs while being set up is missed.
    WholeLog log;
    auto helper = trusting();
    // There is a different marker for each way a secret could get into the log: the request
    // header, the answer's header and the body.
    helper->SetRequestHeader("Cookie", "sid=SECRET-REQUEST");
    ScriptedAnswer answer;
    answer.headers = {{"Set-Cookie", "sid=SECRET-ANSWER"}};
    answer.body = "SECRET-BODY";
    m_server->answer(answer);
    ASSERT_EQ(get(*helper, m_server->url()), CURLE_OK);
    // A new connection, so that the unusable file is read and reported.
    TestHttpsServer other(*ms_certA);
    helper->SetExtraCertificateFile(path("missing.pem"));
    EXPECT_EQ(get(*helper, other.url()), CURLE_SSL_CACERT_BADFILE);
    // Proves that the helper's messages do arrive in this log; with an empty log the checks below
    // would pass without meaning anything.
    ASSERT_TRUE(log.text.Contains("Cannot use the trusted certificates")) << log.text;
    for (const char* secret : {"SECRET-REQUEST", "SECRET-ANSWER", "SECRET-BODY"})
        EXPECT_FALSE(log.text.Contains(secret)) << secret;
}

// A loopback port with nothing listening.
int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which makes bind pick a free one; getsockname then reads it back. The
    // socket never listens and is closed again, so a connection to that port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The kernel fills in the port in network byte order.
    return ntohs(addr.sin_port);
}

TEST_F(Transfers, ProxyRule)
{
    vxtest::TestConnectProxy proxy;
    vxtest::ScopedProxyEnv env(vxtest::ProxyVars{{"https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}});
    // The target in the form CONNECT names it, host and port, for comparison with what the proxy
    // recorded.
    const std::string direct = "127.0.0.1:" + std::to_string(m_server->port());
    // The match is on the whole URL and not only on the host: "localhost" or "192.168." in the
    // path is enough to go direct, while "192.169." is not.
    struct Case {
        std::string url;
        bool viaProxy;
    } cases[] = {
        {m_server->url(), true},
        {m_server->url("localhost"), false},
        {m_server->url("127.0.0.1", "/192.168.1.1/call"), false},
        {m_server->url("127.0.0.1", "/localhost"), false},
        {m_server->url("127.0.0.1", "/192.169.1.1"), true},
    };
    for (const auto& c : cases) {
        // A new helper for each row, since a reused one could send the request through a tunnel
        // that is still open, and the proxy would then see no new CONNECT.
        auto helper = trusting();
        const size_t before = proxy.targets().size();
        ASSERT_EQ(get(*helper, c.url), CURLE_OK) << c.url;
        const auto targets = proxy.targets();
        EXPECT_EQ(targets.size(), before + (c.viaProxy ? 1 : 0)) << c.url;
        // The size is checked again because EXPECT_EQ does not stop the test, and back() on an
        // empty list is undefined.
        if (c.viaProxy && targets.size() > before) {
            EXPECT_EQ(targets.back(), direct);
        }
        EXPECT_EQ(m_server->requests().back().path, c.url.substr(c.url.find('/', 8))) << c.url;
    }
}

// The proxy's reply to CONNECT is not the service's answer: its headers stay
// out of the table, the service's own arrive as they were sent.
TEST_F(Transfers, ProxyHeadersStayOutOfTheTable)
{
    // The proxy uses the same two names as the service, so a leak would hit exactly the entries
    // that are looked up below.
    vxtest::TestConnectProxy proxy("Set-Cookie: planted=by-the-proxy\r\nfn: ../proxy.bin\r\n");
    vxtest::ScopedProxyEnv env(vxtest::ProxyVars{{"https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}});
    // In the first row the service sends neither header, so a leaked one would appear by itself.
    // In the second, a leak would be joined in front of the service's value, as in
    // "planted=by-the-proxy,sid=7".
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        const char* cookie;
        const char* fn;
    } cases[] = {
        {{}, "", ""},
        {{{"Set-Cookie", "sid=7"}, {"fn", "a.bin"}}, "sid=7", "a.bin"},
    };
    for (const auto& c : cases) {
        auto helper = trusting();
        ScriptedAnswer a;
        a.headers = c.headers;
        m_server->answer(a);
        const size_t before = proxy.targets().size();
        ASSERT_EQ(get(*helper, m_server->url()), CURLE_OK);
        // If the transfer had gone direct, the header checks would pass without testing anything.
        ASSERT_EQ(proxy.targets().size(), before + 1) << "not through the proxy";
        EXPECT_EQ(helper->GetHeader("Set-Cookie"), c.cookie);
        EXPECT_EQ(helper->GetHeader("fn"), c.fn);
        EXPECT_EQ(helper->GetResponseCode(), 200);
    }
}

TEST_F(Transfers, SecondURLSwitchesTheProxyOff)
{
    vxtest::TestConnectProxy proxy;
    // The address has no scheme here, unlike in the tests above; libcurl takes such a proxy as an
    // HTTP one.
    vxtest::ScopedProxyEnv env(vxtest::ProxyVars{{"https_proxy", "127.0.0.1:" + std::to_string(proxy.port())}});
    auto helper = trusting();
    ASSERT_EQ(get(*helper, m_server->url()), CURLE_OK);
    EXPECT_EQ(proxy.targets().size(), 1u);
    // No transfer failed here; the text for this code is asked for only to see which state the
    // last SetURL left behind.
    EXPECT_EQ(helper->GetErrorMsg(CURLE_COULDNT_CONNECT), "Connection to server or proxy server failed");
    ASSERT_EQ(get(*helper, m_server->url("localhost")), CURLE_OK);
    // Still one, so the transfer to localhost did not go through the proxy.
    EXPECT_EQ(proxy.targets().size(), 1u);
    EXPECT_EQ(helper->GetErrorMsg(CURLE_COULDNT_CONNECT), "Connection to server failed");
    // Back on the proxy: the tunnel of the first transfer is still open and
    // carries this one too, so the server sees its address again.
    ASSERT_EQ(get(*helper, m_server->url()), CURLE_OK);
    EXPECT_EQ(helper->GetErrorMsg(CURLE_COULDNT_CONNECT), "Connection to server or proxy server failed");
    // The reused tunnel needs no second CONNECT, so the count stays at one although the proxy is
    // in use again.
    EXPECT_EQ(proxy.targets().size(), 1u);
    const auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), 3u);
    // The port tells the connections apart as the server sees them: the direct one has its own,
    // while the first and third requests share the tunnel's.
    EXPECT_NE(requests[1].remotePort, requests[0].remotePort);
    EXPECT_EQ(requests[2].remotePort, requests[0].remotePort);
}

TEST_F(Transfers, ConnectionFailureTexts)
{
    const int nobody = closedPort();
    // The proxy variable points to the dead port, so in the first row the proxy is what cannot be
    // reached, although the server itself is running.
    vxtest::ScopedProxyEnv env(vxtest::ProxyVars{{"https_proxy", "127.0.0.1:" + std::to_string(nobody)}});
    // The other two rows avoid the proxy through "192.168." in the path and "localhost" as host,
    // and meet the dead port directly. All three give the same code; only the text tells the cases
    // apart.
    struct Case {
        std::string url;
        const char* text;
    } cases[] = {
        {m_server->url(), "Connection to server or proxy server failed"},
        {"https://127.0.0.1:" + std::to_string(nobody) + "/192.168.0.1", "Connection to server failed"},
        {"https://localhost:" + std::to_string(nobody) + "/", "Connection to server failed"},
    };
    for (const auto& c : cases) {
        auto helper = trusting();
        const CURLcode code = get(*helper, c.url);
        EXPECT_EQ(code, CURLE_COULDNT_CONNECT) << c.url;
        EXPECT_EQ(helper->GetErrorMsg(code), c.text) << c.url;
    }
    // Also shows that a proxy that cannot be reached does not make the helper fall back to a
    // direct connection.
    EXPECT_TRUE(m_server->requests().empty());
}

// A listener whose accept queue is full and never drained: further
// connection attempts get no answer at all.
class SilentListener {
public:
    // Port zero lets the kernel choose; getsockname puts the real port into addr, and the filling
    // loop below connects to that same address.
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 0);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Fill the queue: connect until an attempt stays unanswered.
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, so that connect returns at once and poll limits the wait to one
            // second. A poll result of 0 means that the attempt got no answer and the queue is
            // full, which ends the loop.
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            // Recorded before the poll, so that the unanswered last attempt is closed by the
            // destructor as well.
            m_fillers.push_back(c);
            pollfd p{c, POLLOUT, 0};
            if (::poll(&p, 1, 1000) == 0)
                break;
        }
    }
    ~SilentListener()
    {
        for (int c : m_fillers)
            ::close(c);
        ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

TEST_F(Transfers, ConnectTimeOutSetBeforeFirstUse)
{
    SilentListener silent;
    CCURLHelper helper;
    // Given in seconds, and set before any URL or transfer, so the value has to be kept until the
    // first connection is made.
    helper.SetTimeOut(1);
    // A steady clock, so that a change of the system time during the wait cannot distort the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    const CURLcode code = get(helper, "https://127.0.0.1:" + std::to_string(silent.port()) + "/");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(helper.GetErrorMsg(code), "Connection to server timed out");
    // The lower limit shows that the helper really waited and was not refused at once; it is a
    // little under the one second set, to leave room for timer rounding.
    EXPECT_GE(seconds, 0.9);
    // Well under the 15 s a helper has by default.
    EXPECT_LT(seconds, 10.0);
}

} // namespace
