// The service simulator seen from outside: a real HTTPS client (libcurl, as
// the utility uses it) against the real vx417-servicesim on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>

#include "rpc.pb.h"
#include "sim/devsim/CControlAnswer.h"
#include "sim/devsim/CFirmwareImage.h"
#include "tests/unit/servicesim/CurlClient.h"
#include "tests/support/ServiceSim.h"
#include "vx417_upgradesRPC.pb.h"

namespace {

using norvcoderpc::pbRequest;
using norvcoderpc::pbResponse;
using vxtest::CurlClient;
using vxtest::CurlResult;
using vxtest::ServiceSim;

std::string Serialized(const pbRequest& request)
{
    std::string out;
    request.SerializeToString(&out);
    return out;
}

// A request of `type`; follow-ups carry `results` entries like the relay's.
std::string Request(pbRequest::RequestType type, int results = 0)
{
    pbRequest r;
    r.set_type(type);
    // Each entry carries the same four bytes. The length is given because the last byte is zero,
    // where a plain literal would be cut off.
    for (int i = 0; i < results; ++i)
        r.mutable_results()->add_ifresponse()->set_data(std::string("\x0a\x05\x01\x00", 4));
    return Serialized(r);
}

// One client with its own connection, set up to trust the certificate of the simulator it talks
// to. It holds the simulator by reference, so it must not be used after that has been reset.
struct Session {
    ServiceSim& sim;
    CurlClient client;

    explicit Session(ServiceSim& s) : sim(s) { client.caFile = s.CertFile(); }

    // Leaves transport errors and statuses to the caller, for tests that expect a failure or a
    // file. Exchange is the strict form.
    CurlResult Post(const std::string& call) { return client.Post(sim.Url(), call); }

    // A protobuf answer; fails the test when the answer is anything else.
    pbResponse Exchange(const std::string& call)
    {
        const CurlResult r = Post(call);
        pbResponse response;
        // These are EXPECTs because gtest's fatal checks work only in functions that return void.
        // After a failure the caller still gets a response, perhaps an empty or half-filled one.
        EXPECT_EQ(CURLE_OK, r.code) << r.error;
        EXPECT_EQ(200, r.status);
        // A file is also sent with status 200, so the content type is what tells it from a
        // message.
        EXPECT_NE("application/octet-stream", r.Header("Content-Type"));
        EXPECT_TRUE(response.ParseFromString(r.body)) << "body of " << r.body.size() << " bytes";
        return response;
    }
};

class ServiceSimTest : public ::testing::Test {
protected:
    // Replaces a simulator that is still held without checking how it ended. A test that starts
    // several calls StopSim in between, as FailuresOnRequest does.
    void Start(std::vector<std::string> args = {})
    {
        sim.reset(new ServiceSim(std::move(args)));
        ASSERT_TRUE(sim->Started()) << sim->StartError();
    }
    // Ends the simulator and checks that it ended well by itself: a crash or
    // a sanitizer's report at exit fails the test that caused it.
    void StopSim()
    {
        // Nothing is left to check when the test has already stopped and reset the simulator
        // itself.
        if (!sim)
            return;
        const std::string log = sim->Log();
        EXPECT_TRUE(sim->Stop()) << "vx417-servicesim had to be killed";
        EXPECT_EQ(0, sim->ExitStatus());
        // Asked after the two exit checks, so a bad exit prints the log as well as a failure in
        // the test body.
        if (HasFailure())
            std::cerr << "servicesim log:\n" << log;
        sim.reset();
    }
    void TearDown() override { StopSim(); }
    std::unique_ptr<ServiceSim> sim;
};

// ------------------------------------------------------------ TLS

TEST_F(ServiceSimTest, CertificateIsAcceptedOnlyWhenTrustedAndForItsNames)
{
    Start({"--host-name", "updates.vx417.test"});
    ServiceSim other;  // a second certificate that must not vouch for the first
    ASSERT_TRUE(other.Started()) << other.StartError();
    const std::string port = std::to_string(sim->Port());
    const std::string resolveOwn = "updates.vx417.test:" + port + ":127.0.0.1";
    const std::string resolveWrong = "wrong.vx417.test:" + port + ":127.0.0.1";
    struct Case {
        const char* what;
        std::string caFile;
        std::string host;
        std::string resolve;
        bool accepted;
    } cases[] = {
        {"trusted, its DNS name", sim->CertFile(), "updates.vx417.test", resolveOwn, true},
        {"trusted, its IP address", sim->CertFile(), "127.0.0.1", "", true},
        {"trusted, another name", sim->CertFile(), "wrong.vx417.test", resolveWrong, false},
        {"system store only", "", "updates.vx417.test", resolveOwn, false},
        {"another run's certificate", other.CertFile(), "updates.vx417.test", resolveOwn, false},
    };
    int accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new client for each case: a kept connection would carry over a certificate check made
        // with another case's trust or name.
        CurlClient client;
        client.caFile = c.caFile;
        if (!c.resolve.empty())
            client.resolve.push_back(c.resolve);
        const CurlResult r = client.Post(sim->Url(c.host), Request(pbRequest::EUpdate));
        if (c.accepted) {
            EXPECT_EQ(CURLE_OK, r.code) << r.error;
            EXPECT_EQ(200, r.status);
            ++accepted;
        } else {
            // The precise code matters, since a refused connection or a failed lookup would also
            // be an error but would say nothing about the certificate.
            EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, r.code) << r.error;
        }
    }
    // Nothing reached the endpoint over a refused connection. (A client that
    // checks the name after its handshake, as libcurl does, has completed
    // one, so only the requests tell.)
    EXPECT_EQ(accepted, sim->Counter("requests"));
    EXPECT_GE(sim->Counter("handshakes"), accepted);
    EXPECT_GE(sim->Counter("tls-started"), static_cast<long long>(std::size(cases)));
}

