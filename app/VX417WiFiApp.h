// The application object: start-up, command line, per-run log, shut-down.
#pragma once

#include <chrono>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/intl.h>
#include <wx/snglinst.h>

#include "app/FutureTask.h"
#include "platform/ProductNames.h"

class MyTaskBarIcon;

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

    // The one way to end the program: the tray's Exit, the end of the
    // session, a termination signal, closing the main window where no
    // status area could bring it back. In the main loop the windows close at
    // once (MyTaskBarIcon::Exit()); inside a nested loop (a handler that
    // yields, a modal box, a popup menu) the request ends the boxes and
    // menus, and the windows close once the main loop has control again:
    // closed from inside, a window would be freed under the handler that is
    // still running in it. Should the loops not return within kExitBudgetMs
    // of the request, the process ends then. The orderly shut-down itself
    // takes what it needs (a running firmware update is let finish).
    void RequestExit(const char* reason);
    bool ExitRequested() const { return m_exitRequested; }
    // Milliseconds left of the budget of the shut-down (all of it before a
    // request): what a wait during the shut-down may still take.
    long StopBudgetLeftMs() const;
    static constexpr long kExitBudgetMs = 2000;
    // Closes the windows and stops the runner; called by RequestExit() in
    // the main loop, or by its deferred source once the loops it was asked
    // in have returned.
    void RunExit();

    FutureTask m_task;
    TaskThread* m_thread; // joined and deleted by OnExit()
    wxSingleInstanceChecker* m_checker;
    MyTaskBarIcon* m_taskBarIcon;
    bool m_silent;
    bool m_sessionEnding;
    wxLocale m_locale;

private:
    void InitLocale();
    // The rest of the start once the icon has its image: the main window,
    // shown unless -s asks for the status area alone.
    void FinishStart();
    void FinishStartWithIcon();
    // Ends the process kExitBudgetMs after the request unless RunExit() has
    // begun by then, with the single-instance lock removed and a log line.
    void StartExitWatchdog();

    bool m_exitRequested;
    std::chrono::steady_clock::time_point m_exitRequestedAt;

    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(VX417WiFiApp);
