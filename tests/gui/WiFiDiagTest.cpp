// The WiFi tests window with the real job runner: what it prints, the request
// it sends, Stop, closing during a run and behind another job, and the ping
// job against the interface simulator over the hidapi shim.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <wx/utils.h>

#include "app/CWiFiDiagnostics.h"
#include "app/DiagFuture.h"
#include "app/MyTaskBarIcon.h"
#include "app/VX417WiFiApp.h"
#include "tests/gui/ShellFixture.h"
#include "tests/support/DevSim.h"
#include "tests/support/GuiTestUtil.h"
#include "ui/MainFrame.h"

using vxtest::DevSim;
using vxtest::Pump;
using vxtest::PumpUntil;
using vxtest::ResultRecorder;
using vxtest::ShellTest;

namespace {

// Sees a window go: set from its destroy event, which the toolkit sends from
// the destructor.
struct GoneWatch {
    explicit GoneWatch(wxWindow* window)
    {
        window->Bind(wxEVT_DESTROY, [this, window](wxWindowDestroyEvent& e) {
            if (e.GetEventObject() == window)
                gone = true;
            e.Skip();
        });
    }
    bool gone = false;
};

// Releases a job that holds the runner after a generous limit, so that a
// window that waits for the whole runner fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(vxtest::BlockingJob& blocker)
        : m_thread([this, &blocker] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
              while (!m_done && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (!m_done) {
                  m_fired = true;
                  blocker.Release();
              }
          })
    {
    }
    ~Watchdog()
    {
        m_done = true;
        m_thread.join();
    }
    bool Fired() const { return m_fired; }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

class WiFiDiagTest : public ShellTest {
protected:
    void TearDown() override
    {
        if (m_tray->m_wifiDlg) {
            CWiFiDiagnostics* window = m_tray->m_wifiDlg;
            GoneWatch watch(window);
            m_tray->m_wifiDlg = nullptr;
            window->Destroy();
            for (auto& blocker : m_blockers)
                blocker->Release();
            EXPECT_TRUE(PumpUntil([&] { return watch.gone; }));
        }
        ShellTest::TearDown();
    }

    CWiFiDiagnostics* OpenFromTheTray()
    {
        wxCommandEvent menu(wxEVT_MENU, ID_MENU_WIFIDIAG);
        m_tray->ProcessEvent(menu);
        Pump();
        return m_tray->m_wifiDlg;
    }

    static void Click(wxButton* button)
    {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }

    // Address, count and time-out as the user enters them, then Start.
    static void StartRun(CWiFiDiagnostics* w, const wxString& address, int count, int timeoutMs = 1000)
    {
        w->m_address->SetValue(address);
        w->m_pingCount->SetValue(count);
        w->m_pingTimeout->SetValue(timeoutMs);
        Click(w->m_startButton);
    }

    static std::string Label(wxButton* button) { return button->GetLabel().utf8_string(); }

    static std::string Output(CWiFiDiagnostics* w) { return w->m_log->GetValue().utf8_string(); }

    static size_t Lines(CWiFiDiagnostics* w)
    {
        const std::string text = Output(w);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    static bool WaitForResult(CWiFiDiagnostics* w)
    {
        return PumpUntil([&] { return !w->IsRunPending(); }, std::chrono::seconds(60));
    }

    static void PostPing(const void* job, const char* address, int seq, long time)
    {
        wxCommandEvent ping(wxEVT_BUTTON, ID_PING_EVENT);
        ping.SetString(address);
        ping.SetInt(seq);
        ping.SetExtraLong(time);
        ping.SetClientData(const_cast<void*>(job));
        wxGetApp().m_task.QueueEvent(ping.Clone());
        Pump();
    }
};

// The interface simulator on USB, reached through the shim by this process.
class WiFiDiagSimTest : public WiFiDiagTest {
protected:
    void SetUp() override
    {
        WiFiDiagTest::SetUp();
        ASSERT_TRUE(m_sim.Started()) << m_sim.StartError();
        m_sim.ExportShimSocket();
    }
    void Control(const std::string& line)
    {
        const auto answer = m_sim.Control(line);
        ASSERT_TRUE(answer.ok) << line << ": " << answer.error;
    }

