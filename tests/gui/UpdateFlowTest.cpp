// The tray icon's update check and firmware update flows: what the user sees
// while the server jobs are queued, run and report, with the real runner.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/utils.h>

#include "app/CHtmlDialog.h"
#include "app/CPageWindow.h"
#include "app/MyTaskBarIcon.h"
#include "app/ServerJobs.h"
#include "app/VX417WiFiApp.h"
#include "tests/gui/ShellFixture.h"
#include "tests/support/GuiTestUtil.h"
#include "ui/MainFrame.h"

using vxtest::OtherApplicationLock;
using vxtest::Pump;
using vxtest::PumpUntil;
using vxtest::ResultRecorder;
using vxtest::ShellTest;

namespace {

const char* const kInUseText = "The VX-417wifi interface is in use by the VX-417 PC Application";
const char* const kNoDeviceStart = "No VX-417wifi device is currently connected to a USB port.";

class UpdateFlowTest : public ShellTest {
protected:
    void ChooseCheckForUpdates()
    {
        wxCommandEvent menu(wxEVT_MENU, ID_MENU_CHKUPDATE);
        m_tray->ProcessEvent(menu);
    }
    bool WaitForCheck()
    {
        return PumpUntil([&] { return !m_tray->m_chkUpdatePending; });
    }
    // The state every check leaves behind, whatever its outcome.
    void ExpectCheckEnded()
    {
        EXPECT_FALSE(m_tray->m_chkUpdatePending);
        EXPECT_FALSE(wxIsBusy());
        EXPECT_TRUE(Frame()->IsEnabled());
        EXPECT_FALSE(m_tray->m_chkUpdateFuture.m_automatic);
    }
    CHtmlDialog* Dialog() { return m_tray->m_htmlDlg; }
};

// A TCP listener on loopback that takes every connection, counts it and
// closes it at once (so that a client that reached it is not left waiting).
// A connection is counted before the client can read the close, so a page
// laid out on the GUI thread has been counted by the time its layout ends.
class ConnectionCounter {
public:
    ConnectionCounter()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    return;
                if (m_stopping) {
                    ::close(c);
                    return;
                }
                ++m_count;
                ::close(c);
            }
        });
    }
    ~ConnectionCounter()
    {
        // Wakes the accept with a connection of our own, not counted.
        m_stopping = true;
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_port));
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        m_thread.join();
        ::close(c);
        ::close(m_fd);
    }
    int port() const { return m_port; }
    int count() const { return m_count; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<int> m_count{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// Opens of one file, seen through inotify.
class OpenWatch {
public:
    explicit OpenWatch(const wxString& path)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0 || ::inotify_add_watch(m_fd, path.fn_str(), IN_OPEN | IN_ACCESS) < 0)
            throw std::runtime_error("cannot watch the file");
    }
    ~OpenWatch() { ::close(m_fd); }
    // Events since the last call; the opens of a page happen while it is
    // laid out, so they are queued by the time SetPage returns.
    int take()
    {
        alignas(inotify_event) char buf[4096];
        int events = 0;
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                return events;
            for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                ++events;
        }
    }

private:
    int m_fd = -1;
};

} // namespace

