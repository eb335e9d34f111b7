// The main window's registration flow against both simulators: the service
// simulator's registration conversations on 127.0.0.1 and the interface
// simulator on USB through the hidapi shim. The browser is
// tests/gui/record-browser, which appends each address it gets to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "app/OkCancelDialog.h"
#include "app/VX417WiFiApp.h"
#include "norvcode/CRPC.h"
#include "vx417_upgradesRPC.pb.h"
#include "platform/DataPaths.h"
#include "tests/gui/ShellFixture.h"
#include "tests/support/DevSim.h"
#include "tests/support/GuiTestUtil.h"
#include "tests/support/ServiceSim.h"
#include "ui/MainFrame.h"
#include "ui/RegisterFuture.h"

using norvcoderpc::pbRequest;
using vxtest::DevSim;
using vxtest::DevSimAnswer;
using vxtest::OtherApplicationLock;
using vxtest::Pump;
using vxtest::PumpUntil;
using vxtest::ServiceSim;
using vxtest::ShellTest;

namespace {

const char* const kCancelLabel = "Cancel registration";
const char* const kCancelTip = "Waiting for registration to complete, click cancel to stop the update.";
const char* const kNoPage = "The service did not send a registration page.";
const char* const kRefused = "The service sent a registration page address that cannot be opened.";
const char* const kNotConfirmed = "The service did not confirm the registration.";

// Collects the log lines of the test, the worker's included (the toolkit
// hands those to the GUI thread).
class LogCapture : public wxLog {
public:
    LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }
    bool Has(const wxString& part) const
    {
        for (const wxString& line : m_lines)
            if (line.Find(part) != wxNOT_FOUND)
                return true;
        return false;
    }
    wxString All() const
    {
        wxString text;
        for (const wxString& line : m_lines)
            text << line << "\n";
        return text;
    }

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { m_lines.push_back(msg); }

private:
    wxLog* m_previous;
    std::vector<wxString> m_lines;
};

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