TEST_F(ServiceSimTest, ListensOnLoopbackOnly)
{
    for (const char* address : {"0.0.0.0", "192.0.2.1", "::"}) {
        ServiceSim refused({"--address", address});
        EXPECT_FALSE(refused.Started()) << address;
        // The text is checked too, because binding to an address the machine does not have would
        // fail as well, for another reason.
        EXPECT_NE(std::string::npos, refused.StartError().find("loopback addresses only")) << refused.StartError();
    }
}

TEST_F(ServiceSimTest, OneHandshakePerConnectionWithKeepAliveReuse)
{
    Start();
    Session a(*sim);
    // Five posts through one handle share its connection, so a single handshake is counted.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(200, a.Post(Request(pbRequest::EUpdate)).status);
    EXPECT_EQ(1, sim->Counter("handshakes"));

    Session b(*sim);
    ASSERT_EQ(200, b.Post(Request(pbRequest::EUpdate)).status);
    // The first client goes back to its own open connection although another was made in between,
    // so only the second client adds a handshake: 1 + 1 = 2.
    ASSERT_EQ(200, a.Post(Request(pbRequest::EUpdate)).status);
    EXPECT_EQ(2, sim->Counter("handshakes"));

    // Every post now opens a connection of its own, which brings the count from 2 to 5.
    b.client.freshConnection = true;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(200, b.Post(Request(pbRequest::EUpdate)).status);
    EXPECT_EQ(5, sim->Counter("handshakes"));

    // Every request names the connection it came on.
    const auto log = sim->Control("requests");
    // In the order sent: five posts of a on connection 1, one of b on 2, a again on 1, then the
    // three fresh ones of b on 3, 4 and 5.
    const char* expected[] = {"1", "1", "1", "1", "1", "2", "1", "3", "4", "5"};
    ASSERT_EQ(10, log.Int("count"));
    // The log counts requests from 1, the array from 0.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(expected[i], log.Get("connection." + std::to_string(i + 1))) << "request " << i + 1;
}

TEST_F(ServiceSimTest, QuitEndsConnectionsThatAreKeptAlive)
{
    Start({"--keep-alive-s", "600"});
    Session s(*sim);
    ASSERT_EQ(200, s.Post(Request(pbRequest::EUpdate)).status);
    // Makes sure that an idle connection really is open; without one the quick stop below would
    // prove nothing.
    ASSERT_EQ(1, sim->Counter("open-connections"));
    // Far less than the keep-alive time: the open connection does not hold
    // the simulator up.
    EXPECT_TRUE(sim->Stop(60000));
    EXPECT_EQ(0, sim->ExitStatus());
    // The exit has been checked here, so TearDown finds no simulator and does not stop it a second
    // time.
    sim.reset();
}

// ------------------------------------------------------------ requests that are not the program's

TEST_F(ServiceSimTest, PostWithoutACallPartIsRefusedWith400)
{
    Start();
    struct Case {
        const char* what;
        bool multipart;
        // Has no effect when multipart is false, since Post then sends the body without naming a
        // part.
        const char* part;
        std::string body;
        const char* reason;
    } cases[] = {
        {"another part", true, "data", Request(pbRequest::EUpdate), "the request has no part \"call\""},
        {"plain form body", false, "", "call=0800", "the request is not multipart/form-data"},
        {"call that is no pbRequest", true, "call", "\x0a\x05hello", "the part \"call\" is not a pbRequest"},
        {"call without its type", true, "call", std::string("\x18\x01", 2), "the part \"call\" is not a pbRequest"},
    };
    // Follows the simulator's own numbering of requests. It works because one simulator serves all
    // cases, each case posts once, and refused requests are logged too.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(*sim);
        s.client.multipart = c.multipart;
        s.client.partName = c.part;
        const CurlResult r = s.Post(c.body);
        ASSERT_EQ(CURLE_OK, r.code) << r.error;
        EXPECT_EQ(400, r.status);
        // The client gets the reason with a newline at its end; the request log keeps it without
        // one, behind "refused: ".
        EXPECT_EQ(std::string(c.reason) + "\n", r.body);
        const auto rec = sim->Control("request n=" + std::to_string(++n));
        EXPECT_EQ(std::string("refused: ") + c.reason, rec.Get("answer"));
    }
    EXPECT_EQ(4, sim->Counter("refused"));
    // The script has not moved: the first real request opens the conversation.
    Session s(*sim);
    // No script was named at the start, and the default one has a firmware conversation. Had a
    // refused request been taken for a step, this would not be step 1.
    EXPECT_EQ(pbResponse::ECommands, s.Exchange(Request(pbRequest::EFWUpdate)).type());
    // A negative number counts from the end of the log, so -1 is the latest request.
    EXPECT_EQ("1", sim->Control("request n=-1").Get("step"));
}

