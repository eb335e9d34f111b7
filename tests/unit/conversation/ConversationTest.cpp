// Whole conversations with the service simulator through the program's own
// job base: HTTPS on loopback, the cookie, messages and files told apart, the
// relay to the interface simulator on USB (hidapi shim, CHIDPort,
// REV3Interface), XModem images and restarts. Nothing in between is the
// test's: what the service and the interface end up with is read from the
// two simulators.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "norvcode/CRPCFuture.h"
#include "tests/support/ServiceSim.h"
#include "tests/unit/simlink/SimLink.h"

namespace {

using norvcoderpc::pbRequest;
using norvcoderpc::pbResponse;
using simlink::Contains;
using simlink::FailureOf;
using vxtest::DevSim;
using vxtest::DevSimAnswer;
using vxtest::ServiceSim;

// A job as the program's jobs are: the endpoint and the extra certificate
// come from the job, everything else from the base.
class ServiceJob : public norvcode::CRPCFuture {
public:
    ServiceJob(std::string url, std::string certificate) : m_url(std::move(url)), m_certificate(std::move(certificate))
    {
    }
    std::string server() override { return m_url; }
    std::string userAgent() override { return "VX-417wifi Config Utility test"; }
    std::string appVersion() override { return "2203.1"; }
    std::string appLanguage() override { return "en_GB"; }
    wxString trustedCertificates() override { return wxString::FromUTF8(m_certificate); }
    bool Exec() override { return true; }

private:
    std::string m_url;
    std::string m_certificate;
};

// The service's record of each request, oldest first.
std::vector<DevSimAnswer> RequestLog(const ServiceSim& service)
{
    std::vector<DevSimAnswer> log;
    const long long count = service.Control("requests").Int("count");
    for (long long i = 1; i <= count; ++i)
        log.push_back(service.Control("request n=" + std::to_string(i)));
    return log;
}

// The request as the service received it.
pbRequest Decoded(const DevSimAnswer& record)
{
    const std::vector<uint8_t> call = DevSim::FromHex(record.Get("call"));
    pbRequest request;
    EXPECT_TRUE(request.ParseFromArray(call.data(), static_cast<int>(call.size()))) << record.raw;
    return request;
}

class Conversation : public simlink::UsbLink {
protected:
    Conversation() : m_service({"--script", "all"}) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(UsbLink::SetUp());
        ASSERT_TRUE(m_service.Started()) << m_service.StartError();
        // The cookie is the process's: every test begins without one.
        norvcode::CRPC::m_cookie.clear();
        m_job.reset(new ServiceJob(m_service.Url("127.0.0.1"), m_service.CertFile()));
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "service simulator log:\n" << m_service.Log();
        UsbLink::TearDown();
    }

    // The conversation opened by `type`; the text of what it threw.
    std::string Converse(pbRequest::RequestType type)
    {
        pbRequest first;
        first.set_type(type);
        m_job->SetAppInfo(first);
        first.set_sn("\x01\x00\x00\x01\xE2\x40", 6);
        return FailureOf([&]() { m_job->PerformCommands(m_dev, first, m_last); });
    }

    void Script(const std::string& name)
    {
        const DevSimAnswer a = m_service.Control("script name=" + name);
        ASSERT_TRUE(a.ok) << a.error;
    }

    // The card as path -> (directory, data in hex; empty for directories).
    std::map<std::string, std::pair<bool, std::string>> Card() const
    {
        std::map<std::string, std::pair<bool, std::string>> out;
        const DevSimAnswer a = m_sim.Control("files");
        for (long long i = 0; i < a.Int("entries"); ++i) {
            const std::string n = std::to_string(i);
            const std::string path = a.Get("path." + n);
            const bool directory = a.Get("dir." + n) == "1";
            out[path] = {directory, directory ? std::string() : m_sim.Control("file path=" + path).Get("data")};
        }
        return out;
    }

    ServiceSim m_service;
    std::unique_ptr<ServiceJob> m_job;
    pbResponse m_last;
};