// The service's pages open nothing: no web address (the toolkit would fetch
// it itself, on the GUI thread, past TLS and the proxy), no file by any
// spelling, in the result page (updateHtml) and in progress pages
// (displayHtml) alike. A probe page shows that the watches do see a fetch
// and an open when one is made outside the page window.
TEST_F(UpdateFlowTest, ServicePagesOpenNothingOutsideTheProgram)
{
    ConnectionCounter listener;
    const wxString dir = wxFileName::CreateTempFileName("vxpage");
    wxRemoveFile(dir);
    ASSERT_TRUE(wxFileName::Mkdir(dir));
    const wxString file = dir + "/secret.png";
    ASSERT_TRUE(wxFFile(file, "w").Write("not an image"));
    OpenWatch watch(file);
    // Relative addresses are taken from the working directory.
    const wxString previousDir = wxGetCwd();
    ASSERT_TRUE(wxSetWorkingDirectory(dir));

    const wxString web = wxString::Format("http://127.0.0.1:%d/x.png", listener.port());
    const wxString addresses[] = {
        web,
        wxString::Format("ftp://127.0.0.1:%d/x.png", listener.port()),
        "file://" + file,
        "file:" + file,
        file,
        "secret.png",
        "./secret.png",
        "memory:x#file:" + file,
        "memory:../secret.png",
    };
    // The toolkit's own file system, as a page window without the rule
    // would use it, opens these: the watches are live.
    {
        wxFileSystem fs;
        delete fs.OpenFile(web);
        delete fs.OpenFile("file:" + file);
        EXPECT_EQ(1, listener.count());
        EXPECT_GT(watch.take(), 0);
    }
    const int probes = listener.count();

    CChkUpdateFuture& job = m_tray->m_chkUpdateFuture;
    for (const wxString& address : addresses) {
        SCOPED_TRACE(address.utf8_string());
        const wxString page = "<html><body background='" + address + "'><p>Offer</p><img src='" + address +
                              "'><img src=\"" + address + "\"></body></html>";
        // A progress page of a running conversation.
        PostProgress(page, 0, 0);
        ASSERT_NE(nullptr, Dialog());
        EXPECT_TRUE(PageText(Dialog()).Contains("Offer"));
        EXPECT_EQ(probes, listener.count());
        EXPECT_EQ(0, watch.take());

        // The result page of a check.
        job.m_automatic = false;
        job.m_lastAnswer = vxservice::UpdateAnswer();
        job.m_lastAnswer.updateResponse = true;
        job.m_lastAnswer.updateHtml = page.utf8_string();
        wxBeginBusyCursor();
        job.Success();
        ASSERT_NE(nullptr, Dialog());
        EXPECT_TRUE(PageText(Dialog()).Contains("Offer"));
        EXPECT_EQ(probes, listener.count());
        EXPECT_EQ(0, watch.take());
    }
    wxSetWorkingDirectory(previousDir);
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);

    // A page that asks for many addresses: the log names the first three
    // and counts the rest, once per page.
    {
        struct Lines : wxLog {
            Lines() : previous(wxLog::SetActiveTarget(this)) {}
            ~Lines() override { wxLog::SetActiveTarget(previous); }
            void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override { all.push_back(msg); }
            wxLog* previous;
            std::vector<wxString> all;
        } log;
        wxString page = "<html><body><p>Many</p>";
        for (int i = 0; i < 500; ++i)
            page += wxString::Format("<img src='http://127.0.0.1:%d/%d.png'>", listener.port(), i);
        PostProgress(page + "</body></html>", 0, 0);
        EXPECT_EQ(probes, listener.count());
        std::vector<wxString> refusals;
        for (const wxString& line : log.all)
            if (line.StartsWith("Page address"))
                refusals.push_back(line);
        const std::vector<wxString> expected = {
            wxString::Format("Page address refused: http://127.0.0.1:%d/0.png", listener.port()),
            wxString::Format("Page address refused: http://127.0.0.1:%d/1.png", listener.port()),
            wxString::Format("Page address refused: http://127.0.0.1:%d/2.png", listener.port()),
            "Page addresses refused: 497 more",
        };
        EXPECT_EQ(expected, refusals);
    }

    // What stays open to pages: the program's own embedded resources.
    EXPECT_TRUE(CPageWindow::IsOwnResource("memory:logo.png"));
    EXPECT_TRUE(CPageWindow::IsOwnResource("memory:vx-417_icon.2.png"));
    EXPECT_FALSE(CPageWindow::IsOwnResource("memory:"));
    EXPECT_FALSE(CPageWindow::IsOwnResource("Memory:logo.png"));
    EXPECT_FALSE(CPageWindow::IsOwnResource(" memory:logo.png"));
}

