// How long a service can hold a conversation: a transfer that stalls fails,
// pauses are cut, rounds and commands per answer are bounded, an interface
// that takes nothing of a file ends the write, and the stop request ends
// every one of these states at once. The service simulator plays the
// service, the interface simulator the interface on USB.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <wx/log.h>

#include "norvcode/CRPCFuture.h"
#include "norvcode/HTTPConnection.h"
#include "plkutil/StopRequest.h"
#include "tests/support/ServiceSim.h"
#include "tests/unit/simlink/SimLink.h"

namespace {

using norvcoderpc::pbRequest;
using norvcoderpc::pbResponse;
using simlink::Contains;
using simlink::FailureOf;
using vxtest::DevSim;
using vxtest::ServiceSim;

const char kStopped[] = "Stopped: the program is ending.";
const char kTransferStopped[] = "Failed to connect to server: The transfer was stopped: the program is ending";

class LimitedJob : public norvcode::CRPCFuture {
public:
    LimitedJob(std::string url, std::string certificate) : m_url(std::move(url)), m_certificate(std::move(certificate))
    {
    }
    std::string server() override { return m_url; }
    std::string userAgent() override { return "VX-417wifi Config Utility test"; }
    std::string appVersion() override { return "2203.1"; }
    std::string appLanguage() override { return "en_GB"; }
    wxString trustedCertificates() override { return wxString::FromUTF8(m_certificate); }
    bool Exec() override { return true; }

    void SetupTransport() override
    {
        CRPCFuture::SetupTransport();
        if (m_stallSeconds > 0)
            m_connection->SetStallLimit(plkutil::CCURLHelper::KStallBytesPerSecond, m_stallSeconds);
    }
    // 0 keeps the helper's own limit.
    long m_stallSeconds = 0;

private:
    std::string m_url;
    std::string m_certificate;
};

class ConversationLimits : public simlink::UsbLink {
protected:
    ConversationLimits() : m_service({"--script", "all"}) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(UsbLink::SetUp());
        ASSERT_TRUE(m_service.Started()) << m_service.StartError();
        norvcode::CRPC::m_cookie.clear();
        plkutil::StopRequest::Reset();
        m_job.reset(new LimitedJob(m_service.Url("127.0.0.1"), m_service.CertFile()));
    }

    void TearDown() override
    {
        // Nothing may outlive the test still holding the simulators.
        plkutil::StopRequest::Raise();
        if (m_running.valid())
            m_running.wait();
        plkutil::StopRequest::Reset();
        if (HasFailure())
            std::cerr << "service simulator log:\n" << m_service.Log();
        UsbLink::TearDown();
    }

    void Service(const std::string& line)
    {
        const vxtest::DevSimAnswer a = m_service.Control(line);
        ASSERT_TRUE(a.ok) << line << ": " << a.error;
    }

    // The conversation on a thread of its own, as on the program's worker.
    void Start(pbRequest::RequestType type)
    {
        m_running = std::async(std::launch::async, [this, type]() {
            pbRequest first;
            first.set_type(type);
            m_job->SetAppInfo(first);
            return FailureOf([&]() { m_job->PerformCommands(m_dev, first, m_last); });
        });
    }

    // Waits for `condition`, delivering the conversation's log lines to the
    // capture meanwhile.
    bool WaitFor(const std::function<bool()>& condition, int seconds = 30)
    {
        return DevSim::WaitFor(
            [&]() {
                wxLog::FlushActive();
                return condition();
            },
            std::chrono::seconds(seconds));
    }