TEST_F(Conversation, FirmwareUpdateRunsOnBothSimulators)
{
    const long long restarts = Counter("restarts");
    ASSERT_EQ("", Converse(pbRequest::EFWUpdate)) << m_log.All();

    EXPECT_EQ(pbResponse::EAck, m_last.type());
    EXPECT_EQ("<p>The update is complete.</p>", m_last.displayhtml());
    EXPECT_EQ(1, m_service.Counter("conversations-ended"));
    EXPECT_EQ(0, m_service.Counter("unexpected"));
    EXPECT_EQ(3, m_service.Counter("files-sent"));
    // One connection for the whole job, across both restarts of the interface.
    EXPECT_EQ(1, m_service.Counter("handshakes"));

    // What the service got: each step's request type, the results of the
    // commands it relayed (one each, none after a file), the cookie back.
    struct Step {
        const char* type;
        long long results;
    } steps[] = {{"EFWUpdate", -1},  {"EResponses", 1},   {"EResponses", 1},   {"EFWWritten", -1},
                 {"EResponses", 1},  {"EPackWritten", -1}, {"EFileWritten", -1}, {"EResponses", 1}};
    const std::vector<DevSimAnswer> log = RequestLog(m_service);
    ASSERT_EQ(std::size(steps), log.size());
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1) + ": " + log[i].raw);
        EXPECT_EQ(steps[i].type, log[i].Get("type"));
        EXPECT_EQ(steps[i].results, log[i].Int("results"));
        EXPECT_EQ(0, log[i].Int("results-without-data"));
        EXPECT_EQ(i == 0 ? "none" : "returned", log[i].Get("cookie"));
        const pbRequest request = Decoded(log[i]);
        for (const auto& entry : request.results().ifresponse()) {
            // Channel, answer length + 4, answer code, answer data.
            const std::string& d = entry.data();
            ASSERT_GE(d.size(), 3u);
            EXPECT_EQ(d.size() + 1, static_cast<uint8_t>(d[1]));
            EXPECT_NE(0xFF, static_cast<uint8_t>(d[2])) << "an error answer was relayed";
        }
    }
    EXPECT_EQ("2203.1", Decoded(log[0]).appinfo().version());
    EXPECT_EQ(0x53, Decoded(log[2]).results().ifresponse(0).data()[0]);
    EXPECT_EQ(4, Decoded(log[7]).results().ifresponse(0).data()[0]);

    // The interface: into the bootloader and out again after the image,
    // which it took whole and judged by its header.
    EXPECT_GE(Counter("restarts"), restarts + 2);
    const DevSimAnswer image = m_sim.Control("image");
    EXPECT_EQ("installed", image.Get("result")) << image.raw;
    EXPECT_EQ("1", image.Get("header"));
    const DevSimAnswer sent = m_service.Control("file name=image.bin");
    EXPECT_EQ(sent.Get("crc32"), image.Get("crc32"));
    EXPECT_EQ(sent.Int("size"), image.Int("size"));
    const DevSimAnswer status = Status();
    EXPECT_EQ("0.252", status.Get("fw"));
    EXPECT_EQ("13", status.Get("datapack"));

    // The data pack as /5.bin (the card lists its root without the slash),
    // the nested file under directories made first.
    const auto card = Card();
    ASSERT_TRUE(card.count("5.bin")) << m_sim.Control("files").raw;
    EXPECT_FALSE(card.at("5.bin").first);
    const std::string pack = m_service.Control("file name=pack.bin").Get("data");
    EXPECT_EQ(pack, card.at("5.bin").second);
    EXPECT_EQ(pack, m_sim.Control("file path=/5.bin").Get("data"));
    for (const char* directory : {"a", "a/b"}) {
        ASSERT_TRUE(card.count(directory)) << directory << ": " << m_sim.Control("files").raw;
        EXPECT_TRUE(card.at(directory).first) << directory;
    }
    ASSERT_TRUE(card.count("a/b/c.bin")) << m_sim.Control("files").raw;
    EXPECT_EQ(m_service.Control("file name=a/b/c.bin").Get("data"), card.at("a/b/c.bin").second);
}

