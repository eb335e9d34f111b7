// The update check and the firmware update as the tray runs them, against
// both simulators: the service simulator on 127.0.0.1 (its certificate in
// the settings) and the interface simulator on USB through the hidapi shim.
// What each side received is read back from the simulators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MyTaskBarIcon.h"
#include "app/ServerJobs.h"
#include "app/VX417WiFiApp.h"
#include "norvcode/CRPC.h"
#include "vx417_upgradesRPC.pb.h"
#include "platform/DataPaths.h"
#include "tests/gui/ShellFixture.h"
#include "tests/support/DevSim.h"
#include "tests/support/GuiTestUtil.h"
#include "tests/support/ServiceSim.h"
#include "ui/MainFrame.h"

using norvcoderpc::pbRequest;
using vxtest::DevSim;
using vxtest::DevSimAnswer;
using vxtest::PumpUntil;
using vxtest::ServiceSim;
using vxtest::ShellTest;

namespace {

const char* const kNoDeviceStart = "No VX-417wifi device is currently connected to a USB port.";

bool Has(const wxString& text, const char* part)
{
    return text.Find(wxString::FromUTF8(part)) != wxNOT_FOUND;
}

class ServerJobsTest : public ShellTest {
protected:
    ServerJobsTest() : m_service({"--script", "all"}) {}

    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(m_sim.Started()) << m_sim.StartError();
        ASSERT_TRUE(m_service.Started()) << m_service.StartError();
        m_sim.ExportShimSocket();
        UseService(true);
        norvcode::CRPC::m_cookie.clear();
        wxGetApp().m_task.Bind(wxEVT_BUTTON, &ServerJobsTest::OnProgress, this, ID_TASK_PROGRESS);
    }
    void TearDown() override
    {
        wxGetApp().m_task.Unbind(wxEVT_BUTTON, &ServerJobsTest::OnProgress, this, ID_TASK_PROGRESS);
        if (HasFailure())
            std::cerr << "service simulator log:\n" << m_service.Log();
        ShellTest::TearDown();
    }

    // With `configured` false the settings name no service at all.
    void UseService(bool configured)
    {
        vxWriteSetting("ServiceHost", configured ? wxString::Format("127.0.0.1:%d", m_service.Port()) : wxString());
        vxWriteSetting("ServiceCertificate", configured ? wxString::FromUTF8(m_service.CertFile()) : wxString());
        VX417RPCFuture::ReadServiceSettings();
    }

    void Control(ServiceSim& s, const std::string& line) { ASSERT_TRUE(s.Control(line).ok) << line; }
    void Control(DevSim& s, const std::string& line) { ASSERT_TRUE(s.Control(line).ok) << line; }

    // A manual check from the tray menu, to its end.
    void Check()
    {
        wxCommandEvent menu(wxEVT_MENU, ID_MENU_CHKUPDATE);
        m_tray->ProcessEvent(menu);
        ASSERT_TRUE(PumpUntil([&] { return !m_tray->m_chkUpdatePending; }, std::chrono::milliseconds(60000)));
        ASSERT_NE(nullptr, m_tray->m_htmlDlg);
    }
    wxString Page() { return PageText(m_tray->m_htmlDlg).Trim(); }
    wxString OkLabel() { return m_tray->m_htmlDlg->GetOkButton()->GetLabel(); }

    // The first request of the latest conversation, as the service got it.
    pbRequest FirstRequest(DevSimAnswer* record = nullptr)
    {
        const DevSimAnswer r = m_service.Control("request n=1");
        if (record)
            *record = r;
        const std::vector<uint8_t> call = DevSim::FromHex(r.Get("call"));
        pbRequest request;
        EXPECT_TRUE(request.ParseFromArray(call.data(), static_cast<int>(call.size()))) << r.raw;
        return request;
    }

    void OnProgress(wxCommandEvent& e)
    {
        if (e.GetExtraLong() > 0)
            ++m_bars;
        e.Skip();
    }

    DevSim m_sim;
    ServiceSim m_service;
    int m_bars = 0;
};

} // namespace