// ------------------------------------------------------------ scripts

struct Expect {
    // One request and the answer it must get. When file is set, RunScript looks at the file alone
    // and ignores type, commands and the two flags, so the EAck in such rows is mere filler.
    pbRequest::RequestType send;
    int results;  // entries in the request's results
    // The answer: a protobuf message of `type`, or a file when `file` is set.
    pbResponse::ResponseType type;
    const char* file;
    std::vector<std::pair<int, std::string>> commands;
    bool displayHtml;
    bool sleeptime;
};

// Sends the steps in order through one session and checks each answer. The simulator keeps its
// place in the script between calls, so a second RunScript goes on where the first stopped. A
// fatal check ends only this function, which is why callers test the size of answers before they
// index it.
void RunScript(ServiceSim& sim, const std::vector<Expect>& steps, std::vector<pbResponse>* answers = nullptr)
{
    Session s(sim);
    int n = 0;
    for (const Expect& e : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        const CurlResult r = s.Post(Request(e.send, e.results));
        ASSERT_EQ(CURLE_OK, r.code) << r.error;
        ASSERT_EQ(200, r.status);
        if (e.file) {
            EXPECT_EQ("application/octet-stream", r.Header("Content-Type"));
            EXPECT_EQ(e.file, r.Header("fn"));
            // The expected bytes come from the simulator itself over the control channel, in hex,
            // so the test does not depend on how the file was made.
            const auto file = sim.Control(std::string("file name=") + e.file);
            EXPECT_EQ(file.Get("data"), vxtest::DevSim::Hex(std::vector<uint8_t>(r.body.begin(), r.body.end())));
            // Files are not added to answers, so an index there counts protobuf messages and not
            // steps.
            continue;
        }
        // A missing header reads as "", so this checks that a message is not also labelled as a
        // file.
        EXPECT_EQ("", r.Header("fn"));
        pbResponse response;
        ASSERT_TRUE(response.ParseFromString(r.body));
        EXPECT_EQ(pbResponse::ResponseType_Name(e.type), pbResponse::ResponseType_Name(response.type()));
        // Fatal, because the loop below would otherwise read commands that are not there.
        ASSERT_EQ(e.commands.size(), static_cast<size_t>(response.ifcommands_size()));
        for (size_t i = 0; i < e.commands.size(); ++i) {
            EXPECT_EQ(e.commands[i].first, response.ifcommands(static_cast<int>(i)).channel());
            EXPECT_EQ(e.commands[i].second, response.ifcommands(static_cast<int>(i)).data());
        }
        // Only the presence of the two fields is compared, not the page's text or the time.
        EXPECT_EQ(e.displayHtml, response.has_displayhtml());
        EXPECT_EQ(e.sleeptime, response.has_sleeptime());
        if (answers)
            answers->push_back(response);
    }
}

TEST_F(ServiceSimTest, UpdateCheckWithoutAnOfferedFirmware)
{
    Start({"--script", "check"});
    std::vector<pbResponse> answers;
    // The first answer holds one command, so the follow-up brings one result, as a client does
    // that has run it.
    RunScript(*sim, {{pbRequest::EUpdate, 0, pbResponse::ECommands, nullptr, {{10, "\x01"}}, true, true},
                     {pbRequest::EResponses, 1, pbResponse::EUpdateResponse, nullptr, {}, false, false}},
              &answers);
    ASSERT_EQ(2u, answers.size());
    const auto& u = answers[1].updateresponse();
    // Presence is tested apart from the value: an unset field would also read as false, and the
    // service has to say outright that there is no firmware.
    EXPECT_TRUE(u.has_fwupdateavailable());
    EXPECT_FALSE(u.fwupdateavailable());
    EXPECT_EQ(std::string::npos, u.updatehtml().find("MYBUTTON"));
    EXPECT_EQ(std::string::npos, u.updatehtml().find("appevt:"));
    // The request and its follow-up together make one conversation.
    EXPECT_EQ(1, sim->Counter("conversations-ended"));

    // The check script has no firmware conversation to offer.
    Session s(*sim);
    // The refusal is an ordinary answer: Exchange still demands status 200 and a message that
    // parses, and the error is inside it.
    const pbResponse refused = s.Exchange(Request(pbRequest::EFWUpdate));
    EXPECT_EQ(pbResponse::EError, refused.type());
    EXPECT_EQ("this service has no firmware conversation (script check)", refused.error());
}

