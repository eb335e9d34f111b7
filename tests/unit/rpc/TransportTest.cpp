// The transport against a loopback HTTPS server: what goes out (the form,
// its headers, the cookie), how each kind of answer is taken (status,
// message, file), and one handle per job object.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include <wx/filename.h>

#include "tests/support/TestHttpsServer.h"
#include "tests/unit/rpc/RpcTestSupport.h"

namespace rpctest {
namespace {

using vxtest::RecordedRequest;
using vxtest::ScriptedAnswer;
using vxtest::TestCertificate;
using vxtest::TestHttpsServer;

// Tests put an answer on the server, run an exchange through Exec, which turns a thrown
// IOException into its text, and compare that text, the parsed response, the stream's bytes and
// the request the server recorded. An answer stays in force for later requests until the next one
// is set. The certificate and its directory are made once for the suite; the server and the
// progress handler are new for each test. The cookie is static and outlives both, so SetUp clears
// it before a job runs. libcurl is initialised before the first test and released after the last.
struct CurlGlobal : ::testing::Environment {
    void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void TearDown() override { curl_global_cleanup(); }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment and deletes it, so nothing here may.
const auto* const kCurlGlobal = ::testing::AddGlobalTestEnvironment(new CurlGlobal);

// A job that talks to the test server the way every server job talks to the
// service.
class HttpJob : public norvcode::CRPCFuture {
public:
    HttpJob(const std::string& url, const std::string& certificates) : m_url(url), m_certificates(certificates) {}
    std::string server() override { return m_url; }
    std::string userAgent() override { return "VX-417wifi Config Utility/2203.1 (test)"; }
    std::string appVersion() override { return "2203.1"; }
    std::string appLanguage() override { return "en_GB"; }
    // The path of a PEM file. With an empty path the tests expect the server's certificate to be
    // refused, and with a missing file an error that names the path.
    wxString trustedCertificates() override { return wxString::FromUTF8(m_certificates); }
    bool Exec() override { return true; }

    // Opens the base class's m_fileName to the tests. A job used for several exchanges must show
    // an empty name again after a message answer, not the name of the last file.
    const std::string& FileName() const { return m_fileName; }

    std::string m_url;
    std::string m_certificates;
};

// The type is the one required field of pbRequest, so a request made here can be serialized
// without anything else set.
pbRequest Request(pbRequest::RequestType type)
{
    pbRequest r;
    r.set_type(type);
    return r;
}

// The content type is not application/octet-stream, so the transport parses the body instead of
// taking it as a file. The status is free, which lets a test pair a good body with an error
// status.
ScriptedAnswer MessageAnswer(const pbResponse& r, int status = 200)
{
    ScriptedAnswer a;
    a.status = status;
    a.headers = {{"Content-Type", "application/x-protobuf"}};
    a.body = Serialized(r);
    return a;
}

class Transport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ms_cert = new TestCertificate("vx-rpc-test");
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vxrpcXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        ms_dir = new std::string(tmpl);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a job reads it.
        std::ofstream(*ms_dir + "/service.pem") << ms_cert->pem();
    }
    static void TearDownTestSuite()
    {
        wxFileName::Rmdir(*ms_dir, wxPATH_RMDIR_RECURSIVE);
        delete ms_dir;
        delete ms_cert;
    }

    void SetUp() override
    {
        // Without this, a cookie left by an earlier test would go out with the first request, and
        // the checks for no Cookie header would depend on test order.
        norvcode::CRPC::m_cookie.clear();
        m_server.reset(new TestHttpsServer(*ms_cert));
    }

    // Each call gives a job with its own connection. The job is handed the address of a fixture
    // member, so it must not outlive the test.
    std::unique_ptr<HttpJob> Job()
    {
        std::unique_ptr<HttpJob> job(
            new HttpJob(m_server->url("127.0.0.1", "/upgrades/rpwifi"), *ms_dir + "/service.pem"));
        job->SetProgressHandler(&m_progress);
        return job;
    }