// A sound interface: the check tells the service its serial number and
// address, and the user sees the service's page, with "Cancel" beside an
// offer.
TEST_F(ServerJobsTest, CheckWithAndWithoutAnOffer)
{
    struct Case {
        const char* script;
        const char* page;
        const char* okLabel;
    } cases[] = {
        {"check", "Your VX-417wifi is up to date", "OK"},
        {"firmware", "Update", "Cancel"},
    };
    Control(m_sim, "set ip=192.168.17.42 joined=1");
    const std::string serial = m_sim.Control("status").Get("serial");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Control(m_service, std::string("script name=") + c.script);
        Control(m_service, "reset-counters");
        ASSERT_NO_FATAL_FAILURE(Check());
        EXPECT_FALSE(m_tray->m_chkUpdateFuture.IsFailed()) << m_tray->m_chkUpdateFuture.GetMessage();
        EXPECT_TRUE(Has(Page(), c.page)) << Page();
        EXPECT_EQ(c.okLabel, OkLabel());
        EXPECT_EQ(1, m_service.Counter("conversations-ended"));
        EXPECT_EQ(0, m_service.Counter("unexpected"));

        DevSimAnswer record;
        const pbRequest first = FirstRequest(&record);
        EXPECT_EQ(pbRequest::EUpdate, first.type());
        ASSERT_TRUE(first.has_updaterq());
        const norvcoderpc::pbUpdateRequest& u = first.updaterq();
        EXPECT_FALSE(u.cbcorrupt());
        EXPECT_TRUE(u.has_cbcorrupt());
        EXPECT_FALSE(u.old());
        EXPECT_EQ(8u, u.sn().size());
        EXPECT_EQ("192.168.17.42", u.ip());
        EXPECT_EQ("2203.1", u.appinfo().version());
        EXPECT_EQ(wxGetApp().m_locale.GetCanonicalName().utf8_string(), u.appinfo().lang());
        EXPECT_TRUE(Has(wxString::FromUTF8(record.raw), "User-Agent: VX417 WiFi")) << record.raw;
    }
}

// An interface whose firmware is damaged waits in its bootloader: the check
// says so and sends neither serial number nor address. One whose bootloader
// reports sound firmware is reset twice around one wait for its return.
TEST_F(ServerJobsTest, BootloaderProbe)
{
    Control(m_service, "script name=check");
    Control(m_sim, "set damaged=1");
    Control(m_sim, "reset-counters");
    ASSERT_NO_FATAL_FAILURE(Check());
    {
        const norvcoderpc::pbUpdateRequest u = FirstRequest().updaterq();
        EXPECT_TRUE(u.cbcorrupt());
        EXPECT_FALSE(u.has_sn());
        EXPECT_FALSE(u.has_ip());
        EXPECT_EQ(0, m_sim.Counter("cmd.54:01"));
    }

    // Sound firmware, but the interface waits in its bootloader.
    Control(m_service, "reset-counters");
    Control(m_sim, "set damaged=0");
    Control(m_sim, "restart into=upload");
    ASSERT_TRUE(PumpUntil([&] {
        const DevSimAnswer s = m_sim.Control("status");
        return s.Get("mode") == "upload" && s.Get("fw-status") == "4";
    }, std::chrono::milliseconds(30000))) << m_sim.Control("status").raw;
    Control(m_sim, "reset-counters");
    ASSERT_NO_FATAL_FAILURE(Check());
    EXPECT_EQ(2, m_sim.Counter("cmd.54:01"));
    EXPECT_GE(m_sim.Counter("restarts"), 1);
    const norvcoderpc::pbUpdateRequest u = FirstRequest().updaterq();
    EXPECT_EQ(8u, u.sn().size());
    EXPECT_TRUE(u.has_ip());
}