// The update check as the job sees its end: the last answer's updateResponse.
TEST_F(Conversation, UpdateCheckWithAndWithoutAnOffer)
{
    struct Case {
        const char* script;
        bool offered;
        const char* latest;
        const char* page;
    } cases[] = {
        {"check", false, "0.251", "Your VX-417wifi is up to date"},
        {"firmware", true, "0.252", "appevt:fwupdate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_NO_FATAL_FAILURE(Script(c.script));
        ASSERT_TRUE(m_service.Control("reset-counters").ok);
        const uint32_t start = norvcode::progressClock();
        ASSERT_EQ("", Converse(pbRequest::EUpdate)) << m_log.All();
        // The service asked for a pause after relaying 10:01.
        EXPECT_GE(static_cast<uint32_t>(norvcode::progressClock() - start), 100u);

        EXPECT_EQ(pbResponse::EUpdateResponse, m_last.type());
        ASSERT_TRUE(m_last.has_updateresponse());
        const norvcoderpc::pbUpdateResponse& u = m_last.updateresponse();
        EXPECT_EQ(c.latest, u.latestversion());
        EXPECT_EQ(c.offered, u.updateavailable());
        EXPECT_EQ(c.offered, u.fwupdateavailable());
        EXPECT_TRUE(Contains(u.updatehtml(), c.page)) << u.updatehtml();

        const std::vector<DevSimAnswer> log = RequestLog(m_service);
        ASSERT_EQ(2u, log.size());
        EXPECT_EQ("EUpdate", log[0].Get("type"));
        EXPECT_EQ("EResponses", log[1].Get("type"));
        EXPECT_EQ(1, log[1].Int("results"));
        EXPECT_EQ(0, log[1].Int("results-without-data"));
        EXPECT_EQ("returned", log[1].Get("cookie"));
        EXPECT_EQ(10, Decoded(log[1]).results().ifresponse(0).data()[0]);
        EXPECT_EQ(1, m_service.Counter("conversations-ended"));
    }
}

TEST_F(Conversation, RegistrationThenRegistrationData)
{
    ASSERT_EQ("0", Status("registered"));
    ASSERT_EQ("", Converse(pbRequest::ERegister)) << m_log.All();
    EXPECT_EQ(pbResponse::ERegisterURL, m_last.type());
    EXPECT_EQ("https://localhost:" + std::to_string(m_service.Port()) + "/upgrades/register?sn=01000001e240",
              m_last.registerurl());

    ASSERT_EQ("", Converse(pbRequest::EGetRegData)) << m_log.All();
    EXPECT_EQ(pbResponse::ERegData, m_last.type());
    norv::pbRegistrationData data;
    ASSERT_TRUE(data.ParseFromString(m_last.data()));
    EXPECT_EQ("Demo Rider", data.username());
    EXPECT_EQ("rider@example.com", data.email());
    // 10: 02 01 reached the interface.
    EXPECT_EQ("1", Status("registered"));

    const std::vector<DevSimAnswer> log = RequestLog(m_service);
    ASSERT_EQ(4u, log.size());
    const char* types[] = {"ERegister", "EResponses", "EGetRegData", "EResponses"};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(types[i], log[i].Get("type")) << i;
        EXPECT_EQ(i % 2 ? 1 : -1, log[i].Int("results")) << i;
    }
    EXPECT_EQ("returned", log[3].Get("cookie"));
    EXPECT_EQ(2, m_service.Counter("conversations-ended"));
    EXPECT_EQ(0, m_service.Counter("unexpected"));
}

// The relay benchmark's script: N rounds of one relayed serial-number
// request on one connection, then the update check's end.
TEST_F(Conversation, RoundsScriptRelaysOneCommandPerRound)
{
    ASSERT_NO_FATAL_FAILURE(Script("rounds"));
    ASSERT_TRUE(m_service.Control("set rounds=3").ok);
    ASSERT_EQ("", Converse(pbRequest::EUpdate)) << m_log.All();
    EXPECT_EQ(pbResponse::EUpdateResponse, m_last.type());
    EXPECT_FALSE(m_last.updateresponse().fwupdateavailable());

    const std::vector<DevSimAnswer> log = RequestLog(m_service);
    ASSERT_EQ(4u, log.size());
    for (size_t i = 1; i < log.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        EXPECT_EQ("rounds", log[i].Get("conversation"));
        const pbRequest request = Decoded(log[i]);
        ASSERT_EQ(1, request.results().ifresponse_size());
        // The serial number's answer: 0x53, 8 bytes + 4, code 0x04.
        EXPECT_EQ("530c04", DevSim::Hex(std::vector<uint8_t>(request.results().ifresponse(0).data().begin(),
                                                             request.results().ifresponse(0).data().begin() + 3)));
    }
    EXPECT_EQ(1, m_service.Counter("handshakes"));
    EXPECT_EQ(1, m_service.Counter("conversations-ended"));
}