TEST_F(ServiceSimTest, UpdateCheckOfferingFirmwareThenTheFirmwareUpdate)
{
    Start({"--script", "firmware"});
    std::vector<pbResponse> answers;
    RunScript(*sim, {{pbRequest::EUpdate, 0, pbResponse::ECommands, nullptr, {{10, "\x01"}}, true, true},
                     {pbRequest::EResponses, 1, pbResponse::EUpdateResponse, nullptr, {}, false, false}},
              &answers);
    ASSERT_EQ(2u, answers.size());
    const auto& u = answers[1].updateresponse();
    // The counterpart of the check without firmware: the same two steps, but now the page carries
    // both the button and the link that were absent there.
    EXPECT_TRUE(u.fwupdateavailable());
    EXPECT_NE(std::string::npos, u.updatehtml().find("<MYBUTTON ID=2000 NAME=Update>"));
    EXPECT_NE(std::string::npos, u.updatehtml().find("href=\"appevt:fwupdate\""));

    // Runs on the same simulator after the check has ended. Each file is acknowledged by a request
    // type of its own: EFWWritten after the image, EPackWritten after the pack, EFileWritten after
    // the last file. The follow-ups with one result answer the steps that sent a command.
    RunScript(*sim, {
        {pbRequest::EFWUpdate, 0, pbResponse::ECommands, nullptr, {{10, "\x01"}}, true, false},
        {pbRequest::EResponses, 1, pbResponse::ECommands, nullptr, {{0x53, "\x06"}}, true, false},
        {pbRequest::EResponses, 1, pbResponse::EAck, "image.bin", {}, false, false},
        {pbRequest::EFWWritten, 0, pbResponse::ECommands, nullptr, {{10, "\x01"}}, true, false},
        {pbRequest::EResponses, 1, pbResponse::EAck, "pack.bin", {}, false, false},
        {pbRequest::EPackWritten, 0, pbResponse::EAck, "a/b/c.bin", {}, false, false},
        {pbRequest::EFileWritten, 0, pbResponse::ECommands, nullptr, {{4, "\x05"}}, true, true},
        {pbRequest::EResponses, 1, pbResponse::EAck, nullptr, {}, true, false},
    });
    // One for the update check and one for the firmware update. The three files are image.bin,
    // pack.bin and a/b/c.bin, and none of the requests came out of turn.
    EXPECT_EQ(2, sim->Counter("conversations-ended"));
    EXPECT_EQ(3, sim->Counter("files-sent"));
    EXPECT_EQ(0, sim->Counter("unexpected"));

    // The image is one the interface simulator installs: header, length, CRC.
    const auto image = vxtest::DevSim::FromHex(sim->Control("file name=image.bin").Get("data"));
    const auto check = devsim::CFirmwareImage::Check(image, true);
    EXPECT_TRUE(check.valid && check.hasHeader);
    EXPECT_EQ(252, check.fwMinor);
    const auto pack = vxtest::DevSim::FromHex(sim->Control("file name=pack.bin").Get("data"));
    // Fatal, since the lines below read the first six bytes.
    ASSERT_GE(pack.size(), 6u);
    EXPECT_EQ("VXDP", std::string(pack.begin(), pack.begin() + 4));
    // A 16-bit number with its low byte first; the shift binds more tightly than the |. Here
    // pack[4] is 13 and pack[5] is 0.
    EXPECT_EQ(13, pack[4] | pack[5] << 8);
}

TEST_F(ServiceSimTest, ImageSizeIsSetThroughTheControlChannel)
{
    Start({"--script", "firmware"});
    ASSERT_TRUE(sim->Control("set image-size=200 pack-size=10").ok);
    // The sizes set do not count what the simulator puts around the content: 200 becomes a file of
    // 220 bytes, and 10 a pack of 16. The files change at once, without a restart.
    EXPECT_EQ(220, sim->Control("file name=image.bin").Int("size"));
    EXPECT_EQ(16, sim->Control("file name=pack.bin").Int("size"));
}