// The code block's version cannot be read: the service hears that the
// code block is corrupt, so that it offers the recovery, and still gets the
// serial number and address that were read before.
TEST_F(ServerJobsTest, FailedCodeBlockQueryIsReportedAsCorrupt)
{
    Control(m_service, "script name=check");
    Control(m_sim, "set ip=192.168.17.43 joined=1");
    Control(m_sim, "fault error channel=4 cmd=0x05 count=1");
    Control(m_sim, "reset-counters");
    ASSERT_NO_FATAL_FAILURE(Check());
    EXPECT_GE(m_sim.Counter("errors-sent"), 1) << "the query did not fail";
    const norvcoderpc::pbUpdateRequest u = FirstRequest().updaterq();
    EXPECT_TRUE(u.has_cbcorrupt());
    EXPECT_TRUE(u.cbcorrupt());
    EXPECT_EQ(8u, u.sn().size());
    EXPECT_EQ("192.168.17.43", u.ip());

    // The next check reads it again and says it is sound.
    Control(m_service, "reset-counters");
    ASSERT_NO_FATAL_FAILURE(Check());
    const norvcoderpc::pbUpdateRequest again = FirstRequest().updaterq();
    EXPECT_TRUE(again.has_cbcorrupt());
    EXPECT_FALSE(again.cbcorrupt());
}

// A failed check shows its own cause; only a missing interface gives the
// no-device text. Each time the next check works again.
TEST_F(ServerJobsTest, CheckFailuresShowTheirCause)
{
    struct Case {
        const char* name;
        const char* serviceFault;  // null: none
        bool configured;
        bool unplugged;
        const char* page;  // the start of what the user sees
    } cases[] = {
        {"service error", "fault error text=\"Service down for maintenance <b>\"", true, false,
         "Service down for maintenance <b>"},
        {"unparsable answer", "fault garbage", true, false, "Failed to parse server response"},
        {"HTTP 500", "fault status code=500", true, false, "Failed to connect to server: server error (500)"},
        {"no service configured", nullptr, false, false, "Failed to connect to server: "},
        {"no interface", nullptr, true, true, kNoDeviceStart},
    };
    Control(m_service, "script name=check");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseService(c.configured);
        if (c.serviceFault)
            Control(m_service, c.serviceFault);
        if (c.unplugged)
            Control(m_sim, "unplug");
        ASSERT_NO_FATAL_FAILURE(Check());
        EXPECT_TRUE(m_tray->m_chkUpdateFuture.IsFailed());
        EXPECT_TRUE(Page().StartsWith(wxString::FromUTF8(c.page))) << Page();
        EXPECT_EQ(c.unplugged, Page().StartsWith(kNoDeviceStart)) << Page();
        EXPECT_EQ("OK", OkLabel());

        Control(m_service, "fault clear");
        if (c.unplugged) {
            Control(m_sim, "plug");
            ASSERT_TRUE(PumpUntil([&] { return m_sim.Control("status").Get("plugged") == "1"; }, std::chrono::milliseconds(30000)));
        }
        UseService(true);
        ASSERT_NO_FATAL_FAILURE(Check());
        EXPECT_FALSE(m_tray->m_chkUpdateFuture.IsFailed()) << m_tray->m_chkUpdateFuture.GetMessage();
        EXPECT_TRUE(Has(Page(), "Your VX-417wifi is up to date")) << Page();
    }
}

// The offer taken: the service drives the update, the interface takes the
// image whole, the pack lands as /5.bin and the user is told.
TEST_F(ServerJobsTest, FirmwareUpdateEndToEnd)
{
    Control(m_service, "script name=firmware");
    ASSERT_NO_FATAL_FAILURE(Check());
    ASSERT_EQ("Cancel", OkLabel());
    Control(m_service, "reset-counters");
    m_tray->StartFWUpdate();
    ASSERT_TRUE(PumpUntil([&] { return m_tray->m_htmlDlg && Has(Page(), "Firmware upgrade completed."); }, std::chrono::milliseconds(120000)))
        << (m_tray->m_htmlDlg ? Page() : wxString("no dialog")) << "\n" << m_tray->m_updateFWFuture.GetMessage();
    EXPECT_TRUE(Frame()->IsShown());
    EXPECT_GE(m_bars, 1);
    EXPECT_EQ(pbRequest::EFWUpdate, FirstRequest().type());
    EXPECT_EQ(1, m_service.Counter("conversations-ended"));

    const DevSimAnswer image = m_sim.Control("image");
    EXPECT_EQ("installed", image.Get("result")) << image.raw;
    EXPECT_EQ(m_service.Control("file name=image.bin").Get("crc32"), image.Get("crc32"));
    EXPECT_EQ("0.252", m_sim.Control("status").Get("fw"));
    EXPECT_EQ(m_service.Control("file name=pack.bin").Get("data"), m_sim.Control("file path=/5.bin").Get("data"));
}