    DevSim m_sim;
};

} // namespace

// The tray's menu item and the main window's button and menu item open the
// window; there is never more than one, and closing it brings the main
// window back.
TEST_F(WiFiDiagTest, OpenedFromTheTrayAndTheMainWindowOneAtATime)
{
    ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
    CWiFiDiagnostics* first = OpenFromTheTray();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(ID_WIFI_TESTS_WINDOW, first->GetId());
    EXPECT_EQ("WiFi tests", first->GetTitle());
    EXPECT_TRUE(first->IsShown());
    EXPECT_FALSE(Frame()->IsShown());
    EXPECT_EQ("", Output(first));
    EXPECT_EQ("", first->m_address->GetValue());
    EXPECT_EQ(10, first->m_pingCount->GetValue());
    EXPECT_EQ(1, first->m_pingCount->GetMin());
    EXPECT_EQ(100, first->m_pingCount->GetMax());
    EXPECT_EQ(1000, first->m_pingTimeout->GetValue());
    EXPECT_EQ(50, first->m_pingTimeout->GetMin());
    EXPECT_EQ(2000, first->m_pingTimeout->GetMax());
    EXPECT_EQ("Start", Label(first->m_startButton));
    EXPECT_EQ("&Close", Label(first->m_closeButton));

    for (int forwarded : {ID_WIFITESTS_BUTTON, ID_WIFITESTS_MENUITEM}) {
        SCOPED_TRACE(forwarded);
        CWiFiDiagnostics* before = m_tray->m_wifiDlg;
        GoneWatch watch(before);
        wxCommandEvent event(forwarded == ID_WIFITESTS_BUTTON ? wxEVT_BUTTON : wxEVT_MENU, forwarded);
        Frame()->ProcessWindowEvent(event);
        ASSERT_NE(nullptr, m_tray->m_wifiDlg);
        EXPECT_NE(before, m_tray->m_wifiDlg);
        ASSERT_TRUE(PumpUntil([&] { return watch.gone; }));
        int windows = 0;
        for (wxWindow* w : wxTopLevelWindows)
            windows += dynamic_cast<CWiFiDiagnostics*>(w) != nullptr;
        EXPECT_EQ(1, windows);
    }

    CWiFiDiagnostics* last = m_tray->m_wifiDlg;
    GoneWatch watch(last);
    Click(last->m_closeButton);
    EXPECT_EQ(nullptr, m_tray->m_wifiDlg);
    ASSERT_TRUE(PumpUntil([&] { return watch.gone; }));
    EXPECT_TRUE(Frame()->IsShown());
}

// The per-ping lines and the summary, in their exact formats; a failure text
// goes out unchanged; events of another window's job are not printed here.
TEST_F(WiFiDiagTest, LinesAndSummaryFormats)
{
    CWiFiDiagnostics* w = OpenFromTheTray();
    ASSERT_NE(nullptr, w);
    DiagFuture& job = w->m_diagFuture;
    job.m_request.size = 64;

    struct PingCase {
        const char* address;
        int seq;
        long time;
        const char* line;
    };
    const PingCase pings[] = {
        {"10.0.0.1", 0, 20, "64 bytes from 10.0.0.1: seq=0 time=20\n"},
        {"192.168.100.254", 99, 0, "64 bytes from 192.168.100.254: seq=99 time=0\n"},
        {"10.0.0.1", 7, 65534, "64 bytes from 10.0.0.1: seq=7 time=65534\n"},
        {"0.0.0.0", 3, 65535, "Request timeout for seq 3\n"},
    };
    for (const PingCase& c : pings) {
        SCOPED_TRACE(c.line);
        w->m_log->Clear();
        PostPing(&job, c.address, c.seq, c.time);
        EXPECT_EQ(c.line, Output(w));
    }
    w->m_log->Clear();
    int otherJob = 0;
    PostPing(&otherJob, "10.0.0.1", 0, 20);
    PostPing(nullptr, "10.0.0.1", 0, 20);
    EXPECT_EQ("", Output(w));

    struct SummaryCase {
        const char* name;
        const char* address;
        int timeout;
        uint32_t sent, lost, avg, min, max;
        bool ok;
        const char* text;
    };
    const SummaryCase summaries[] = {
        {"all replies", "router.lan", 1000, 10, 0, 20, 20, 20, true,
         "ping summary for router.lan with timeout 1000ms\navg=20, min=20, max=20, 0.0% packet loss\n"},
        {"two lost of ten", "10.1.2.3", 250, 10, 2, 16, 3, 41, true,
         "ping summary for 10.1.2.3 with timeout 250ms\navg=16, min=3, max=41, 20.0% packet loss\n"},
        {"one lost of three", "host", 50, 3, 1, 6, 20, 20, true,
         "ping summary for host with timeout 50ms\navg=6, min=20, max=20, 33.3% packet loss\n"},
        {"no ping made", "host", 2000, 0, 0, 0, 100000, 0, true,
         "ping summary for host with timeout 2000ms\navg=0, min=100000, max=0, 100.0% packet loss\n"},
        {"all lost", "host", 1000, 4, 4, 0, 100000, 0, true,
         "ping summary for host with timeout 1000ms\navg=0, min=100000, max=0, 100.0% packet loss\n"},
        {"failure", "no.such.host", 1000, 0, 0, 0, 0, 0, false, "Failed to resolve domain name"},
    };
    for (const SummaryCase& c : summaries) {
        SCOPED_TRACE(c.name);
        w->m_log->Clear();
        w->m_address->SetValue(c.address);
        w->m_pingTimeout->SetValue(c.timeout);
        // The run asked for ten pings: the loss is over those made.
        job.m_count = 10;
        job.m_sent = c.sent;
        job.m_lost = c.lost;
        job.m_avg = c.avg;
        job.m_min = c.min;
        job.m_max = c.max;
        job.m_error = c.ok ? "not shown" : c.text;
        w->m_startButton->SetLabel("Stop");
        w->m_startButton->Disable();
        if (c.ok)
            job.Success();
        else
            job.Fail();
        EXPECT_EQ(c.text, Output(w));
        EXPECT_EQ("Start", Label(w->m_startButton));
        EXPECT_TRUE(w->m_startButton->IsEnabled());
    }
}

// The request is filled from the controls when Start is pressed; an address
// shorter than three characters (trailing blanks not counted) starts
// nothing. Each run waits behind another job; closing the window then
// returns while that job still holds the runner, and the waiting run is
// withdrawn: it never executes, and no result comes for it.
TEST_F(WiFiDiagTest, RequestFromTheControlsAndClosingBehindAnotherJob)
{
    ResultRecorder results;
    auto& blocker = HoldRunner();
    Watchdog watchdog(blocker);
    FutureTask& runner = wxGetApp().m_task;
    std::vector<const DiagFuture*> jobs;

    std::string longHost;
    for (int i = 0; i < 40; ++i)
        longHost += "\xC3\xBC"; // ü: 80 bytes of UTF-8
    struct Case {
        const char* name;
        std::string address; // UTF-8
        int count, timeout;
        bool starts;
        std::string host; // the 64 bytes sent
    };
    const Case cases[] = {
        {"empty", "", 10, 1000, false, ""},
        {"two characters", "ab", 10, 1000, false, ""},
        {"two characters and blanks", "ab \t ", 10, 1000, false, ""},
        {"blanks only", "     ", 10, 1000, false, ""},
        {"three characters", "abc", 1, 50, true, "abc"},
        {"leading blank counts, trailing blank is sent", " ab ", 100, 2000, true, " ab "},
        {"name", "router.lan", 7, 250, true, "router.lan"},
        {"64 bytes, no terminator", std::string(64, 'h'), 10, 1000, true, std::string(64, 'h')},
        {"cut at 64 bytes", longHost, 10, 1000, true, longHost.substr(0, 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWiFiDiagnostics* w = OpenFromTheTray();
        ASSERT_NE(nullptr, w);
        w->m_log->SetValue("earlier output");
        StartRun(w, wxString::FromUTF8(c.address.c_str()), c.count, c.timeout);
        DiagFuture* job = &w->m_diagFuture;
        if (!c.starts) {
            EXPECT_EQ("Start", Label(w->m_startButton));
            EXPECT_EQ("earlier output", Output(w));
            EXPECT_FALSE(runner.IsPending(job));
            EXPECT_FALSE(w->IsRunPending());
        } else {
            EXPECT_EQ("Stop", Label(w->m_startButton));
            EXPECT_EQ("", Output(w));
            EXPECT_TRUE(runner.IsPending(job));
            const norvcode::TPingReqTag& r = job->m_request;
            EXPECT_EQ(0u, r.address.get());
            std::string sent(r.host, sizeof r.host);
            EXPECT_EQ(c.host + std::string(64 - c.host.size(), '\0'), sent);
            EXPECT_EQ(c.timeout, r.timeout.get());
            EXPECT_EQ(1000, r.interval.get());
            EXPECT_EQ(1, r.count.get());
            EXPECT_EQ(64, r.size.get());
            EXPECT_EQ(1, r.counted);
            EXPECT_EQ(static_cast<uint32_t>(c.count), job->m_count);
            EXPECT_FALSE(job->m_stop);
        }
        GoneWatch watch(w);
        Click(w->m_closeButton);
        EXPECT_EQ(nullptr, m_tray->m_wifiDlg);
        EXPECT_FALSE(runner.IsPending(job));
        EXPECT_TRUE(PumpUntil([&] { return watch.gone; }));
        EXPECT_FALSE(watchdog.Fired()) << "closing waited for the other job";
        jobs.push_back(job);
    }
    blocker.Release();
    ASSERT_TRUE(WaitUntilRunnerIdle());
    EXPECT_EQ(1, results.Count(&blocker));
    for (const DiagFuture* job : jobs)
        EXPECT_EQ(0, results.Count(job));
}

// A run against the simulated interface: one line per ping in its format,
// then the summary (average over the pings requested, loss over the pings
// made); failures of the device show the device's text and nothing else.
TEST_F(WiFiDiagSimTest, RunAgainstTheInterface)
{
    // The maximum is the replies' own field, which differs from their time.
    Control("ping-target ip=10.9.8.7 name=lossy.test times=20,30,40,50 max=23,61,44,52 pattern=..x.");
    CWiFiDiagnostics* w = OpenFromTheTray();
    ASSERT_NE(nullptr, w);
    ResultRecorder results;
    StartRun(w, "lossy.test", 4, 200);
    ASSERT_TRUE(WaitForResult(w));
    EXPECT_EQ("64 bytes from 10.9.8.7: seq=0 time=20\n"
              "64 bytes from 10.9.8.7: seq=1 time=30\n"
              "Request timeout for seq 2\n"
              "64 bytes from 10.9.8.7: seq=3 time=50\n"
              "ping summary for lossy.test with timeout 200ms\n"
              "avg=25, min=20, max=61, 25.0% packet loss\n",
              Output(w));
    EXPECT_EQ(4, m_sim.Counter("pings"));
    EXPECT_EQ(1, results.Count(&w->m_diagFuture));
    EXPECT_EQ("Start", Label(w->m_startButton));
    EXPECT_TRUE(w->m_startButton->IsEnabled());

    // An answer of another kind where the first reply belongs: no reply, not
    // the previous run's last one again.
    Control("fault ping-reply count=1");
    StartRun(w, "lossy.test", 2, 200);
    ASSERT_TRUE(WaitForResult(w));
    EXPECT_EQ("Request timeout for seq 0\n"
              "64 bytes from 10.9.8.7: seq=1 time=30\n"
              "ping summary for lossy.test with timeout 200ms\n"
              "avg=15, min=30, max=61, 50.0% packet loss\n",
              Output(w));
    EXPECT_EQ(6, m_sim.Counter("pings"));

    struct Failure {
        const char* setup;
        const char* address;
        const char* text;
    };
    const Failure failures[] = {
        {nullptr, "no.such.host", "Failed to resolve domain name"},
        {"set ping-available=0", "lossy.test", "Ping request not available"},
        {"unplug", "lossy.test", "Device not detected"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.text);
        if (f.setup)
            Control(f.setup);
        StartRun(w, f.address, 3);
        ASSERT_TRUE(WaitForResult(w));
        EXPECT_EQ(f.text, Output(w));
        EXPECT_EQ("Start", Label(w->m_startButton));
        EXPECT_TRUE(w->m_startButton->IsEnabled());
    }
    EXPECT_EQ(6, m_sim.Counter("pings"));
}

// Stop relabels the button at once; the run ends after its current ping and
// the summary covers the pings made. Until that result is in, Start is
// disabled and a click queues nothing, so the two runs never overlap.
TEST_F(WiFiDiagSimTest, StopEndsTheRunAndNoSecondRunOverlapsIt)
{
    Control("ping-target ip=10.9.8.8 name=steady.test times=20");
    CWiFiDiagnostics* w = OpenFromTheTray();
    ASSERT_NE(nullptr, w);
    ResultRecorder results;
    DiagFuture* job = &w->m_diagFuture;
    StartRun(w, "steady.test", 10);
    ASSERT_TRUE(PumpUntil([&] { return Lines(w) >= 2; }));
    Click(w->m_startButton);
    EXPECT_TRUE(job->m_stop);
    EXPECT_EQ("Start", Label(w->m_startButton));
    EXPECT_FALSE(w->m_startButton->IsEnabled());
    // A click that reaches the handler all the same starts nothing.
    w->m_address->SetValue("other.test");
    Click(w->m_startButton);
    EXPECT_EQ("Start", Label(w->m_startButton));
    EXPECT_TRUE(job->m_stop);
    EXPECT_EQ('s', job->m_request.host[0]);

    ASSERT_TRUE(WaitForResult(w));
    EXPECT_EQ(1, results.Count(job));
    EXPECT_TRUE(w->m_startButton->IsEnabled());
    const long long made = m_sim.Counter("pings");
    ASSERT_GE(made, 2);
    ASSERT_LT(made, 10);
    wxString expected;
    for (long long seq = 0; seq < made; ++seq)
        expected += wxString::Format("64 bytes from 10.9.8.8: seq=%lld time=20\n", seq);
    expected += wxString::Format("ping summary for other.test with timeout 1000ms\n"
                                 "avg=%lld, min=20, max=25, 0.0%% packet loss\n",
                                 20 * made / 10);
    EXPECT_EQ(expected.utf8_string(), Output(w));

    // With the result in, Start is a new run.
    StartRun(w, "steady.test", 1);
    EXPECT_EQ("Stop", Label(w->m_startButton));
    ASSERT_TRUE(WaitForResult(w));
    EXPECT_EQ(2, results.Count(job));
    EXPECT_EQ("64 bytes from 10.9.8.8: seq=0 time=20\n"
              "ping summary for steady.test with timeout 1000ms\n"
              "avg=20, min=20, max=25, 0.0% packet loss\n",
              Output(w));
}

// Stopped while it waits behind another job, the run makes no ping.
TEST_F(WiFiDiagSimTest, StopBeforeTheRunBeginsMakesNoPing)
{
    CWiFiDiagnostics* w = OpenFromTheTray();
    ASSERT_NE(nullptr, w);
    auto& blocker = HoldRunner();
    StartRun(w, "router.lan", 10);
    Click(w->m_startButton);
    EXPECT_EQ("Start", Label(w->m_startButton));
    EXPECT_FALSE(w->m_startButton->IsEnabled());
    blocker.Release();
    ASSERT_TRUE(WaitForResult(w));
    EXPECT_EQ("ping summary for router.lan with timeout 1000ms\n"
              "avg=0, min=100000, max=0, 100.0% packet loss\n",
              Output(w));
    EXPECT_EQ(0, m_sim.Counter("pings"));
}

// Closing during a run stops it after the current ping. The close returns
// at once; the window stays until the run's result has reached it, even if
// the toolkit deletes what is scheduled for deletion first.
TEST_F(WiFiDiagSimTest, ClosingDuringARunStopsItAfterItsCurrentPing)
{
    Control("ping-target ip=10.9.8.9 name=steady.test times=20");
    ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
    CWiFiDiagnostics* w = OpenFromTheTray();
    ASSERT_NE(nullptr, w);
    GoneWatch watch(w);
    const DiagFuture* job = &w->m_diagFuture;
    ResultRecorder results;
    bool goneAtResult = true;
    results.onResult = [&](const MFunctionPointer* done) {
        if (done == job)
            goneAtResult = watch.gone;
    };
    StartRun(w, "steady.test", 10);
    ASSERT_TRUE(PumpUntil([&] { return Lines(w) >= 1; }));

    Click(w->m_closeButton);
    EXPECT_EQ(nullptr, m_tray->m_wifiDlg);
    EXPECT_FALSE(w->IsShown());

    ASSERT_TRUE(PumpUntil([&] { return watch.gone; }));
    EXPECT_EQ(1, results.Count(job));
    EXPECT_FALSE(goneAtResult);
    EXPECT_FALSE(wxGetApp().m_task.IsPending(job));
    const long long made = m_sim.Counter("pings");
    EXPECT_GE(made, 1);
    EXPECT_LT(made, 10);
    EXPECT_TRUE(Frame()->IsShown());
}

// An interface that sends bytes but never answers (in upload mode it sends
// 'C' every second; the ping request is silenced) holds the run in its read
// for seconds. Closing the window then must not freeze the GUI thread: the
// close returns while the run still reads, and the window goes with its
// result.
TEST_F(WiFiDiagSimTest, ClosingNeverWaitsForARunThatCannotEnd)
{
    const long long restarts = m_sim.Counter("restarts");
    Control("restart into=upload");
    ASSERT_TRUE(DevSim::WaitFor([&] {
        const auto s = m_sim.Control("status");
        return m_sim.Counter("restarts") > restarts && s.Get("mode") == "upload" && s.Get("plugged") == "1";
    })) << m_sim.Control("status").raw;
    Control("fault silent channel=0x53 cmd=0x58");
    CWiFiDiagnostics* w = OpenFromTheTray();
    ASSERT_NE(nullptr, w);
    GoneWatch watch(w);
    const DiagFuture* job = &w->m_diagFuture;
    StartRun(w, "router.lan", 10);
    // The ping request has arrived: the run now drains the 'C's.
    ASSERT_TRUE(PumpUntil([&] { return m_sim.Counter("silenced") >= 1; }, std::chrono::seconds(60)))
        << m_sim.Log();

    Click(w->m_closeButton);
    EXPECT_TRUE(wxGetApp().m_task.IsPending(job)) << "the close waited for the run";
    EXPECT_EQ(nullptr, m_tray->m_wifiDlg);
    EXPECT_FALSE(w->IsShown());
    ASSERT_TRUE(PumpUntil([&] { return watch.gone; }, std::chrono::seconds(60)));
    EXPECT_FALSE(wxGetApp().m_task.IsPending(job));
}

// A stop ends the pause between two pings, however long it is: the window
// that stopped the run waits for its result.
TEST_F(WiFiDiagSimTest, StopEndsThePauseBetweenPings)
{
    Control("ping-target ip=10.9.8.9 name=steady.test times=20");
    DiagFuture job;
    job.m_request.timeout = 1000;
    job.m_request.interval = 65000;
    job.m_request.count = 1;
    job.m_request.size = 64;
    job.m_request.counted = 1;
    std::memcpy(job.m_request.host, "steady.test", 11);
    job.m_count = 3;
    FutureTask& runner = wxGetApp().m_task;
    ASSERT_TRUE(runner.Call(&job, true));
    ASSERT_TRUE(PumpUntil([&] { return m_sim.Counter("pings") >= 1; }, std::chrono::seconds(60)));
    job.m_stop = true;
    EXPECT_TRUE(PumpUntil([&] { return !runner.IsPending(&job); }, std::chrono::seconds(30)))
        << "the run slept on after the stop";
    EXPECT_TRUE(WaitUntilRunnerIdle());
    EXPECT_EQ(1, m_sim.Counter("pings"));
    EXPECT_EQ(1u, job.m_sent);
}
