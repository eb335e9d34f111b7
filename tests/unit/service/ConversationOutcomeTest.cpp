// The service library's conversations as both programs use them, against
// the two simulators: which kind of failure each call reports (the command
// line's exit status rests on it), and when the interface is said to be out
// of its application for a new firmware (its Ctrl-C rests on that).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plkutil/StopRequest.h"
#include "service/ServiceInterface.h"
#include "tests/support/DevSim.h"
#include "tests/support/ServiceSim.h"

namespace {

using vxtest::DevSim;
using vxtest::ServiceSim;

// The answers a program gives the service library about itself. Progress is dropped; at-risk
// notices are recorded in call order, so a test can check their number and sequence.
class Job : public vxservice::JobIdentity {
public:
    Job(std::string url, std::string certificate) : m_url(std::move(url)), m_certificate(std::move(certificate)) {}
    std::string server() override { return m_url; }
    std::string userAgent() override { return "VX417 WiFi"; }
    std::string appVersion() override { return "2203.1"; }
    std::string appLanguage() override { return "en_GB"; }
    wxString trustedCertificates() override { return wxString::FromUTF8(m_certificate); }
    void PostProgressEvent(const wxString&, int, int) const override {}
    void FirmwareAtRisk(bool atRisk) override { atRiskCalls.push_back(atRisk); }

    std::vector<bool> atRiskCalls;

private:
    std::string m_url;
    std::string m_certificate;
};

// Overrides two options and leaves the simulator's other defaults as they are; applied when the
// fixture constructs m_sim.
DevSim::Options Fast()
{
    DevSim::Options o;
    o.linkUs = 0;
    o.restartMs = 100;
    return o;
}

// Each test gets its own pair of simulators, one Job and one conversation. The conversation
// reports back to that same Job while it works, so the Job has to outlive it: TearDown releases
// the conversation first, and m_job is destroyed afterwards with the fixture.
class ConversationOutcome : public ::testing::Test {
protected:
    ConversationOutcome() : m_sim(Fast()), m_service({"--script", "all"}) {}

    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Started()) << m_sim.StartError();
        ASSERT_TRUE(m_service.Started()) << m_service.StartError();
        m_sim.ExportShimSocket();
        m_job.reset(new Job(m_service.Url("127.0.0.1"), m_service.CertFile()));
        m_conversation = vx417_service()->NewConversation(*m_job);
    }

    void TearDown() override
    {
        m_conversation->Release();
        // The stop request is static state, not part of the fixture; left raised, it would reach
        // into the next test's conversation.
        plkutil::StopRequest::Reset();
        if (HasFailure())
            std::cerr << "interface simulator log:\n" << m_sim.Log() << "service simulator log:\n" << m_service.Log();
    }

    // A refused control line would leave a case testing the wrong situation, so it counts as a
    // failure. ASSERT leaves only this helper: the failure is recorded and the calling test goes
    // on.
    void Control(const DevSim& sim, const std::string& line)
    {
        const auto a = sim.Control(line);
        ASSERT_TRUE(a.ok) << line << ": " << a.error;
    }
    void Control(const ServiceSim& service, const std::string& line)
    {
        const auto a = service.Control(line);
        ASSERT_TRUE(a.ok) << line << ": " << a.error;
    }

    DevSim m_sim;
    ServiceSim m_service;
    std::unique_ptr<Job> m_job;
    vxservice::Conversation* m_conversation = nullptr;
};

enum ECall { ECheck, EUpdate, ERegister };