    bool Ended(int seconds)
    {
        return WaitFor([this]() { return m_running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                       seconds);
    }

    // The conversation's failure text once it ended by itself. One that is
    // still going after `seconds` (the limit under test did not hold) is
    // stopped, so that the test fails instead of hanging.
    std::string Outcome(int seconds)
    {
        if (!Ended(seconds)) {
            ADD_FAILURE() << "the conversation did not end within " << seconds << " s";
            plkutil::StopRequest::Raise();
        }
        const std::string text = m_running.get();
        wxLog::FlushActive();
        return text;
    }

    bool Logged(const std::string& text) const { return Contains(m_log.All(), text); }

    ServiceSim m_service;
    std::unique_ptr<LimitedJob> m_job;
    pbResponse m_last;
    std::future<std::string> m_running;
};

// What the service holds back, and what the program then sees. The stall
// limit is shortened to 2 s here; everything else is the program's own.
struct StallCase {
    const char* name;
    const char* fault;
};

void PrintTo(const StallCase& c, std::ostream* os)
{
    *os << c.name;
}


const StallCase kStalls[] = {
    // Accepted, never answered: 0 bytes/s from the start.
    {"never_answered", "fault hang ms=120000"},
    // A byte a second: the whole answer would take a minute.
    {"trickle", "fault trickle ms=1000"},
    // 1000 bytes announced that never come, the connection held open.
    {"short_body", "fault short missing=1000 ms=120000"},
};

class Stall : public ConversationLimits, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, FailsWithTheTransferErrorText)
{
    m_job->m_stallSeconds = 2;
    ASSERT_NO_FATAL_FAILURE(Service(GetParam().fault));
    Start(pbRequest::EUpdate);
    EXPECT_EQ("Failed to connect to server: Connection to server timed out", Outcome(60)) << m_log.All();
    EXPECT_EQ(1, m_service.Counter("requests"));
}

INSTANTIATE_TEST_SUITE_P(Faults, Stall, ::testing::ValuesIn(kStalls),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

// Every state a service can keep a conversation in ends at once on the stop
// request, with the helper's real stall limit in force.
struct StopCase {
    const char* name;
    std::vector<std::string> service;
    std::vector<std::string> device;
    // The state is reached: the counter `counter` of the service (of the
    // interface, when it begins with "device:") is at least `value`, and the
    // log has `logged` (when given).
    const char* counter;
    long long value;
    const char* logged;
    // What the conversation ends with; a stop between two transfers gives
    // the relay's text, one during a transfer the transfer's.
    std::vector<std::string> texts;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}


const StopCase kStops[] = {
    {"never_answered", {"fault hang ms=120000"}, {}, "holding", 1, nullptr, {kTransferStopped}},
    {"trickle", {"fault trickle ms=1000"}, {}, "holding", 1, nullptr, {kTransferStopped}},
    {"short_body", {"fault short missing=1000 ms=120000"}, {}, "holding", 1, nullptr, {kTransferStopped}},
    // The pause asked for is cut to a minute, and that minute ends too.
    {"longest_pause",
     {"set sleep-ms=2147483647"},
     {},
     "requests",
     1,
     "The service asked for a pause of 2147483647 ms; pausing 60000 ms",
     {kStopped}},
    {"endless_rounds",
     {"script name=rounds", "set rounds=endless"},
     {},
     "requests",
     50,
     nullptr,
     {kStopped, kTransferStopped}},
    // A thousand commands in one answer on an interface that answers each
    // 200 ms late: the stop comes between two of them.
    {"between_commands",
     {"script name=rounds", "set rounds=1 round-commands=1000"},
     {"fault slow ms=200"},
     "device:commands",
     3,
     nullptr,
     {kStopped}},
};

class Stop : public ConversationLimits, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stop, EndsTheConversationAtOnce)
{
    const StopCase& c = GetParam();
    for (const std::string& line : c.service)
        ASSERT_NO_FATAL_FAILURE(Service(line));
    for (const std::string& line : c.device)
        ASSERT_NO_FATAL_FAILURE(Control(line));
    const std::string device = "device:";
    const bool onDevice = std::string(c.counter).rfind(device, 0) == 0;
    const long long base = onDevice ? Counter(c.counter + device.size()) : 0;
    Start(pbRequest::EUpdate);
    ASSERT_TRUE(WaitFor([&]() {
        const long long n =
            onDevice ? Counter(c.counter + device.size()) - base : m_service.Counter(c.counter);
        return n >= c.value && (!c.logged || Logged(c.logged));
    })) << "the state was not reached: " << m_service.Control("counters").raw << "\n" << m_log.All();
    plkutil::StopRequest::Raise();
    // Far below every limit that would end it otherwise (a minute's pause or
    // stall, two minutes' hold, ten thousand rounds).
    ASSERT_TRUE(Ended(20)) << "still running 20 s after the stop request";
    const std::string text = m_running.get();
    EXPECT_NE(c.texts.end(), std::find(c.texts.begin(), c.texts.end(), text)) << text << "\n" << m_log.All();
}

