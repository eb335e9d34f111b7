// Exit from the tray while a firmware update is out: the job finishes and its
// result is delivered before any window closes. A program of its own, because
// Exit() stops the job runner for good.
#include <gtest/gtest.h>

#include "app/MyTaskBarIcon.h"
#include "app/VX417WiFiApp.h"
#include "tests/gui/ShellFixture.h"
#include "tests/support/GuiTestUtil.h"
#include "ui/MainFrame.h"

using vxtest::BlockingJob;
using vxtest::Pump;
using vxtest::PumpUntil;
using vxtest::ResultRecorder;

TEST(TrayExit, WaitsForTheRunningFirmwareUpdateBeforeTheWindowsClose)
{
    const wxString home = wxFileName::CreateTempFileName("vxhome");
    wxRemoveFile(home);
    wxFileName::Mkdir(home);
    wxSetEnv("HOME", home);

    auto* tray = new MyTaskBarIcon(wxTBI_CUSTOM_STATUSITEM);
    wxGetApp().m_taskBarIcon = tray;
    MainFrame* frame = tray->m_frame;
    frame->Show(true);
    Pump();

    // The firmware job waits behind a job that is still running when Exit
    // begins; that one is let go only from inside Exit's wait.
    BlockingJob before;
    wxGetApp().m_task.Call(&before, true);
    ASSERT_TRUE(PumpUntil([&] { return before.Started(); }));
    tray->StartFWUpdate();

    ResultRecorder results;
    bool frameAliveAtResult = false;
    results.onResult = [&](const MFunctionPointer* job) {
        if (job == &tray->m_updateFWFuture)
            frameAliveAtResult = tray->m_frame == frame && !wxTheApp->IsScheduledForDestruction(frame);
    };
    wxTheApp->CallAfter([&] { before.Release(); });

    tray->Exit();

    EXPECT_TRUE(wxGetApp().m_task.isDone());
    ASSERT_EQ(1, results.Count(&tray->m_updateFWFuture));
    EXPECT_TRUE(frameAliveAtResult);
    EXPECT_FALSE(tray->m_updateFWFuture.GetMessage().empty());
    // Exit() has closed the windows and let the icon go.
    EXPECT_EQ(nullptr, tray->m_frame);
    EXPECT_EQ(nullptr, tray->m_htmlDlg);
    EXPECT_EQ(nullptr, wxGetApp().m_taskBarIcon);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(tray));
    Pump();
    wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
}