    // One exchange; the text it threw, empty when none.
    static std::string Exec(HttpJob& job, pbRequest request, pbResponse& response, wxMemoryOutputStream& out)
    {
        // Only IOException becomes text; another exception type escapes and fails the test. The
        // response and the stream belong to the caller, so they can still be examined afterwards.
        try {
            job.ExecRPC(request, response, out, true);
        } catch (const plkutil::IOException& e) {
            return e.getMessage();
        }
        return "";
    }
    static std::string Exec(HttpJob& job, pbRequest request = Request(pbRequest::EUpdate))
    {
        pbResponse response;
        wxMemoryOutputStream out;
        return Exec(job, request, response, out);
    }

    RecordedRequest Last() const
    {
        // A copy of the list, so the last element is taken from a vector that cannot change
        // meanwhile. With no request recorded an empty record is returned, because back() on an
        // empty vector is undefined.
        const auto requests = m_server->requests();
        return requests.empty() ? RecordedRequest() : requests.back();
    }

    std::unique_ptr<TestHttpsServer> m_server;
    RecordingHandler m_progress;
    static TestCertificate* ms_cert;
    static std::string* ms_dir;
};
TestCertificate* Transport::ms_cert = nullptr;
std::string* Transport::ms_dir = nullptr;

// A small request and one large enough that libcurl would otherwise ask for
// "100-continue" first.
TEST_F(Transport, RequestIsOneBinaryFormPartCallWithoutExpect)
{
    for (size_t size : {size_t(0), size_t(1500000)}) {
        SCOPED_TRACE(size);
        auto job = Job();
        pbRequest request = Request(pbRequest::EResponses);
        // With size 0 the results stay unset and the request is its type alone: field 1 with
        // EResponses = 1, the two bytes 08 01. The other size is above 1 MiB (1048576 bytes).
        if (size)
            request.mutable_results()->add_ifresponse()->set_data(std::string(size, '\x1A'));
        m_server->answer(MessageAnswer(Answer(pbResponse::EAck)));

        EXPECT_EQ("", Exec(*job, request));

        const RecordedRequest r = Last();
        EXPECT_EQ("POST", r.method);
        EXPECT_EQ("/upgrades/rpwifi", r.path);
        // rfind with position 0 can match only at the start, so this is a prefix test; the
        // boundary after it differs from request to request.
        EXPECT_EQ(0u, r.value("Content-Type").rfind("multipart/form-data; boundary=", 0)) << r.value("Content-Type");
        ASSERT_EQ(1u, r.files.size());
        // Asserted, not expected, because the next line dereferences the result of find.
        ASSERT_EQ(1u, r.files.count("call"));
        const httplib::MultipartFormData& part = r.files.find("call")->second;
        EXPECT_EQ(Serialized(request), part.content);
        EXPECT_EQ("application/octet-stream", part.content_type);
        EXPECT_EQ("", part.filename);
        EXPECT_EQ("", r.value("Expect")) << "libcurl asked for 100-continue";
        EXPECT_EQ("VX-417wifi Config Utility/2203.1 (test)", r.value("User-Agent"));
        EXPECT_EQ(0u, r.count("Cookie"));
    }
}

TEST_F(Transport, StatusOtherThan200Or201IsAServerError)
{
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* failure;
    } cases[] = {
        {200, {}, ""},
        {201, {}, ""},
        {204, {}, "Failed to connect to server: server error (204)"},
        {302, {{"Location", "/upgrades/elsewhere"}}, "Failed to connect to server: server error (302)"},
        {500, {}, "Failed to connect to server: server error (500)"},
    };
    // One job serves all the cases, so an exchange that failed on its status must leave it usable
    // for the next.
    auto job = Job();
    pbResponse message = Answer(pbResponse::EUpdateResponse);
    message.mutable_updateresponse()->set_updatehtml("<p>up to date</p>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The body would parse in the error cases too, apart from 204, so the status alone has to
        // cause the failure.
        ScriptedAnswer a = MessageAnswer(message, c.status);
        // HTTP allows no body with 204.
        if (c.status == 204)
            a.body.clear();
        for (const auto& h : c.headers)
            a.headers.push_back(h);
        m_server->answer(a);
        const size_t before = m_server->requests().size();
        pbResponse response;
        wxMemoryOutputStream out;
        EXPECT_EQ(c.failure, Exec(*job, Request(pbRequest::EUpdate), response, out));
        // Exactly one more request than before: following the 302 to its Location would make it
        // two.
        EXPECT_EQ(before + 1, m_server->requests().size()) << "a redirect was followed";
        if (!*c.failure) {
            EXPECT_EQ("<p>up to date</p>", response.updateresponse().updatehtml());
        }
    }
}