// An update in which nothing was written: the service's image comes empty,
// or its file without a name. The user is told it failed, never that it
// completed, and the interface got no image.
TEST_F(ServerJobsTest, FirmwareUpdateThatWritesNothingIsAFailure)
{
    struct Case {
        const char* name;
        const char* fault; // on the third request: the one that fetches the image
        const char* page;
    } cases[] = {
        {"empty image", "fault file name=image.bin after=2", "Failed to update firmware: the image is empty"},
        {"file without a name", "fault file data=0102 after=2", "The service sent a file without a name"},
    };
    Control(m_service, "script name=firmware");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Check());
        ASSERT_EQ("Cancel", OkLabel()) << Page();
        Control(m_service, "reset-counters");
        Control(m_sim, "reset-counters");
        Control(m_service, c.fault);
        m_tray->StartFWUpdate();
        ASSERT_TRUE(PumpUntil([&] {
            return m_tray->m_htmlDlg && (Has(Page(), c.page) || Has(Page(), "Firmware upgrade completed."));
        }, std::chrono::milliseconds(120000))) << (m_tray->m_htmlDlg ? Page() : wxString("no dialog"));
        EXPECT_TRUE(Has(Page(), c.page)) << Page();
        EXPECT_FALSE(Has(Page(), "Firmware upgrade completed.")) << Page();
        EXPECT_EQ("0", m_sim.Control("image").Get("received")) << m_sim.Control("image").raw;
        EXPECT_EQ(3, m_service.Counter("requests")) << "reported as written";
        Control(m_service, "fault clear");
    }
}

// The firmware update reports the service's own text.
TEST_F(ServerJobsTest, FirmwareUpdateShowsTheServicesError)
{
    Control(m_service, "script name=firmware");
    Control(m_service, "fault error text=\"No firmware for this interface\"");
    m_tray->StartFWUpdate();
    ASSERT_TRUE(PumpUntil([&] { return m_tray->m_htmlDlg && m_tray->m_htmlDlg->GetOkButton()->IsShown(); }, std::chrono::milliseconds(60000)));
    EXPECT_EQ("No firmware for this interface", Page());
    EXPECT_EQ(0, m_sim.Counter("xmodem-transfers"));
}

// An automatic check shows nothing while it talks to the service (whose
// first answer carries a page of its own to show), and at its end only an
// offer.
TEST_F(ServerJobsTest, AutomaticCheckShowsOnlyAnOffer)
{
    struct Case {
        const char* script;
        bool offered;
    } cases[] = {{"check", false}, {"firmware", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Control(m_service, std::string("script name=") + c.script);
        Control(m_service, "reset-counters");
        m_tray->AutoChkUpdate();
        ASSERT_TRUE(m_tray->m_chkUpdatePending);
        bool shownWhilePending = false;
        ASSERT_TRUE(PumpUntil([&] {
            if (!m_tray->m_chkUpdatePending)
                return true;
            shownWhilePending = shownWhilePending || m_tray->m_htmlDlg != nullptr;
            return false;
        }, std::chrono::milliseconds(60000)));
        EXPECT_FALSE(shownWhilePending);
        EXPECT_FALSE(m_tray->m_chkUpdateFuture.IsFailed()) << m_tray->m_chkUpdateFuture.GetMessage();
        EXPECT_EQ(1, m_service.Counter("conversations-ended"));
        if (!c.offered) {
            EXPECT_EQ(nullptr, m_tray->m_htmlDlg);
            continue;
        }
        ASSERT_NE(nullptr, m_tray->m_htmlDlg);
        EXPECT_EQ("VX-417wifi update available", m_tray->m_htmlDlg->GetTitle());
        EXPECT_TRUE(Has(Page(), "Update")) << Page();
        EXPECT_EQ("Cancel", OkLabel());
    }
}