INSTANTIATE_TEST_SUITE_P(States, Stop, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST_F(ConversationLimits, ConversationEndsAfterItsBoundOfRounds)
{
    // Commands without data: the rounds cost the service's answers only.
    for (const char* line : {"script name=rounds", "set rounds=endless round-command="})
        ASSERT_NO_FATAL_FAILURE(Service(line));
    const long long commands = Counter("commands");
    Start(pbRequest::EUpdate);
    EXPECT_EQ("The service did not end the conversation within 10000 rounds.", Outcome(100));
    EXPECT_EQ(norvcode::CRPCFuture::KMaxRounds, m_service.Counter("requests"));
    EXPECT_EQ(commands, Counter("commands"));
}

struct FloodCase {
    const char* name;
    unsigned commands;
    const char* text;
};

void PrintTo(const FloodCase& c, std::ostream* os)
{
    *os << c.name;
}


const FloodCase kFloods[] = {
    {"at_the_bound", 10000, ""},
    {"one_over", 10001, "The server sent more than 10000 commands in one answer."},
    {"a_million", 1000000, "The server sent more than 10000 commands in one answer."},
};

class Flood : public ConversationLimits, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(Flood, AnswerOverTheBoundIsRefusedBeforeAnyCommand)
{
    const FloodCase& c = GetParam();
    // One round of commands on the interface's serial-number request, then
    // the end.
    for (const std::string& line : {std::string("script name=rounds"),
                                    "set rounds=1 round-commands=" + std::to_string(c.commands) + " round-command="})
        ASSERT_NO_FATAL_FAILURE(Service(line));
    const long long commands = Counter("commands");
    Start(pbRequest::EUpdate);
    EXPECT_EQ(c.text, Outcome(120));
    const bool refused = *c.text != '\0';
    EXPECT_EQ(refused ? 1 : 2, m_service.Counter("requests"));
    EXPECT_EQ(commands, Counter("commands")) << "the interface got commands";
}

INSTANTIATE_TEST_SUITE_P(Sizes, Flood, ::testing::ValuesIn(kFloods),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

struct EmptyWriteCase {
    const char* name;
    // Writes in a row that the interface answers with nothing taken; 0
    // for every write.
    unsigned refused;
    bool written;
};

void PrintTo(const EmptyWriteCase& c, std::ostream* os)
{
    *os << c.name;
}


const EmptyWriteCase kEmptyWrites[] = {
    {"two_then_taken", 2, true},
    {"never_taken", 0, false},
};

class EmptyWrites : public ConversationLimits, public ::testing::WithParamInterface<EmptyWriteCase> {};

TEST_P(EmptyWrites, ThreeInARowFailTheFile)
{
    const EmptyWriteCase& c = GetParam();
    Control("fault take-nothing count=" + std::to_string(c.refused));
    // 300 bytes: two writes of the interface when it takes them.
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += "5a";
    ASSERT_NO_FATAL_FAILURE(Service("fault file name=x.bin data=" + data));
    Start(pbRequest::EUpdate);
    const std::string text = Outcome(60);
    if (c.written) {
        // The service's script has no step for the file it did not plan.
        EXPECT_TRUE(Contains(text, "EFileWritten")) << text;
        ASSERT_EQ(2, m_service.Counter("requests"));
        EXPECT_EQ("EFileWritten", m_service.Control("request n=2").Get("type"));
        EXPECT_EQ(300u, m_sim.Control("file path=x.bin").Get("data").size() / 2);
        EXPECT_EQ(2, Counter("writes-refused"));
    } else {
        EXPECT_EQ("The interface took no data of the file x.bin.", text);
        EXPECT_EQ(norvcode::CRPCFuture::KMaxEmptyWrites, Counter("writes-refused"));
        EXPECT_EQ(1, m_service.Counter("requests")) << "the failed write was reported as done";
    }
}

INSTANTIATE_TEST_SUITE_P(Interface, EmptyWrites, ::testing::ValuesIn(kEmptyWrites),
                         [](const ::testing::TestParamInfo<EmptyWriteCase>& info) { return info.param.name; });

} // namespace