// A manual check: "Connecting…" without buttons while the job is out, then the
// job's own text with an OK button. Without a service, the run ends at the
// reasons that come before it: the other application's lock or no interface.
TEST_F(UpdateFlowTest, ManualCheckShowsConnectingThenTheOutcome)
{
    for (bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "other application holds the interface" : "no interface on USB");
        std::unique_ptr<OtherApplicationLock> lock;
        if (locked) {
            lock = std::make_unique<OtherApplicationLock>();
            ASSERT_TRUE(lock->Held());
        }
        ChooseCheckForUpdates();
        ASSERT_NE(nullptr, Dialog());
        EXPECT_EQ(wxString::FromUTF8("Connecting\u2026"), PageText(Dialog()).Trim());
        EXPECT_EQ("Check for updates", Dialog()->GetTitle());
        EXPECT_FALSE(Dialog()->GetOkButton()->IsShown());
        EXPECT_FALSE(Frame()->IsEnabled());
        EXPECT_TRUE(wxIsBusy());

        ASSERT_TRUE(WaitForCheck());
        ExpectCheckEnded();
        ASSERT_NE(nullptr, Dialog());
        EXPECT_TRUE(m_tray->m_chkUpdateFuture.IsFailed());
        EXPECT_EQ("Check for updates", Dialog()->GetTitle());
        EXPECT_TRUE(Dialog()->GetOkButton()->IsShown());
        EXPECT_EQ("OK", Dialog()->GetOkButton()->GetLabel());
        wxString page = PageText(Dialog());
        if (locked)
            EXPECT_EQ(kInUseText, page.Trim());
        else
            EXPECT_TRUE(page.StartsWith(kNoDeviceStart)) << page;
    }
}

// One job object holds one run's answer: asking again while a check is
// pending runs nothing more, and the pending check's dialog stays.
TEST_F(UpdateFlowTest, RepeatedRequestWhilePendingRunsOneCheck)
{
    ResultRecorder results;
    auto& blocker = HoldRunner();
    ChooseCheckForUpdates();
    CHtmlDialog* connecting = Dialog();
    ChooseCheckForUpdates();
    ChooseCheckForUpdates();
    EXPECT_EQ(connecting, Dialog());
    // An automatic check asked for meanwhile is no second run either.
    m_tray->AutoChkUpdate();
    EXPECT_FALSE(m_tray->m_chkUpdateFuture.m_automatic);
    blocker.Release();
    ASSERT_TRUE(WaitUntilRunnerIdle());
    EXPECT_EQ(1, results.Count(&m_tray->m_chkUpdateFuture));
    ExpectCheckEnded();
    // The busy cursor was begun once, and is ended.
    EXPECT_FALSE(wxIsBusy());

    // Once the result is in, the next request is a new run.
    ChooseCheckForUpdates();
    ASSERT_TRUE(WaitForCheck());
    EXPECT_EQ(2, results.Count(&m_tray->m_chkUpdateFuture));
}

// An automatic check shows nothing while it runs; if the user asks for a
// check meanwhile, the pending one becomes the user's and shows its result.
TEST_F(UpdateFlowTest, PendingAutomaticCheckBecomesManualWhenTheUserAsks)
{
    OtherApplicationLock lock;
    ASSERT_TRUE(lock.Held());
    ResultRecorder results;
    // The runner is idle, so the automatic check is queued. Its result waits
    // for the GUI thread, which this test keeps until it pumps.
    m_tray->AutoChkUpdate();
    EXPECT_TRUE(m_tray->m_chkUpdatePending);
    EXPECT_TRUE(m_tray->m_chkUpdateFuture.m_automatic);
    EXPECT_EQ(nullptr, Dialog());
    EXPECT_FALSE(Frame()->IsEnabled());
    EXPECT_TRUE(wxIsBusy());

    ChooseCheckForUpdates();
    EXPECT_FALSE(m_tray->m_chkUpdateFuture.m_automatic);
    ASSERT_NE(nullptr, Dialog());
    EXPECT_EQ(wxString::FromUTF8("Connecting\u2026"), PageText(Dialog()).Trim());

    ASSERT_TRUE(WaitForCheck());
    ExpectCheckEnded();
    EXPECT_EQ(1, results.Count(&m_tray->m_chkUpdateFuture));
    ASSERT_NE(nullptr, Dialog());
    EXPECT_EQ(kInUseText, PageText(Dialog()).Trim());
}