TEST_F(ServiceSimTest, FollowUpOfTheWrongTypeGetsAnErrorAndTheStepWaits)
{
    Start({"--script", "firmware"});
    Session s(*sim);
    // The rows form a sequence on one simulator and cannot be reordered. The first comes before
    // any conversation, the next two take steps 1 and 2, and the last has the wrong type for step
    // 3.
    struct Case {
        pbRequest::RequestType send;
        pbResponse::ResponseType type;
        const char* error;
    } cases[] = {
        {pbRequest::EResponses, pbResponse::EError, "no conversation in progress for a EResponses request"},
        {pbRequest::EFWUpdate, pbResponse::ECommands, ""},
        {pbRequest::EResponses, pbResponse::ECommands, ""},
        {pbRequest::EFWWritten, pbResponse::EError,
         "unexpected EFWWritten request in step 3 of the firmware conversation (expected EResponses)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pbRequest::RequestType_Name(c.send));
        const pbResponse r = s.Exchange(Request(c.send, 1));
        EXPECT_EQ(pbResponse::ResponseType_Name(c.type), pbResponse::ResponseType_Name(r.type()));
        // An unset error reads as "", which is what the two accepted requests expect.
        EXPECT_EQ(c.error, r.error());
    }
    // The first and the last row.
    EXPECT_EQ(2, sim->Counter("unexpected"));
    // Still step 3: the image comes now.
    const CurlResult r = s.Post(Request(pbRequest::EResponses, 1));
    EXPECT_EQ("image.bin", r.Header("fn"));
}

TEST_F(ServiceSimTest, RegistrationGivesTheUrlThenTheData)
{
    Start({"--script", "register"});
    pbRequest first;
    first.set_type(pbRequest::ERegister);
    // The length is needed because the second byte is zero; a plain literal would end after the
    // first. The same eight bytes come back in the page address as the hex digits
    // 01000001e240a375.
    first.set_sn(std::string("\x01\x00\x00\x01\xe2\x40\xa3\x75", 8));
    Session s(*sim);
    const pbResponse r1 = s.Exchange(Serialized(first));
    EXPECT_EQ(pbResponse::ECommands, r1.type());
    ASSERT_EQ(1, r1.ifcommands_size());
    EXPECT_EQ(4, r1.ifcommands(0).channel());
    EXPECT_EQ(std::string("\x0a\x00", 2), r1.ifcommands(0).data());
    const pbResponse r2 = s.Exchange(Request(pbRequest::EResponses, 1));
    EXPECT_EQ(pbResponse::ERegisterURL, r2.type());
    // The whole address is compared, with the port this run was given, so host, path and the
    // lower-case digits of the number all have to be right.
    EXPECT_EQ("https://localhost:" + std::to_string(sim->Port()) + "/upgrades/register?sn=01000001e240a375",
              r2.registerurl());
    EXPECT_EQ(0, r2.ifcommands_size());
    // The page itself, as the browser would fetch it.
    const CurlResult page = s.client.Get(r2.registerurl());
    EXPECT_EQ(200, page.status);
    EXPECT_NE(std::string::npos, page.body.find("01000001e240a375"));

    // Starts the second conversation with the same number; only the type differs.
    first.set_type(pbRequest::EGetRegData);
    const pbResponse r3 = s.Exchange(Serialized(first));
    EXPECT_EQ(pbResponse::ECommands, r3.type());
    EXPECT_TRUE(r3.has_sleeptime());
    const pbResponse r4 = s.Exchange(Request(pbRequest::EResponses, 1));
    EXPECT_EQ(pbResponse::ERegData, r4.type());
    norv::pbRegistrationData data;
    // The registration data is a serialized message of its own inside the answer's data field, so
    // it is parsed a second time.
    ASSERT_TRUE(data.ParseFromString(r4.data()));
    EXPECT_EQ("rider@example.com", data.email());

    // An address of the test's choosing, sent verbatim; empty gives the
    // page's address again.
    for (const std::string& url : {std::string("FTP://files.example/\"x\" y"), std::string()}) {
        // The chosen address comes first so that the empty one has something to undo. Capitals,
        // quotes and a blank in it would show any tidying on the way.
        SCOPED_TRACE(url);
        // Quoted, because the address holds blanks and quotes and the control command separates
        // its words by blanks.
        ASSERT_TRUE(sim->Control("set register-url=" + devsim::CControlAnswer::Quote(url)).ok);
        EXPECT_EQ(url, sim->Control("status").Get("register-url"));
        first.set_type(pbRequest::ERegister);
        // The previous registration has ended, so this opens a new one. Its first answer is of no
        // interest here; the address comes with the second.
        s.Exchange(Serialized(first));
        const pbResponse end = s.Exchange(Request(pbRequest::EResponses, 1));
        EXPECT_EQ(pbResponse::ERegisterURL, end.type());
        EXPECT_EQ(url.empty() ? r2.registerurl() : url, end.registerurl());
    }
}

// ------------------------------------------------------------ cookie

TEST_F(ServiceSimTest, CookieIsSetOnceAndItsReturnIsRecorded)
{
    Start({"--cookie", "a=1; Path=/", "--cookie", "b=2"});
    Session s(*sim);
    const CurlResult first = s.Post(Request(pbRequest::EUpdate));
    std::vector<std::string> set;
    // Header would give the first Set-Cookie only, so the loop collects them all in the order they
    // arrived.
    for (const auto& h : first.headers)
        if (h.first == "Set-Cookie")
            set.push_back(h.second);
    // The extra parentheses keep the commas inside the braces from being read as macro arguments.
    EXPECT_EQ((std::vector<std::string>{"a=1; Path=/", "b=2"}), set);
    // What the client sends back and how the log must judge it. The third case lacks the second
    // cookie, and the last differs from the first by a single blank.
    struct Case {
        const char* cookie;
        const char* recorded;
    } cases[] = {
        {"a=1; Path=/,b=2", "returned"},  // verbatim, the repeats comma-joined
        {"", "missing"},
        {"a=1; Path=/", "wrong"},
        {"a=1; Path=/, b=2", "wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookie);
        // For the empty string Post leaves the Cookie header out, which is recorded as "missing".
        s.client.cookie = c.cookie;
        const CurlResult r = s.Post(Request(pbRequest::EUpdate));
        // A client that returns the wrong cookie or none is not given another; the cookies went
        // out with the first answer.
        EXPECT_EQ(0u, r.HeaderCount("Set-Cookie"));
        EXPECT_EQ(c.recorded, sim->Control("request n=-1").Get("cookie"));
    }
    // The very first request came before any cookie had been set, so it is "none" and not
    // "missing".
    EXPECT_EQ("none", sim->Control("request n=1").Get("cookie"));
    const auto counters = sim->Control("counters");
    // Two cookies in one answer count as one set. The four cases split into one returned, one
    // missing and two wrong, and the first request adds to none of these.
    EXPECT_EQ(1, counters.Int("cookie-sets"));
    EXPECT_EQ(1, counters.Int("cookie-returned"));
    EXPECT_EQ(1, counters.Int("cookie-missing"));
    EXPECT_EQ(2, counters.Int("cookie-wrong"));

    // A new cookie goes out with the next answer and is expected from then on.
    ASSERT_TRUE(sim->Control("set cookie=\"c=3\"").ok);
    // This request still carries the last case's cookie. The new one can be returned only by the
    // request after it.
    EXPECT_EQ("c=3", s.Post(Request(pbRequest::EUpdate)).Header("Set-Cookie"));
    s.client.cookie = "c=3";
    s.Post(Request(pbRequest::EUpdate));
    EXPECT_EQ("returned", sim->Control("request n=-1").Get("cookie"));
}

// ------------------------------------------------------------ failures

TEST_F(ServiceSimTest, FailuresOnRequest)
{
    struct Case {
        const char* fault;
        CURLcode code;
        // Zero for the dropped connection, as no status line ever arrived.
        long status;
        // "error:TEXT", "garbage", "empty", "file", "plain" or "normal"
        std::string body;
        const char* location;
        // Tells which request must come next. Status 201 goes out with the script's own answer, so
        // EResponses follows; after the other faults the conversation has not begun and EUpdate is
        // sent again.
        bool advances;  // the script's step was taken
    };
    const Case cases[] = {
        {"error text=\"Service down, try later\"", CURLE_OK, 200, "error:Service down, try later", "", false},
        {"status code=500", CURLE_OK, 500, "plain", "", false},
        {"status code=204", CURLE_OK, 204, "empty", "", false},
        {"status code=302 location=https://localhost/elsewhere", CURLE_OK, 302, "plain",
         "https://localhost/elsewhere", false},
        {"status code=201", CURLE_OK, 201, "normal", "", true},
        {"garbage", CURLE_OK, 200, "garbage", "", false},
        {"garbage data=3a0568656c6c6f", CURLE_OK, 200, "garbage", "", false},
        {"file data=0102", CURLE_OK, 200, "file", "", false},
        {"drop", CURLE_GOT_NOTHING, 0, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // A new simulator for each case, so that the counters start from zero and the script from
        // its beginning. StopSim at the end of the loop also checks every exit separately.
        Start({"--script", "check"});
        ASSERT_TRUE(sim->Control(std::string("fault ") + c.fault).ok);
        Session s(*sim);
        const CurlResult r = s.Post(Request(pbRequest::EUpdate));
        if (c.code == CURLE_GOT_NOTHING) {
            // Gone without a word: either curl's reading of an empty reply or
            // of a connection cut under TLS.
            EXPECT_TRUE(r.code == CURLE_GOT_NOTHING || r.code == CURLE_RECV_ERROR) << r.code << " " << r.error;
            EXPECT_EQ(1, sim->Counter("drops"));
        } else {
            ASSERT_EQ(c.code, r.code) << r.error;
        }
        EXPECT_EQ(c.status, r.status);
        pbResponse response;
        // Parsed for every case but judged only in the branches that say what to expect. The
        // dropped connection, with its empty description, goes through none of them.
        const bool parses = response.ParseFromString(r.body);
        // rfind from position 0 is a test for a prefix, and substr(6) then removes "error:",
        // leaving "Service down, try later" to compare.
        if (c.body.rfind("error:", 0) == 0) {
            ASSERT_TRUE(parses);
            EXPECT_EQ(pbResponse::EError, response.type());
            EXPECT_EQ(c.body.substr(6), response.error());
        } else if (c.body == "garbage") {
            EXPECT_FALSE(parses);
            EXPECT_FALSE(r.body.empty());
        } else if (c.body == "empty") {
            EXPECT_TRUE(r.body.empty());
        } else if (c.body == "plain") {
            EXPECT_EQ("text/plain", r.Header("Content-Type"));
        } else if (c.body == "file") {
            EXPECT_EQ("application/octet-stream", r.Header("Content-Type"));
            // The file fault leaves out the name a scripted file has, which sets it apart from the
            // script's own files.
            EXPECT_EQ(0u, r.HeaderCount("fn"));
            EXPECT_EQ(std::string("\x01\x02"), r.body);
        } else if (c.body == "normal") {
            ASSERT_TRUE(parses);
            EXPECT_EQ(pbResponse::ECommands, response.type());
        }
        // For the cases without a redirect this demands that no Location was sent, since a missing
        // header reads as "".
        EXPECT_EQ(c.location, r.Header("Location"));
        // The fault was for one request: the next gets the script's answer.
        const pbResponse next = s.Exchange(Request(c.advances ? pbRequest::EResponses : pbRequest::EUpdate, 1));
        EXPECT_EQ(c.advances ? pbResponse::EUpdateResponse : pbResponse::ECommands, next.type());
        EXPECT_EQ(1, sim->Counter("faults"));
        StopSim();
    }
}

// The outsized answers a client must refuse, exactly as large as asked.
TEST_F(ServiceSimTest, OutsizedAnswersOnRequest)
{
    Start({"--script", "check"});
    Session s(*sim);

    // The text is repeated and cut to the size asked for: "ab" with size 5 gives "ababa".
    ASSERT_TRUE(sim->Control("fault error text=ab size=5").ok);
    pbResponse r = s.Exchange(Request(pbRequest::EUpdate));
    EXPECT_EQ(pbResponse::EError, r.type());
    EXPECT_EQ("ababa", r.error());

    ASSERT_TRUE(sim->Control("fault garbage size=3000000").ok);
    // Posted directly, because Exchange would fail the test on a body that does not parse.
    CurlResult raw = s.Post(Request(pbRequest::EUpdate));
    EXPECT_EQ(3000000u, raw.body.size());
    EXPECT_EQ(0u, raw.body.find("this is not a protobuf message"));

    // 300 000 empty commands: two bytes each after the type.
    ASSERT_TRUE(sim->Control("fault commands n=300000").ok);
    raw = s.Post(Request(pbRequest::EUpdate));
    // Two bytes for the type and two for each command make 600 002.
    EXPECT_EQ(2u + 2 * 300000, raw.body.size());
    ASSERT_TRUE(r.ParseFromString(raw.body));
    EXPECT_EQ(pbResponse::ECommands, r.type());
    ASSERT_EQ(300000, r.ifcommands_size());
    EXPECT_FALSE(r.ifcommands(299999).has_data());
    // The data is given in hex and goes into each command, so the second one is looked at.
    ASSERT_TRUE(sim->Control("fault commands n=2 data=0801").ok);
    r = s.Exchange(Request(pbRequest::EUpdate));
    ASSERT_EQ(2, r.ifcommands_size());
    EXPECT_EQ(std::string("\x08\x01"), r.ifcommands(1).data());

    // Pages: the script's answers (their steps are taken) with the page
    // replaced, padded to the size asked for.
    ASSERT_TRUE(sim->Control("fault page html=\"<img src='http://127.0.0.1:9/x.png'>\"").ok);
    // Without a place named, the fault replaces the page of the first answer. That answer still
    // takes the script's step, so the next request has to be EResponses, whose page is the one
    // that where=update replaces.
    r = s.Exchange(Request(pbRequest::EUpdate));
    EXPECT_EQ(pbResponse::ECommands, r.type());
    EXPECT_EQ("<img src='http://127.0.0.1:9/x.png'>", r.displayhtml());
    ASSERT_TRUE(sim->Control("fault page where=update size=300000").ok);
    r = s.Exchange(Request(pbRequest::EResponses, 1));
    EXPECT_EQ(pbResponse::EUpdateResponse, r.type());
    // The size is exact and includes the opening text, which shows that the padding comes after
    // it.
    EXPECT_EQ(300000u, r.updateresponse().updatehtml().size());
    EXPECT_EQ(0u, r.updateresponse().updatehtml().find("<p>A page of the simulated service.</p><p>"));
    EXPECT_EQ(1, sim->Counter("conversations-ended"));

    // Refused are a place that does not exist, commands without their number, and a size beyond
    // the limit. The image size of 67108864 bytes, 64 MiB, is still accepted.
    EXPECT_FALSE(sim->Control("fault page where=elsewhere").ok);
    EXPECT_FALSE(sim->Control("fault commands").ok);
    EXPECT_FALSE(sim->Control("fault garbage size=600000000").ok);
    EXPECT_TRUE(sim->Control("set image-size=67108864").ok);
    EXPECT_EQ("67108864", sim->Control("status").Get("image-size"));
}

TEST_F(ServiceSimTest, SlowAnswerIsPausedThenGiven)
{
    Start({"--script", "check"});
    ASSERT_TRUE(sim->Control("fault slow ms=700").ok);
    Session s(*sim);
    // The steady clock is not moved by changes to the system time.
    const auto before = std::chrono::steady_clock::now();
    const pbResponse r = s.Exchange(Request(pbRequest::EUpdate));
    // Only a lower bound, since a busy machine may take longer; connecting is part of the measured
    // time too.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(700));
    EXPECT_EQ(pbResponse::ECommands, r.type());
    // The delay is noted with the request although the answer itself was the script's normal one.
    EXPECT_EQ("slow", sim->Control("request n=-1").Get("fault"));
}

TEST_F(ServiceSimTest, FaultAfterAndCountPickTheRequests)
{
    Start({"--script", "check"});
    // after=1 lets one request through and count=2 spoils the two that follow, so four posts give
    // 200, 500, 500, 200.
    ASSERT_TRUE(sim->Control("fault status code=500 after=1 count=2").ok);
    Session s(*sim);
    std::vector<long> statuses;
    for (int i = 0; i < 4; ++i)
        statuses.push_back(s.Post(Request(pbRequest::EUpdate)).status);
    EXPECT_EQ((std::vector<long>{200, 500, 500, 200}), statuses);

    // A count of 0 sets no number of requests: the fault stays until it is cleared.
    ASSERT_TRUE(sim->Control("fault status code=500 count=0").ok);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(500, s.Post(Request(pbRequest::EUpdate)).status);
    ASSERT_TRUE(sim->Control("fault clear").ok);
    EXPECT_EQ(200, s.Post(Request(pbRequest::EUpdate)).status);
}

// ------------------------------------------------------------ request log

TEST_F(ServiceSimTest, RequestLogShowsHeadersPartsAndTheDecodedMessage)
{
    Start({"--script", "check"});
    pbRequest request;
    request.set_type(pbRequest::EUpdate);
    auto* u = request.mutable_updaterq();
    u->mutable_appinfo()->set_version("2203.1");
    u->mutable_appinfo()->set_os("mac");
    u->set_sn(std::string("\x01\x00\x00\x01\xe2\x40\xa3\x75", 8));
    u->set_ip("192.168.1.20");
    u->set_old(false);
    u->set_cbcorrupt(false);
    // Kept so that the log can be compared with exactly the bytes that were sent.
    const std::string call = Serialized(request);
    Session s(*sim);
    s.Post(call);
    // Three results although one command was sent. The log has to show the number that came, not
    // the number that was due.
    s.Post(Request(pbRequest::EResponses, 3));

    const auto first = sim->Control("request n=1");
    EXPECT_EQ("POST", first.Get("method"));
    EXPECT_EQ("/upgrades/rpwifi", first.Get("target"));
    EXPECT_EQ("EUpdate", first.Get("type"));
    EXPECT_EQ(vxtest::DevSim::Hex(std::vector<uint8_t>(call.begin(), call.end())), first.Get("call"));
    EXPECT_EQ(request.ShortDebugString(), first.Get("decoded"));
    EXPECT_NE(std::string::npos, first.Get("decoded").find("ip: \"192.168.1.20\""));
    EXPECT_EQ("1", first.Get("parts"));
    // The part's name, its type and its size in bytes, in one line.
    EXPECT_EQ("call application/octet-stream " + std::to_string(call.size()), first.Get("part.1"));
    std::vector<std::string> headers;
    // "headers" holds the number of lines, and the lines themselves are header.1, header.2 and so
    // on.
    for (long long i = 1; i <= first.Int("headers"); ++i)
        headers.push_back(first.Get("header." + std::to_string(i)));
    // Compares whole lines, so the spelling and case of the name count as well as the value.
    auto has = [&headers](const std::string& h) {
        return std::find(headers.begin(), headers.end(), h) != headers.end();
    };
    EXPECT_TRUE(has("User-Agent: VX417 WiFi"));
    EXPECT_TRUE(has("Host: localhost:" + std::to_string(sim->Port())));
    for (const auto& h : headers) {
        // rfind from position 0 gives 0 only for a line that begins with the text, so the check
        // fails just for such a line.
        EXPECT_NE(0u, h.rfind("Expect:", 0)) << "the empty Expect removes the header";
        EXPECT_NE(0u, h.rfind("REMOTE_", 0)) << "only what the client sent";
    }
    EXPECT_EQ("check", first.Get("conversation"));
    EXPECT_EQ("1", first.Get("step"));
    // No cookie was asked for at the start, yet one goes out with the first answer, as "+cookie"
    // shows.
    EXPECT_EQ("ECommands commands=1 sleeptime=100 +cookie", first.Get("answer"));

    const auto second = sim->Control("request n=-1");
    EXPECT_EQ("EResponses", second.Get("type"));
    EXPECT_EQ("3", second.Get("results"));
    // index is the request's place in the log, here the second of two, which is why asking for n=3
    // fails below.
    EXPECT_EQ("2", second.Get("index"));
    EXPECT_FALSE(sim->Control("request n=3").ok);
    // Resetting the counters empties the request log as well.
    EXPECT_TRUE(sim->Control("reset-counters").ok);
    EXPECT_EQ(0, sim->Control("requests").Int("count"));
}

} // namespace