class RegistrationTest : public ShellTest {
protected:
    RegistrationTest() : m_service({"--script", "register"}) {}

    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(m_sim.Started()) << m_sim.StartError();
        ASSERT_TRUE(m_service.Started()) << m_service.StartError();
        m_sim.ExportShimSocket();
        vxWriteSetting("ServiceHost", wxString::Format("127.0.0.1:%d", m_service.Port()));
        vxWriteSetting("ServiceCertificate", wxString::FromUTF8(m_service.CertFile()));
        VX417RPCFuture::ReadServiceSettings();
        norvcode::CRPC::m_cookie.clear();
        m_browserLog = wxFileName::CreateTempFileName("vxbrowser");
        wxSetEnv("VX_BROWSER_LOG", m_browserLog);
        // Only the registration talks to the service: the weekly update
        // check counts as done today.
        MainFrame::WeeklyCheckDue(vxSettings(), wxDateTime::Now());
        // The device poll only runs while the window is shown; the first
        // complete read enables the register button.
        ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
        ASSERT_TRUE(PumpUntil([&] { return Button()->IsEnabled(); }, std::chrono::seconds(60)));
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "service simulator log:\n" << m_service.Log() << "log:\n" << m_log.All();
        ShellTest::TearDown();
        wxRemoveFile(m_browserLog);
    }

    void Control(ServiceSim& s, const std::string& line) { ASSERT_TRUE(s.Control(line).ok) << line; }
    void Control(DevSim& s, const std::string& line) { ASSERT_TRUE(s.Control(line).ok) << line; }

    wxButton* Button() { return Frame()->m_registerButton; }
    RegisterFuture& Job() { return Frame()->m_registerFuture; }
    bool TimerRunning() { return Frame()->m_deviceTimer && Frame()->m_deviceTimer->IsRunning(); }

    void Click(wxWindow* button)
    {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }
    void ClickRegister() { Click(Button()); }

    // The registration dialogs on the screen.
    static std::vector<OkCancelDialog*> Dialogs()
    {
        std::vector<OkCancelDialog*> found;
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* d = dynamic_cast<OkCancelDialog*>(top))
                if (d->IsShown() && !wxTheApp->IsScheduledForDestruction(d))
                    found.push_back(d);
        return found;
    }
    OkCancelDialog* WaitForDialog()
    {
        if (!PumpUntil([&] { return Dialogs().size() == 1 && !Job().m_pending; }, std::chrono::seconds(60)))
            return nullptr;
        return Dialogs()[0];
    }
    // The flow has ended: no run out, the button given back.
    bool WaitForEnd()
    {
        return PumpUntil([&] { return !Job().m_pending && !Frame()->m_registering; }, std::chrono::seconds(60));
    }

    std::vector<wxString> BrowserUrls()
    {
        wxString text;
        wxFFile file(m_browserLog);
        if (file.IsOpened())
            file.ReadAll(&text);
        std::vector<wxString> urls;
        for (const wxString& line : wxStringTokenize(text, "\n"))
            urls.push_back(line);
        return urls;
    }

    std::vector<std::string> RequestTypes()
    {
        std::vector<std::string> types;
        const DevSimAnswer log = m_service.Control("requests");
        if (!log.ok)
            ADD_FAILURE() << "the service simulator's request log: " << log.error;
        const long long count = log.Int("count");
        for (long long i = 1; i <= count; ++i)
            types.push_back(log.Get("type." + std::to_string(i)));
        if (std::find(types.begin(), types.end(), "") != types.end())
            ADD_FAILURE() << log.raw;
        return types;
    }
    pbRequest Request(int n)
    {
        const DevSimAnswer r = m_service.Control("request n=" + std::to_string(n));
        const std::vector<uint8_t> call = DevSim::FromHex(r.Get("call"));
        pbRequest request;
        EXPECT_TRUE(request.ParseFromArray(call.data(), static_cast<int>(call.size()))) << r.raw;
        return request;
    }
    // The registration page the simulator names for the serial number `sn`.
    std::string PageFor(const std::string& sn)
    {
        const DevSimAnswer status = m_service.Control("status");
        std::string url = status.Get("url");
        if (url.rfind("/rpwifi") == std::string::npos) {
            ADD_FAILURE() << "the service simulator's address: " << status.raw << status.error;
            return std::string();
        }
        url.replace(url.rfind("/rpwifi"), std::string::npos, "/register?sn=" + Hex(sn));
        return url;
    }

    // The browser starts in the background: an address of its own, opened
    // after the run, is the one it has got once that address is in.
    void ExpectNothingOpened()
    {
        const wxString sentinel = "https://sentinel.example/";
        MainFrame::OpenLinkInBrowser(sentinel);
        ASSERT_TRUE(PumpUntil([&] {
            const std::vector<wxString> urls = BrowserUrls();
            return std::find(urls.begin(), urls.end(), sentinel) != urls.end();
        }));
        Pump();
        EXPECT_EQ(std::vector<wxString>{sentinel}, BrowserUrls());
    }

    // The dialog's text as given, without the line breaks of its wrapping.
    static wxString TextOf(OkCancelDialog* dialog)
    {
        wxString text = dialog->GetText()->GetLabel();
        text.Replace("\n", " ");
        return text;
    }

    void ExpectIdle()
    {
        EXPECT_EQ("Device registration", Button()->GetLabel());
        EXPECT_EQ("", Button()->GetToolTipText());
        EXPECT_FALSE(Frame()->m_registering);
        EXPECT_FALSE(wxIsBusy());
        EXPECT_TRUE(TimerRunning());
    }

    DevSim m_sim;
    ServiceSim m_service;
    wxString m_browserLog;
    LogCapture m_log;
};

} // namespace

// The whole flow: the page opens in the browser, the confirmation dialog
// waits with the poll stopped, and either of its buttons fetches the data.
TEST_F(RegistrationTest, PageThenConfirmationThenData)
{
    for (int answer : {wxID_OK, wxID_CANCEL}) {
        SCOPED_TRACE(answer == wxID_OK ? "OK" : "Cancel");
        Control(m_service, "reset-counters");
        Control(m_sim, "set registered=0");
        wxRemoveFile(m_browserLog);

        ClickRegister();
        EXPECT_EQ(kCancelLabel, Button()->GetLabel());
        EXPECT_EQ(kCancelTip, Button()->GetToolTipText());
        EXPECT_TRUE(Frame()->m_registering);
        EXPECT_TRUE(wxIsBusy());
        EXPECT_FALSE(TimerRunning());

        OkCancelDialog* dialog = WaitForDialog();
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ("", dialog->GetTitle());
        EXPECT_EQ("Click OK when done.", TextOf(dialog));
        EXPECT_TRUE(dialog->GetOkButton()->IsShown());
        EXPECT_TRUE(dialog->GetCancelButton()->IsShown());
        EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));

        const pbRequest first = Request(1);
        EXPECT_EQ(pbRequest::ERegister, first.type());
        EXPECT_EQ(8u, first.sn().size());
        EXPECT_EQ("2203.1", first.appinfo().version());
        ASSERT_TRUE(PumpUntil([&] { return !BrowserUrls().empty(); }));
        EXPECT_EQ(std::vector<wxString>{wxString(PageFor(first.sn()))}, BrowserUrls());

        // Waiting for the user: still registering, the poll stopped.
        Pump();
        EXPECT_EQ(kCancelLabel, Button()->GetLabel());
        EXPECT_TRUE(Frame()->m_registering);
        EXPECT_FALSE(wxIsBusy());
        EXPECT_FALSE(TimerRunning());
        EXPECT_FALSE(Frame()->m_future.IsQueued());

        Click(dialog->FindWindow(answer));
        EXPECT_TRUE(wxIsBusy());
        ASSERT_TRUE(WaitForEnd());
        Pump();
        ExpectIdle();
        EXPECT_TRUE(Dialogs().empty());
        EXPECT_EQ((std::vector<std::string>{"ERegister", "EResponses", "EGetRegData", "EResponses"}), RequestTypes());
        const pbRequest fetch = Request(3);
        EXPECT_EQ(first.sn(), fetch.sn());
        EXPECT_EQ("2203.1", fetch.appinfo().version());
        EXPECT_EQ(2, m_service.Counter("conversations-ended"));
        EXPECT_EQ(0, m_service.Counter("unexpected"));
        // The service drove the interface through the relay.
        EXPECT_EQ("1", m_sim.Control("status").Get("registered"));
        // And the poll reads the interface again.
        const long long sessions = m_sim.Counter("usb-sessions");
        EXPECT_TRUE(PumpUntil([&] { return m_sim.Counter("usb-sessions") > sessions; }));
    }
}