TEST_F(UpdateFlowTest, AutomaticCheckIsSkippedWhileTheRunnerIsBusy)
{
    ResultRecorder results;
    auto& blocker = HoldRunner();
    m_tray->AutoChkUpdate();
    EXPECT_FALSE(m_tray->m_chkUpdatePending);
    EXPECT_FALSE(m_tray->m_chkUpdateFuture.m_automatic);
    EXPECT_FALSE(wxIsBusy());
    EXPECT_TRUE(Frame()->IsEnabled());
    blocker.Release();
    ASSERT_TRUE(WaitUntilRunnerIdle());
    EXPECT_EQ(0, results.Count(&m_tray->m_chkUpdateFuture));
}

// What each outcome of a check shows, by mode: the service's page, its
// firmware offer (the OK button then reads "Cancel"), the job's failure
// text, or the text for an answer without an update record.
TEST_F(UpdateFlowTest, CompletedCheckShowsWhatTheOutcomeCalls)
{
    enum Record { None, NoFwField, FwFalse, FwTrue };
    struct Case {
        const char* name;
        bool automatic;
        bool failed;
        Record record;
        const char* page;  // text of the dialog; null: no dialog
        const char* title;
        const char* okLabel;
    };
    const Case cases[] = {
        {"automatic, no update record", true, false, None, nullptr, nullptr, nullptr},
        {"automatic, offer without firmware field", true, false, NoFwField, nullptr, nullptr, nullptr},
        {"automatic, no firmware update", true, false, FwFalse, nullptr, nullptr, nullptr},
        {"automatic, failed with an offer left from before", true, true, FwTrue, nullptr, nullptr, nullptr},
        {"automatic, firmware update offered", true, false, FwTrue, "Version 2204 für Sie", "VX-417wifi update available",
         "Cancel"},
        {"manual, failed with an offer left from before", false, true, FwTrue, "the job's reason", "Check for updates",
         "OK"},
        {"manual, no update record", false, false, None, "Unknown response from server.", "Check for updates", "OK"},
        {"manual, up to date", false, false, FwFalse, "Version 2204 für Sie", "Check for updates", "OK"},
        {"manual, record without firmware field", false, false, NoFwField, "Version 2204 für Sie", "Check for updates",
         "OK"},
        {"manual, firmware update offered", false, false, FwTrue, "Version 2204 für Sie", "Check for updates",
         "Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (Dialog()) {
            Dialog()->Destroy();
            m_tray->m_htmlDlg = nullptr;
        }
        CChkUpdateFuture& job = m_tray->m_chkUpdateFuture;
        job.m_automatic = c.automatic;
        job.SetMessage("the job's reason");
        job.m_lastAnswer = vxservice::UpdateAnswer();
        if (c.record != None) {
            vxservice::UpdateAnswer& update = job.m_lastAnswer;
            update.updateResponse = true;
            // The page arrives in UTF-8.
            update.updateHtml = "<html><body>Version 2204 f\xC3\xBCr Sie</body></html>";
            update.firmwareOffered = c.record == FwTrue;
        }
        wxBeginBusyCursor();
        Frame()->Disable();
        if (c.failed)
            job.Fail();
        else
            job.Success();
        EXPECT_EQ(c.failed, job.IsFailed());
        EXPECT_FALSE(wxIsBusy());
        EXPECT_TRUE(Frame()->IsEnabled());
        EXPECT_FALSE(job.m_automatic);
        if (!c.page) {
            EXPECT_EQ(nullptr, Dialog());
            continue;
        }
        ASSERT_NE(nullptr, Dialog());
        EXPECT_EQ(wxString::FromUTF8(c.page), PageText(Dialog()).Trim());
        EXPECT_EQ(c.title, Dialog()->GetTitle());
        EXPECT_TRUE(Dialog()->GetOkButton()->IsShown());
        EXPECT_EQ(c.okLabel, Dialog()->GetOkButton()->GetLabel());
    }
}