// All cases run on one conversation and one pair of simulators, so each starts by undoing what the
// earlier ones set. The call's result, LastFailure and the text are then compared with the row.
TEST_F(ConversationOutcome, EachFailureIsTheSideItCameFrom)
{
    struct Case {
        const char* name;
        ECall call;
        const char* device;  // a control line for the interface, or null
        const char* service; // one for the service, or null
        bool stop;
        bool done;
        // Looked at only when the call fails, as is the text below.
        vxservice::EFailure failure;
        // What the user's text (or, with a leading '=', the cause) holds.
        const char* text;
    } cases[] = {
        {"a sound check", ECheck, nullptr, nullptr, false, true, vxservice::ENoFailure, ""},
        {"the service's error text", ECheck, nullptr, "fault error text=down count=0", false, false,
         vxservice::EServiceFailed, "down"},
        {"an HTTP error", EUpdate, nullptr, "fault status code=500 count=0", false, false, vxservice::EServiceFailed,
         "server error (500)"},
        {"not an answer", ERegister, nullptr, "fault garbage count=0", false, false, vxservice::EServiceFailed,
         "Failed to parse server response"},
        {"an image larger than the interface holds", EUpdate, nullptr, "set image-size=5000000", false, false,
         vxservice::EServiceFailed, "larger than the interface can hold"},
        {"no interface (check)", ECheck, "unplug", nullptr, false, false, vxservice::ENoInterface, "=Device not detected"},
        {"no interface (update)", EUpdate, "unplug", nullptr, false, false, vxservice::ENoInterface,
         "=Device not detected"},
        {"no interface (registration)", ERegister, "unplug", nullptr, false, false, vxservice::ENoInterface,
         "=Device not detected"},
        {"a silent interface", ERegister, "fault silent channel=0x53 cmd=0x04", nullptr, false, false,
         vxservice::EInterfaceFailed, "Unable to communicate with the VX-417wifi device"},
        {"the interface gone in the middle of the image", EUpdate, "fault xmodem cut-at=1024 cut-ack=0", nullptr,
         false, false, vxservice::EInterfaceFailed, "Failed to update firmware"},
        {"the stop request", EUpdate, nullptr, nullptr, true, false, vxservice::EStopped, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Control(m_sim, "fault clear");
        Control(m_sim, "plug");
        // Out of the upload mode an earlier case may have left it in.
        Control(m_sim, "set damaged=0");
        Control(m_service, "fault clear");
        // Puts back the size that the too-large case raises to 5000000, so that later updates get
        // as far as their own fault.
        Control(m_service, "set image-size=4096");
        if (c.device)
            Control(m_sim, c.device);
        if (c.service)
            Control(m_service, c.service);
        // Raised before the call, so the update finds the request already pending.
        if (c.stop)
            plkutil::StopRequest::Raise();

        wxString message;
        bool done = false;
        if (c.call == ECheck) {
            vxservice::UpdateCheck check;
            done = m_conversation->CheckForUpdate(check, message);
        } else if (c.call == EUpdate) {
            done = m_conversation->UpdateFirmware(message);
        } else {
            vxservice::RegistrationAnswer answer;
            done = m_conversation->Register(false, answer, message);
        }
        // Taken back before the next case, whose call would otherwise start with the request still
        // raised.
        plkutil::StopRequest::Reset();
        EXPECT_EQ(c.done, done) << message;
        if (!done) {
            EXPECT_EQ(c.failure, m_conversation->LastFailure()) << message;
            // For "=Device not detected" the sign is cut off and the rest must equal
            // LastFailureText exactly. Other texts need only occur in the message, as "down" does.
            // An empty text is found at position 0 of any message, so the stop case checks the
            // kind of failure alone.
            const std::string text = c.text;
            if (!text.empty() && text[0] == '=')
                EXPECT_EQ(text.substr(1), m_conversation->LastFailureText().utf8_string());
            else
                EXPECT_NE(std::string::npos, message.utf8_string().find(text)) << message;
        }
    }
}

TEST_F(ConversationOutcome, TheInterfaceIsAtRiskFromItsUploadRestartUntilTheImageIsReported)
{
    wxString message;
    ASSERT_TRUE(m_conversation->UpdateFirmware(message)) << message;
    // Equality of the vectors fixes both order and count. The extra parentheses keep the macro
    // from splitting its arguments at the comma in the braces.
    EXPECT_EQ((std::vector<bool>{true, false}), m_job->atRiskCalls);
    // Said once, at the restart into the upload mode, and taken back once,
    // when the service is told that the image is written.
    EXPECT_EQ("installed", m_sim.Control("image").Get("result"));

    // A check never touches the firmware.
    m_job->atRiskCalls.clear();
    vxservice::UpdateCheck check;
    ASSERT_TRUE(m_conversation->CheckForUpdate(check, message)) << message;
    EXPECT_TRUE(m_job->atRiskCalls.empty());

    // A failed update takes it back too.
    Control(m_sim, "fault xmodem cut-at=1024 cut-ack=0");
    // No clear is needed before this update: the check left the list empty, so the pair compared
    // below comes from the failed update alone.
    EXPECT_FALSE(m_conversation->UpdateFirmware(message));
    EXPECT_EQ((std::vector<bool>{true, false}), m_job->atRiskCalls);
}

} // namespace
