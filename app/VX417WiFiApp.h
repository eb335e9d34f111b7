// The application object: start-up, command line, per-run log, shut-down.
#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/intl.h>
#include <wx/snglinst.h>

#include "app/FutureTask.h"

class MyTaskBarIcon;

#define VX_APP_NAME "VX-417wifi Utility"
#define VX_APP_VERSION "2203.1"
#define VX_INSTANCE_LOCK_NAME "VX-417wifiUtility"

// Message catalogs: the program's own texts, <lang>/LC_MESSAGES/<name>.mo
// (po/), and the toolkit's own texts under the name the toolkit's
// translations are installed with.
#define VX_MESSAGES_CATALOG "vx417wifi-utility"
#define VX_STD_CATALOG "wxstd-" wxSTRINGIZE(wxMAJOR_VERSION) "." wxSTRINGIZE(wxMINOR_VERSION)

class VX417WiFiApp : public wxApp {
public:
    VX417WiFiApp();

    bool OnInit() override;
    int OnExit() override;
    void CleanUp() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    void OnFatalException() override;
    void OnQueryEndSession(wxCloseEvent& event);
    void OnEndSession(wxCloseEvent& event);

    // SIGTERM, SIGINT and SIGHUP end the program the way the end of the
    // session does, so that running jobs finish and the log is closed.
    void OnTerminationSignal(int signal);
    // For a worker that the shut-down gave up on (FutureTask::DrainAndStop()
    // returned false): ends the process at once, with the settings, the
    // single-instance lock and the log closed, and nothing torn down that the
    // worker may still use (its job, the window that owns it).
    [[noreturn]] void EndWithoutWorker();

    FutureTask m_task;
    TaskThread* m_thread; // joined and deleted by OnExit()
    wxSingleInstanceChecker* m_checker;
    MyTaskBarIcon* m_taskBarIcon;
    bool m_silent;
    bool m_sessionEnding;
    wxLocale m_locale;

private:
    void InitLocale();

    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(VX417WiFiApp);