// Files that cannot be written as they came: an empty firmware image, a
// file without a name, a name that leaves the card. Each fails the update
// before the interface hears of it; none is reported as written.
TEST_F(Conversation, UnusableFilesFailTheUpdate)
{
    struct Case {
        const char* name;
        const char* fault;
        const char* failure;
    } cases[] = {
        {"empty image", "fault file name=image.bin", "Failed to update firmware: the image is empty"},
        {"no name", "fault file data=0102", "The service sent a file without a name"},
        {"empty name", "fault file name= data=0102", "The service sent a file without a name"},
        {"out of the card", "fault file name=../../../x/y.bin data=0102", "Failed to open file: invalid name"},
        {"from the top", "fault file name=/x/y.bin data=0102", "Failed to open file: invalid name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_service.Control("reset-counters").ok);
        ASSERT_TRUE(m_service.Control(c.fault).ok) << c.fault;
        const long long commands = Counter("commands");

        EXPECT_EQ(c.failure, Converse(pbRequest::EFWUpdate)) << m_log.All();

        EXPECT_EQ(commands, Counter("commands")) << "the interface was asked";
        EXPECT_EQ(1, m_service.Counter("requests")) << "reported as written";
        EXPECT_EQ("0", m_sim.Control("image").Get("received"));
        EXPECT_EQ(0, m_sim.Control("files").Int("entries")) << m_sim.Control("files").raw;
    }
}

// A name that is not UTF-8 keeps its bytes on the way to the card.
TEST_F(Conversation, Latin1FileNameKeepsItsBytes)
{
    ASSERT_NO_FATAL_FAILURE(Script("check"));
    ASSERT_TRUE(m_service.Control("fault file name=\"caf\xE9.bin\" data=0a0b0c").ok);
    // After the file the service's script answers whatever comes.
    Converse(pbRequest::EUpdate);
    const DevSimAnswer file = m_sim.Control("file path=\"caf\xE9.bin\"");
    ASSERT_TRUE(file.ok) << m_sim.Control("files").raw;
    EXPECT_EQ("0a0b0c", file.Get("data"));
    const pbRequest reported = Decoded(m_service.Control("request n=2"));
    EXPECT_EQ(pbRequest::EFileWritten, reported.type());
}

// The service's certificate is taken only as the job's extra trusted
// certificate and only under the name it was made for; a refused
// connection never carries a request.
TEST(ServiceTls, RefusedUnlessTrustedAndRightlyNamed)
{
    struct Case {
        const char* name;
        const char* certificateFor; // --host-name
        const char* urlHost;
        bool trusted;
        bool accepted;
        const char* error; // part of the transfer's error text
    } cases[] = {
        {"trusted by address", "localhost", "127.0.0.1", true, true, ""},
        {"trusted by name", "localhost", "localhost", true, true, ""},
        {"not trusted", "localhost", "127.0.0.1", false, false, "SSL peer certificate"},
        // libcurl's text does not say which check failed; the case above
        // with the same trust and the right name is the contrast.
        {"another name", "updates.vx417wifi.test", "localhost", true, false, "SSL peer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        norvcode::CRPC::m_cookie.clear();
        ServiceSim service({"--script", "check", "--host-name", c.certificateFor});
        ASSERT_TRUE(service.Started()) << service.StartError();
        ServiceJob job(service.Url(c.urlHost), c.trusted ? service.CertFile() : std::string());
        pbRequest request;
        request.set_type(pbRequest::EUpdate);
        pbResponse response;
        const std::string failure = FailureOf([&]() { job.ExecRPC(request, response); });
        if (c.accepted) {
            EXPECT_EQ("", failure);
            EXPECT_EQ(pbResponse::ECommands, response.type());
            EXPECT_EQ(1, service.Counter("requests"));
            continue;
        }
        EXPECT_TRUE(Contains(failure, "Failed to connect to server: ")) << failure;
        EXPECT_TRUE(Contains(failure, c.error)) << failure;
        EXPECT_EQ(0, service.Counter("requests"));
        EXPECT_GE(service.Counter("tls-started"), 1);
        EXPECT_TRUE(norvcode::CRPC::m_cookie.empty());
    }
}

} // namespace
