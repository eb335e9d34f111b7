// The fixture of the in-process tray and window tests: a fresh home, the tray
// icon with its hidden main window, and helpers to hold the job runner, to see
// the results it delivers and to take the other PC application's lock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include "app/CHtmlDialog.h"
#include "app/CTPSWidget.h"
#include "app/MyTaskBarIcon.h"
#include "app/VX417WiFiApp.h"
#include "platform/DataPaths.h"
#include "tests/support/GuiTestUtil.h"
#include "ui/MainFrame.h"

namespace vxtest {

// A job that keeps the runner's worker until released, so that jobs queued
// behind it stay pending for as long as a test needs.
class BlockingJob : public MFunctionPointer {
public:
    bool Exec() override
    {
        m_started = true;
        while (!m_release)
            wxMilliSleep(1);
        return true;
    }
    void Release() { m_release = true; }
    bool Started() const { return m_started; }

private:
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_release{false};
};

// Records every job whose result the runner delivers to the GUI thread, in
// order; the runner's own handling follows as usual.
class ResultRecorder {
public:
    ResultRecorder() { wxGetApp().m_task.Bind(wxEVT_BUTTON, &ResultRecorder::OnResult, this, ID_TASK_RESULT); }
    ~ResultRecorder() { wxGetApp().m_task.Unbind(wxEVT_BUTTON, &ResultRecorder::OnResult, this, ID_TASK_RESULT); }
    int Count(const MFunctionPointer* job) const
    {
        int n = 0;
        for (const MFunctionPointer* j : jobs)
            n += j == job;
        return n;
    }

    std::vector<const MFunctionPointer*> jobs;
    // Called with each result before the job's Success()/Fail() runs.
    std::function<void(const MFunctionPointer*)> onResult;

private:
    void OnResult(wxCommandEvent& event)
    {
        auto* job = static_cast<const MFunctionPointer*>(event.GetClientData());
        jobs.push_back(job);
        if (onResult)
            onResult(job);
        event.Skip();
    }
};

// Another process holding the lock "VX-417", the way the other PC
// application does, for as long as this object lives.
class OtherApplicationLock {
public:
    OtherApplicationLock()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_child = fork();
        if (m_child == 0) {
            close(ready[0]);
            wxSingleInstanceChecker other;
            const bool ok = other.Create("VX-417") && !other.IsAnotherRunning();
            if (write(ready[1], ok ? "1" : "0", 1) != 1)
                _exit(3);
            for (;;)
                pause();
        }
        close(ready[1]);
        char c = 0;
        m_held = m_child > 0 && read(ready[0], &c, 1) == 1 && c == '1';
        close(ready[0]);
    }
    ~OtherApplicationLock()
    {
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
    }
    bool Held() const { return m_held; }

private:
    pid_t m_child = -1;
    bool m_held = false;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A home of its own: settings and locks never mix with other runs.
        m_home = wxFileName::CreateTempFileName("vxhome");
        wxRemoveFile(m_home);
        wxFileName::Mkdir(m_home);
        wxSetEnv("HOME", m_home);
        wxSetEnv("BROWSER", VX_SOURCE_DIR "/tests/gui/record-browser");
        // The settings of this home, as the program installs them at start.
        vxInstallSettings();
        m_tray = new MyTaskBarIcon(wxTBI_CUSTOM_STATUSITEM);
        wxGetApp().m_taskBarIcon = m_tray;
    }
    void TearDown() override
    {
        // The tray's jobs must not outlive it: let the runner finish what a
        // test queued and deliver the results before the tray goes.
        for (auto& blocker : m_blockers)
            blocker->Release();
        EXPECT_TRUE(WaitUntilRunnerIdle());
        if (m_tray->m_frame) {
            m_tray->m_frame->Exit();
            m_tray->m_frame = nullptr;
        }
        for (wxWindow* w : {(wxWindow*)m_tray->m_htmlDlg, (wxWindow*)m_tray->m_aboutDlg})
            if (w)
                w->Destroy();
        while (wxIsBusy())
            wxEndBusyCursor();
        wxGetApp().m_task.Unbind(wxEVT_BUTTON, &MyTaskBarIcon::OnProgressEvt, m_tray, ID_TASK_PROGRESS);
        wxGetApp().m_taskBarIcon = nullptr;
        delete m_tray;
        Pump();
        delete wxConfigBase::Set(nullptr);
        wxFileName::Rmdir(m_home, wxPATH_RMDIR_RECURSIVE);
    }

    MainFrame* Frame() { return m_tray->m_frame; }

    // Occupies the runner's worker until the test releases it (or ends);
    // returns once the worker has picked it up.
    BlockingJob& HoldRunner()
    {
        m_blockers.push_back(std::make_unique<BlockingJob>());
        BlockingJob& blocker = *m_blockers.back();
        wxGetApp().m_task.Call(&blocker, true);
        EXPECT_TRUE(PumpUntil([&] { return blocker.Started(); }));
        return blocker;
    }

    // Nothing queued, nothing running, and the results delivered.
    static bool WaitUntilRunnerIdle()
    {
        const bool idle = PumpUntil([] { return !wxGetApp().m_task.HasPendingTasks() && !wxGetApp().m_task.isBusy(); });
        Pump();
        return idle;
    }

    // Shows the main window and waits until the X server has mapped it.
    // Plain Show(): the tray's ShowFrame() also de-iconifies, and GTK's late
    // notices of that would mark a window closed in the meantime as shown
    // again (a race no user is quick enough to meet).
    // Callers wrap it in ASSERT_NO_FATAL_FAILURE: a window that never maps
    // ends the test here rather than in every wait after it.
    void ShowFrameAndWait()
    {
        Frame()->Show(true);
        // A window maps in well under a second; the limit is generous.
        ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(Frame()->GetHandle()); }, std::chrono::seconds(12)))
            << "the main window was never mapped";
        // GTK counts the window mapped when it asks the X server to map it;
        // the server's notice follows, and handled after a Hide() it would
        // mark the window shown again. A round trip puts it in the queue.
        gdk_display_sync(gdk_display_get_default());
        Pump();
    }

    void PostProgress(const wxString& text, long max, int pos)
    {
        wxCommandEvent progress(wxEVT_BUTTON, ID_TASK_PROGRESS);
        progress.SetString(text);
        progress.SetExtraLong(max);
        progress.SetInt(pos);
        wxGetApp().m_task.QueueEvent(progress.Clone());
        Pump();
    }

    static wxString PageText(CHtmlDialog* dialog) { return dialog->GetHtmlWindow()->ToText(); }

    wxString m_home;
    MyTaskBarIcon* m_tray = nullptr;
    std::vector<std::unique_ptr<BlockingJob>> m_blockers;
};

inline std::vector<CTPSWidget*> gauges(CHtmlDialog* dialog)
{
    std::vector<CTPSWidget*> found;
    for (wxWindow* child : dialog->GetHtmlWindow()->GetChildren())
        if (child->IsKindOf(wxCLASSINFO(CTPSWidget)) && child->IsShown())
            found.push_back(static_cast<CTPSWidget*>(child));
    return found;
}

} // namespace vxtest