TEST_F(Transport, AnswersThatAreNoUsableMessage)
{
    pbResponse error = Answer(pbResponse::EError);
    error.set_error("Ger\xC3\xA4t gesperrt");
    // Serialized checks for required fields, so the body is made with SerializePartialAsString,
    // which skips that check. The empty body is related: zero bytes are a valid encoding with no
    // field set, and it is refused only because the type is required.
    pbResponse untyped;
    untyped.set_displayhtml("no type");
    struct Case {
        const char* name;
        std::string body;
        const char* failure;
    } cases[] = {
        {"not protobuf", "<html>Bad gateway</html>", "Failed to parse server response"},
        {"empty", "", "Failed to parse server response"},
        {"without its type", untyped.SerializePartialAsString(), "Failed to parse server response"},
        {"service error", Serialized(error), "Ger\xC3\xA4t gesperrt"},
    };
    auto job = Job();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnswer a;
        a.headers = {{"Content-Type", "application/x-protobuf"}};
        a.body = c.body;
        m_server->answer(a);
        EXPECT_EQ(c.failure, Exec(*job));
    }
}

TEST_F(Transport, RequestWithoutItsTypeIsNotSent)
{
    auto job = Job();
    pbRequest untyped;
    job->SetAppInfo(untyped);
    EXPECT_EQ("Failed to serialize request", Exec(*job, untyped));
    // The failure comes before the transfer starts, which is why no answer is set up in this test.
    EXPECT_EQ(0u, m_server->requests().size());
}

TEST_F(Transport, FileAnswerIsKnownByItsContentTypeAndName)
{
    const std::string bytes(100000, '\x5A');
    pbResponse message = Answer(pbResponse::EAck);
    message.set_displayhtml("a message");
    // The content type must equal application/octet-stream exactly and its header name must match
    // in case. With "; q=1" added, or with "content-type", the body is parsed as a message and fn
    // is ignored. The file cases come first, so the later ones also show that the previous name is
    // dropped.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        bool file;
        std::string fileName; // its bytes
    } cases[] = {
        {"named", {{"Content-Type", "application/octet-stream"}, {"fn", "a/b/c.bin"}}, true, "a/b/c.bin"},
        {"UTF-8 name", {{"Content-Type", "application/octet-stream"}, {"fn", "d\xC3\xBC.bin"}}, true, "d\xC3\xBC.bin"},
        // Not UTF-8: header bytes are Latin-1, and the name keeps them.
        {"Latin-1 name", {{"Content-Type", "application/octet-stream"}, {"fn", "caf\xE9.bin"}}, true, "caf\xE9.bin"},
        {"bytes past ASCII", {{"Content-Type", "application/octet-stream"}, {"fn", "\xFF\x80\xC3.bin"}}, true,
         "\xFF\x80\xC3.bin"},
        {"type with a parameter", {{"Content-Type", "application/octet-stream; q=1"}, {"fn", "x.bin"}}, false, ""},
        {"another type", {{"Content-Type", "application/x-protobuf"}, {"fn", "x.bin"}}, false, ""},
        {"name in lower case", {{"content-type", "application/octet-stream"}, {"fn", "x.bin"}}, false, ""},
    };
    auto job = Job();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnswer a;
        a.headers = c.headers;
        a.body = c.file ? bytes : Serialized(message);
        m_server->answer(a);
        // Posts from the case before would otherwise be first in the list, and posts()[0] has to
        // be this download's start.
        m_progress.posts().clear();
        pbResponse response;
        // Marks that show whether the response was touched. A file must leave both as they are;
        // parsing a message clears the object first, so the sleep time disappears.
        response.set_type(pbResponse::ECommands);
        response.set_sleeptime(7);
        wxMemoryOutputStream out;

        EXPECT_EQ("", Exec(*job, Request(pbRequest::EFWUpdate), response, out));

        EXPECT_EQ(c.fileName, job->FileName());
        // The stream holds the raw body for messages as well as files. The length is asserted
        // first because the string below reads that many bytes from the buffer.
        ASSERT_EQ(a.body.size(), out.GetLength());
        const char* start = static_cast<const char*>(out.GetOutputStreamBuffer()->GetBufferStart());
        EXPECT_EQ(a.body, std::string(start, out.GetLength()));
        if (c.file) {
            EXPECT_EQ(pbResponse::ECommands, response.type()) << "a file was parsed";
            EXPECT_EQ(7, response.sleeptime());
            // The download's start is reported at once.
            ASSERT_FALSE(m_progress.posts().empty());
            EXPECT_EQ(100000, m_progress.posts()[0].max);
            EXPECT_EQ(0, m_progress.posts()[0].pos);
        } else {
            EXPECT_EQ("a message", response.displayhtml());
            EXPECT_FALSE(response.has_sleeptime());
        }
    }
}