// Every way a run can fail ends in the "Error" dialog with only OK, the
// button restored and the poll restarted; the browser gets nothing but a
// page address of this run that is an http or https URL.
TEST_F(RegistrationTest, FailuresShowTheErrorDialog)
{
    struct Case {
        const char* name;
        std::vector<std::string> service;  // control lines for the service
        bool inFetch;                      // fails after the page was opened
        const char* text;                  // the dialog's text
        const char* logged;                // a log line part; null: none checked
    } cases[] = {
        {"service error", {"fault error text=\"Registration closed <today>\""}, false, "Registration closed <today>",
         "Registration closed <today>"},
        {"non-web address", {"set register-url=ftp://files.example/reg\\\"x"}, false, kRefused,
         "Refused to open the registration address \"ftp://files.example/reg\\\"x\""},
        {"script address", {"set register-url='javascript:alert(1)'"}, false, kRefused, "javascript:alert(1)"},
        {"web scheme without a host", {"set register-url=https:///register"}, false, kRefused, "https:///register"},
        {"answer without an address type", {"fault garbage data=0800 after=1"}, false, kNoPage,
         "without a page address"},
        {"address type without an address", {"fault garbage data=0804 after=1"}, false, kNoPage,
         "without a page address"},
        {"fetch without the data", {"fault garbage data=0800 after=2"}, true, kNotConfirmed, "without the data"},
        {"fetch failing", {"fault error text=\"No account\" after=2"}, true, "No account", "No account"},
    };
    // The address and the record of an earlier run are still in the job.
    Job().m_registrationURL = "https://stale.example/register";
    Job().m_urlReceived = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Control(m_service, "fault clear");
        Control(m_service, "set register-url=");
        for (const std::string& line : c.service)
            Control(m_service, line);
        wxRemoveFile(m_browserLog);

        ClickRegister();
        if (c.inFetch) {
            OkCancelDialog* dialog = WaitForDialog();
            ASSERT_NE(nullptr, dialog);
            EXPECT_TRUE(PumpUntil([&] { return BrowserUrls().size() == 1; }));
            Click(dialog->GetOkButton());
        }
        ASSERT_TRUE(WaitForEnd());
        Pump();
        ExpectIdle();
        EXPECT_TRUE(Job().IsFailed());
        const std::vector<OkCancelDialog*> dialogs = Dialogs();
        ASSERT_EQ(1u, dialogs.size());
        OkCancelDialog* error = dialogs[0];
        EXPECT_EQ("Error", error->GetTitle());
        EXPECT_TRUE(TextOf(error).StartsWith(wxString::FromUTF8(c.text))) << TextOf(error);
        EXPECT_TRUE(error->GetOkButton()->IsShown());
        EXPECT_FALSE(error->GetCancelButton()->IsShown());
        if (c.logged) {
            EXPECT_TRUE(m_log.Has(wxString::FromUTF8(c.logged)));
        }
        if (!c.inFetch)
            ExpectNothingOpened();
        Click(error->GetOkButton());
        Pump();
        EXPECT_TRUE(Dialogs().empty());
    }
}