// The firmware update: the main window goes, the progress message without
// buttons stays while the job is out, and the job's failure text follows
// with an OK button; the main window stays hidden.
TEST_F(UpdateFlowTest, FirmwareUpdateFailureShowsTheJobsText)
{
    OtherApplicationLock lock;
    ASSERT_TRUE(lock.Held());
    ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
    auto& blocker = HoldRunner();
    m_tray->ShowDialog("<html><body>offer</body></html>", true);
    m_tray->StartFWUpdate();
    ASSERT_NE(nullptr, Dialog());
    EXPECT_FALSE(Dialog()->GetOkButton()->IsShown());
    EXPECT_EQ(wxString::FromUTF8("Firmware upgrade in progress, do not unplug the interface\u2026"),
              PageText(Dialog()).Trim());
    EXPECT_FALSE(Frame()->IsShown());

    blocker.Release();
    ASSERT_TRUE(WaitUntilRunnerIdle());
    ASSERT_NE(nullptr, Dialog());
    EXPECT_EQ(kInUseText, PageText(Dialog()).Trim());
    EXPECT_TRUE(Dialog()->GetOkButton()->IsShown());
    EXPECT_FALSE(Frame()->IsShown());
}

TEST_F(UpdateFlowTest, FirmwareUpdateSuccessBringsTheMainWindowBack)
{
    m_tray->m_updateFWFuture.Success();
    Pump();
    EXPECT_TRUE(Frame()->IsShown());
    ASSERT_NE(nullptr, Dialog());
    EXPECT_EQ("Firmware upgrade completed.", PageText(Dialog()).Trim());
    EXPECT_TRUE(Dialog()->GetOkButton()->IsShown());
}

// Progress from a job's worker thread reaches the dialog through the runner.
TEST_F(UpdateFlowTest, JobProgressFromTheWorkerReachesTheDialog)
{
    struct Reporter : MFunctionPointer {
        const VX417RPCFuture* job;
        bool Exec() override
        {
            job->PostProgressEvent("Writing firmware", 300, 150);
            return true;
        }
    } reporter;
    reporter.job = &m_tray->m_updateFWFuture;
    wxGetApp().m_task.Call(&reporter, true);
    ASSERT_TRUE(PumpUntil([&] { return Dialog() != nullptr; }));
    EXPECT_TRUE(PageText(Dialog()).StartsWith("Writing firmware"));
    auto bars = vxtest::gauges(Dialog());
    ASSERT_EQ(1u, bars.size());
    EXPECT_EQ(150, bars[0]->GetValue());
    EXPECT_TRUE(WaitUntilRunnerIdle());
}