// A file is known by its name: without one the answer cannot be used, and
// the exchange fails rather than read as the end of the conversation.
TEST_F(Transport, FileAnswerWithoutANameFails)
{
    // No fn, an empty fn and one of blanks count as the same, since whitespace around a header
    // value is not part of it.
    const std::vector<std::vector<std::pair<std::string, std::string>>> answers = {
        {{"Content-Type", "application/octet-stream"}},
        {{"Content-Type", "application/octet-stream"}, {"fn", ""}},
        {{"Content-Type", "application/octet-stream"}, {"fn", "   "}},
    };
    auto job = Job();
    for (const auto& headers : answers) {
        ScriptedAnswer a;
        a.headers = headers;
        a.body = std::string(10, 'x');
        m_server->answer(a);
        pbResponse response;
        wxMemoryOutputStream out;
        EXPECT_EQ("The service sent a file without a name", Exec(*job, Request(pbRequest::EFWUpdate), response, out));
    }
}

// The cookie lives for the process: later exchanges and later job objects
// send it back as it came, until a usable answer brings another.
TEST_F(Transport, CookieIsKeptAndSentBackVerbatim)
{
    ScriptedAnswer a = MessageAnswer(Answer(pbResponse::EAck));
    // The steps build on each other: a cookie received in one is seen in the next request. Step 3
    // answers with x=1 and y=2, so step 4 sends "x=1,y=2". Step 4 answers 500 with z=9, which is
    // not stored, so step 5 sends "x=1,y=2" again, from a new job.
    struct Step {
        const char* name;
        bool newJob;
        int status;
        std::vector<std::string> setCookies;
        const char* sent; // Cookie header of this request; nullptr for none
    } steps[] = {
        {"first request", true, 200, {"sid=A1; Path=/upgrades; Secure; HttpOnly"}, nullptr},
        {"same job", false, 200, {}, "sid=A1; Path=/upgrades; Secure; HttpOnly"},
        {"next job", true, 201, {"x=1", "y=2"}, "sid=A1; Path=/upgrades; Secure; HttpOnly"},
        {"joined repeats", false, 500, {"z=9"}, "x=1,y=2"},
        {"not from an error answer", true, 200, {}, "x=1,y=2"},
        {"still kept", false, 200, {}, "x=1,y=2"},
    };
    std::unique_ptr<HttpJob> job;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.newJob)
            job = Job();
        a.status = s.status;
        a.headers = {{"Content-Type", "application/x-protobuf"}};
        for (const std::string& c : s.setCookies)
            a.headers.push_back({"Set-Cookie", c});
        m_server->answer(a);
        // The result is ignored because the step with status 500 fails by design; only the
        // recorded request matters.
        Exec(*job);
        const RecordedRequest r = Last();
        if (s.sent) {
            EXPECT_EQ(1u, r.count("Cookie"));
            EXPECT_EQ(s.sent, r.value("Cookie"));
        } else {
            EXPECT_EQ(0u, r.count("Cookie"));
        }
    }
}