// The reasons that come before the service: the other application's lock
// and an interface that cannot be read.
TEST_F(RegistrationTest, InterfaceUnavailable)
{
    struct Case {
        const char* name;
        bool locked;
        const char* text;
    } cases[] = {
        {"other application", true, "The VX-417wifi interface is in use by the VX-417 PC Application"},
        {"unplugged", false, "Unable to communicate with the VX-417wifi device: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OtherApplicationLock> lock;
        if (c.locked) {
            lock = std::make_unique<OtherApplicationLock>();
            ASSERT_TRUE(lock->Held());
        } else {
            Control(m_sim, "unplug");
        }
        Control(m_service, "reset-counters");
        ClickRegister();
        ASSERT_TRUE(WaitForEnd());
        Pump();
        const std::vector<OkCancelDialog*> dialogs = Dialogs();
        ASSERT_EQ(1u, dialogs.size());
        EXPECT_TRUE(TextOf(dialogs[0]).StartsWith(c.text)) << TextOf(dialogs[0]);
        if (!c.locked) {
            EXPECT_GT(TextOf(dialogs[0]).length(), strlen(c.text)) << "the cause follows";
        }
        EXPECT_EQ(0, m_service.Counter("requests"));
        EXPECT_TRUE(TimerRunning());
        Click(dialogs[0]->GetOkButton());
        Pump();
    }
}

// The button gives up at once, but a run that is out ends as usual: its
// page opens and the confirmation follows. No second run starts while the
// first is out.
TEST_F(RegistrationTest, CancelByTheButtonWhileTheJobIsOut)
{
    auto& blocker = HoldRunner();
    ClickRegister();
    EXPECT_EQ(kCancelLabel, Button()->GetLabel());
    ClickRegister();
    EXPECT_EQ("Device registration", Button()->GetLabel());
    EXPECT_EQ("", Button()->GetToolTipText());
    EXPECT_FALSE(Frame()->m_registering);
    EXPECT_FALSE(TimerRunning());
    // Asked again while the given-up run is still out: nothing more starts.
    ClickRegister();
    EXPECT_EQ("Device registration", Button()->GetLabel());
    EXPECT_FALSE(Frame()->m_registering);

    blocker.Release();
    OkCancelDialog* dialog = WaitForDialog();
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(PumpUntil([&] { return !BrowserUrls().empty(); }));
    EXPECT_EQ(1u, BrowserUrls().size());
    EXPECT_EQ((std::vector<std::string>{"ERegister", "EResponses"}), RequestTypes());
    EXPECT_FALSE(TimerRunning());

    Click(dialog->GetCancelButton());
    ASSERT_TRUE(PumpUntil([&] { return !Job().m_pending; }, std::chrono::seconds(60)));
    Pump();
    ExpectIdle();
    EXPECT_EQ((std::vector<std::string>{"ERegister", "EResponses", "EGetRegData", "EResponses"}), RequestTypes());
}

// A device read that is out at the click ends before the flow starts: its
// completion neither restarts the poll nor takes the flow's button state.
TEST_F(RegistrationTest, ReadOutAtTheClickEndsFirst)
{
    auto& blocker = HoldRunner();
    if (Frame()->m_deviceTimer)
        Frame()->m_deviceTimer->Stop();
    ASSERT_TRUE(Frame()->m_future.IsQueued() || Frame()->m_future.Queue(true));
    wxTheApp->CallAfter([&] { blocker.Release(); });
    ClickRegister();
    EXPECT_FALSE(Frame()->m_future.IsQueued());
    OkCancelDialog* dialog = WaitForDialog();
    ASSERT_NE(nullptr, dialog);
    EXPECT_TRUE(Frame()->m_registering);
    EXPECT_EQ(kCancelLabel, Button()->GetLabel());
    EXPECT_FALSE(TimerRunning());
    EXPECT_FALSE(Frame()->m_future.IsQueued());
    Click(dialog->GetOkButton());
    ASSERT_TRUE(WaitForEnd());
    Pump();
    ExpectIdle();
}

// What the browser may get from the service, and how a refused address is
// written to the log.
TEST(RegistrationAddressTest, OnlyWebAddressesWithAHostAreOpened)
{
    struct Case {
        const char* url;
        bool opened;
    } cases[] = {
        {"https://localhost:8443/upgrades/register?sn=0102", true},
        {"http://example.com", true},
        {"HTTPS://Example.COM/Register", true},
        {"hTTp://[::1]:80/x", true},
        {"https://rider@example.com/", true},
        {"https://example.com?sn=1#top", true},
        {"https://exämple.de/", true},
        {"", false},
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:rider@example.com", false},
        {"https:example.com", false},
        {"https:/example.com", false},
        {"https:///register", false},
        {"https://:443/", false},
        {"https://rider@/x", false},
        {"https://[]/x", false},
        {"//example.com/", false},
        {"httpx://example.com/", false},
        {" https://example.com/", false},
        {"https://exa mple.com/", false},
        {"https://example.com/\n", false},
        {"https://example.com/\x7f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.opened, RegisterFuture::IsWebAddress(wxString::FromUTF8(c.url)));
    }
    EXPECT_EQ("\"ftp://a\\\"b\\\\c\\x0A\\xC3\\xA4\"", RegisterFuture::QuotedForLog("ftp://a\"b\\c\n\xC3\xA4"));
}