// While a firmware update is out, every way of asking for a check (the tray
// menu, the main window's button and its menu) only brings the update's
// progress back to the front: nothing is queued, and its progress stays in
// view. The same holds in the moment between the update job's end and the
// delivery of its result, when the runner is idle again; an automatic check
// asked for then is skipped too. Once the update has reported, a check runs.
TEST_F(UpdateFlowTest, CheckWhileAFirmwareUpdateRunsQueuesNothing)
{
    OtherApplicationLock lock;
    ASSERT_TRUE(lock.Held());
    ResultRecorder results;
    auto& blocker = HoldRunner();
    m_tray->StartFWUpdate();
    ASSERT_NE(nullptr, Dialog());
    m_tray->m_updateFWFuture.PostProgressEvent("Writing firmware", 300, 120);
    Pump();
    CHtmlDialog* progress = Dialog();
    ASSERT_NE(nullptr, progress);
    ASSERT_TRUE(PageText(progress).StartsWith("Writing firmware"));

    const struct {
        const char* name;
        wxEventType type;
        int id;
        bool viaFrame;
    } requests[] = {
        {"tray menu", wxEVT_MENU, ID_MENU_CHKUPDATE, false},
        {"main window button", wxEVT_BUTTON, ID_CHKUPDATE_BUTTON, true},
        {"main window menu", wxEVT_MENU, ID_CHKUPDATE_MENUITEM, true},
    };
    auto expectProgressKept = [&](CHtmlDialog* dialog) {
        ASSERT_NE(nullptr, Dialog());
        EXPECT_EQ(dialog, Dialog());
        EXPECT_TRUE(Dialog()->IsShown());
        EXPECT_TRUE(PageText(Dialog()).StartsWith("Writing firmware")) << PageText(Dialog());
        EXPECT_FALSE(Dialog()->GetOkButton()->IsShown());
        auto bars = vxtest::gauges(Dialog());
        ASSERT_EQ(1u, bars.size());
        EXPECT_EQ(120, bars[0]->GetValue());
        EXPECT_FALSE(m_tray->m_chkUpdatePending);
        EXPECT_FALSE(wxIsBusy());
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.name);
        wxCommandEvent request(r.type, r.id);
        if (r.viaFrame)
            Frame()->GetEventHandler()->ProcessEvent(request);
        else
            m_tray->ProcessEvent(request);
        Pump();
        expectProgressKept(progress);
    }

    // The user closed the progress dialog: asking for a check shows it again,
    // as far as the update has come.
    wxCommandEvent close(wxEVT_BUTTON, wxID_CANCEL);
    progress->GetEventHandler()->ProcessEvent(close);
    Pump();
    ASSERT_EQ(nullptr, Dialog());
    ChooseCheckForUpdates();
    Pump();
    {
        SCOPED_TRACE("progress dialog closed before");
        expectProgressKept(Dialog());
    }

    bool askedAtTheEnd = false;
    results.onResult = [&](const MFunctionPointer* job) {
        if (job != &m_tray->m_updateFWFuture)
            return;
        // The worker has finished the update job; its result is not yet in.
        PumpUntil([] { return !wxGetApp().m_task.isBusy(); });
        m_tray->AutoChkUpdate();
        ChooseCheckForUpdates();
        askedAtTheEnd = true;
        EXPECT_FALSE(m_tray->m_chkUpdatePending);
        EXPECT_FALSE(m_tray->m_chkUpdateFuture.m_automatic);
    };
    blocker.Release();
    ASSERT_TRUE(WaitUntilRunnerIdle());
    EXPECT_TRUE(askedAtTheEnd);
    EXPECT_EQ(1, results.Count(&m_tray->m_updateFWFuture));
    EXPECT_EQ(0, results.Count(&m_tray->m_chkUpdateFuture));
    ASSERT_NE(nullptr, Dialog());
    EXPECT_EQ(kInUseText, PageText(Dialog()).Trim());
    EXPECT_FALSE(wxIsBusy());

    results.onResult = nullptr;
    ChooseCheckForUpdates();
    EXPECT_TRUE(m_tray->m_chkUpdatePending);
    EXPECT_EQ(wxString::FromUTF8("Connecting\u2026"), PageText(Dialog()).Trim());
    ASSERT_TRUE(WaitForCheck());
    ExpectCheckEnded();
    EXPECT_EQ(1, results.Count(&m_tray->m_chkUpdateFuture));
    EXPECT_EQ(kInUseText, PageText(Dialog()).Trim());
}