// Bytes past ASCII in a cookie go back as they came; a control character
// (it could end the request's header line) keeps the cookie out, and the one
// held before stays.
TEST_F(Transport, CookieBytesAndControlCharacters)
{
    // The order of rows matters: the four with a control character expect the cookie of the UTF-8
    // row, and the last shows that a refused cookie does not block a later one.
    struct Step {
        const char* name;
        std::string setCookie;
        std::string sent; // Cookie header of the next request
    } steps[] = {
        {"Latin-1 byte", "sid=caf\xE9", "sid=caf\xE9"},
        {"UTF-8 bytes", "sid=gr\xC3\xBC\xC3\x9F", "sid=gr\xC3\xBC\xC3\x9F"},
        {"bare CR", "a=1\rX-Injected: yes", "sid=gr\xC3\xBC\xC3\x9F"},
        {"tab inside", "a=1\tb=2", "sid=gr\xC3\xBC\xC3\x9F"},
        {"C0", "a=\x01", "sid=gr\xC3\xBC\xC3\x9F"},
        {"DEL", "a=\x7F", "sid=gr\xC3\xBC\xC3\x9F"},
        {"usable again", "b=2", "b=2"},
    };
    auto job = Job();
    ScriptedAnswer a = MessageAnswer(Answer(pbResponse::EAck));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        a.headers = {{"Content-Type", "application/x-protobuf"}, {"Set-Cookie", s.setCookie}};
        m_server->answer(a);
        EXPECT_EQ("", Exec(*job));
        // The second exchange brings no cookie of its own, so its request shows what the first one
        // left behind. The first must succeed even when its cookie is refused.
        a.headers = {{"Content-Type", "application/x-protobuf"}};
        m_server->answer(a);
        EXPECT_EQ("", Exec(*job));
        const RecordedRequest r = Last();
        EXPECT_EQ(1u, r.count("Cookie"));
        EXPECT_EQ(s.sent, r.value("Cookie"));
        EXPECT_EQ(0u, r.count("X-Injected"));
    }
}

// Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads back.
// The socket never listens and is closed again, so a connection to that port is refused.
int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST_F(Transport, TransferFailuresCarryTheTransferText)
{
    // A request that got through would be answered normally, so the zero count at the end shows
    // that each case failed before HTTP began.
    m_server->answer(MessageAnswer(Answer(pbResponse::EAck)));
    struct Case {
        const char* name;
        std::string url;
        std::string certificates;
        std::string failure;
    } cases[] = {
        {"nobody listens", "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/upgrades/rpwifi",
         *ms_dir + "/service.pem", "Failed to connect to server: Connection to server failed"},
        {"certificate not trusted", m_server->url("127.0.0.1", "/upgrades/rpwifi"), "",
         std::string("Failed to connect to server: ") + curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)},
        {"certificate file missing", m_server->url("127.0.0.1", "/upgrades/rpwifi"), *ms_dir + "/missing.pem",
         "Failed to connect to server: The trusted certificates in " + *ms_dir +
             "/missing.pem could not be read: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new job per case, since the URL and the certificate path are fixed at construction.
        HttpJob job(c.url, c.certificates);
        EXPECT_EQ(c.failure, Exec(job));
    }
    EXPECT_EQ(0u, m_server->requests().size());
}

TEST_F(Transport, OneConnectionAndHandshakePerJobObject)
{
    m_server->answer(MessageAnswer(Answer(pbResponse::EAck)));
    auto job = Job();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("", Exec(*job));
    EXPECT_EQ(3u, m_server->requests().size());
    // Three requests over one connection and one handshake: the job keeps its curl handle between
    // exchanges, and with it the open connection.
    EXPECT_EQ(1u, m_server->connections());
    EXPECT_EQ(1, m_server->handshakes());
    // HTTP/1.1 only: over HTTP/2 header names arrive in lower case, and the
    // answer's headers are looked up by their exact names.
    EXPECT_EQ(std::vector<std::string>{"http/1.1"}, m_server->alpnOffers());
}

} // namespace
} // namespace rpctest
