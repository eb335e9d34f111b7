#include "app/VX417WiFiApp.h"

#include <glib-unix.h>

#include <atomic>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <sys/stat.h>

#include <wx/config.h>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/debugrpt.h>
#include <wx/image.h>
#include <wx/socket.h>
#include <wx/translation.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/wfstream.h>

#include "app/CrashReport.h"
#include "plkutil/LogFileName.h"
#include "app/MyTaskBarIcon.h"
#include "app/NestedLoops.h"
#include "service/ServiceLibrary.h"
#include "resources/Resources.h"
#include "plkutil/wxLogWxStream.h"
#include "platform/DataPaths.h"

wxIMPLEMENT_APP_NO_MAIN(VX417WiFiApp);

wxBEGIN_EVENT_TABLE(VX417WiFiApp, wxApp)
    EVT_QUERY_END_SESSION(VX417WiFiApp::OnQueryEndSession)
    EVT_END_SESSION(VX417WiFiApp::OnEndSession)
wxEND_EVENT_TABLE()

namespace {
const wxCmdLineEntryDesc kCmdLine[] = {
    {wxCMD_LINE_SWITCH, "s", "silent", "silent", wxCMD_LINE_VAL_NONE, wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

// Termination signals go through GLib's signal sources rather than the
// toolkit's SetSignalHandler(): the toolkit records caught signals in one
// sigset_t that its handler sets and its dispatcher clears without any
// atomicity, so a SIGTERM landing while the dispatcher clears the SIGCHLD of
// a finished child process (the browser, for example) was lost, and the
// program never ended. GLib keeps a flag per signal and dispatches on the
// main context, where the toolkit's own events run.
gboolean onTerminationSignal(gpointer signal)
{
    wxGetApp().OnTerminationSignal(GPOINTER_TO_INT(signal));
    return G_SOURCE_CONTINUE;
}

// What the shut-down watchdog needs, which runs on a thread of its own while
// the rest of the program may be in any state: plain bytes, filled on the
// GUI thread before the watchdog starts and never freed.
char g_lockFile[PATH_MAX];
char g_logFile[PATH_MAX];

void keepPath(char (&to)[PATH_MAX], const wxString& path)
{
    const wxScopedCharBuffer bytes = path.fn_str();
    const size_t length = bytes.length();
    if (length == 0 || length >= sizeof to) {
        to[0] = '\0';
        return;
    }
    std::memcpy(to, bytes.data(), length + 1);
}

// The log target is the toolkit's and may be in use or gone by now: the
// line goes straight to the end of the file, in the target's form.
void appendLogLine(const char* text)
{
    if (g_logFile[0] == '\0')
        return;
    const int fd = open(g_logFile, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char line[256];
    const int length = std::snprintf(line, sizeof line, "%02d:%02d:%02d:0 T:%lu (M): %s\n", local.tm_hour,
                                     local.tm_min, local.tm_sec, static_cast<unsigned long>(pthread_self()), text);
    if (length > 0)
        (void)!write(fd, line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1));
    close(fd);
}

// Set once the orderly shut-down has begun in the main loop; from there on
// it takes the time it needs (a firmware update is let finish).
std::atomic<bool> g_exitRunning{false};

void exitWatchdog(long budgetMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(budgetMs));
    if (g_exitRunning)
        return;
    // The loops the request came in have not returned (a handler that
    // never gives control back). The lock would keep the next start out.
    appendLogLine("The program did not get back to its main loop in time: it ends now.");
    if (g_lockFile[0] != '\0')
        unlink(g_lockFile);
    _Exit(0);
}

// Runs the requested exit once the nested loops have returned to the main
// loop.
gboolean onDeferredExit(gpointer)
{
    if (vxInNestedLoop()) {
        // A box opened since the request ends too.
        vxCancelNestedLoops();
        return G_SOURCE_CONTINUE;
    }
    wxGetApp().RunExit();
    return G_SOURCE_REMOVE;
}
} // namespace

VX417WiFiApp::VX417WiFiApp()
    : m_thread(nullptr), m_checker(nullptr), m_taskBarIcon(nullptr), m_silent(false), m_sessionEnding(false),
      m_exitRequested(false)
{
}

void VX417WiFiApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    parser.SetDesc(kCmdLine);
    parser.SetSwitchChars("-");
}

bool VX417WiFiApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    m_silent = parser.Found("s");
    return true;
}

bool VX417WiFiApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;

    SetAppName(VX_APP_NAME);
    vxUseXDGLayout();
    vxInstallSettings();

    const wxString dataDir = vxUserDataDir();
    if (!vxEnsureDirectory(dataDir)) {
        wxLogError("Failed to create data directory!");
        return false;
    }

    const wxString logName = ChooseLogFileName(dataDir, wxDateTime::Now().Format("%Y-%m-%d"));
    new wxLogWxStream(new wxFileOutputStream(logName));
    keepPath(g_logFile, logName);

    wxLogMessage("VX-417wifi Utility V%s starting...", VX_APP_VERSION);

    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);

    InitLocale();

    // Numbers are written and read with '.' whatever the user's language.
    setlocale(LC_NUMERIC, "C");
    wxLogMessage("System language:%s", m_locale.GetCanonicalName());

    m_checker = new wxSingleInstanceChecker;
    if (!m_checker->Create(VX_INSTANCE_LOCK_NAME)) {
        delete m_checker;
        m_checker = nullptr;
    } else if (m_checker->IsAnotherRunning()) {
        wxMessageBox(wxString::Format(_("Another instance of %s is already running in the system tray! "
                                        "Application will exit."),
                                      GetAppName()),
                     _("Error"), wxOK | wxICON_ERROR);
        delete m_checker;
        m_checker = nullptr;
        return false;
    } else {
        // Where the checker keeps its lock file (the home folder).
        keepPath(g_lockFile, wxGetHomeDir() + "/" VX_INSTANCE_LOCK_NAME);
    }

    // A crash leaves a debug report for the user to keep (OnFatalException).
    // Not the toolkit's trapping, wxHandleFatalExceptions(): see CrashReport.h.
    vxInstallCrashHandler();

    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, onTerminationSignal, GINT_TO_POINTER(signal));

    // The icon is what a user waits for at login: it gets its image before
    // anything it does not need. The main window, which takes longer to
    // build than everything else together, follows once the loop runs.
    m_taskBarIcon = new MyTaskBarIcon(wxTBI_CUSTOM_STATUSITEM, false);
    if (m_taskBarIcon->SetIcon(vxApplicationBitmap(), VX_APP_NAME))
        wxLogMessage("Icon installed.");
    else
        wxMessageBox(_("Could not set icon."), _("Message"), wxOK);

    // Sockets are used off the GUI thread too (the UDP port); the toolkit
    // wants them initialised on this one first.
    wxSocketBase::Initialize();

    // Joinable rather than detached: OnExit() waits for the worker to have
    // left its loop before the runner it works on is destroyed.
    m_thread = new TaskThread(m_task, wxTHREAD_JOINABLE);
    m_thread->Create();
    m_thread->Run();

    CallAfter(&VX417WiFiApp::FinishStart);
    return true;
}

void VX417WiFiApp::FinishStart()
{
    // An exit asked for before the loop first ran has taken the icon.
    if (m_exitRequested || !m_taskBarIcon)
        return;
    // Where a status notifier watcher registers the icon, that takes a few
    // turns of the loop, which building the window would hold up.
    m_taskBarIcon->WhenIconSettled([this] { FinishStartWithIcon(); });
}

void VX417WiFiApp::FinishStartWithIcon()
{
    if (m_exitRequested || !m_taskBarIcon)
        return;
    m_taskBarIcon->BuildFrame();

    if (m_silent) {
        wxLogMessage("-s switch");
        // A hidden window is reopened from the status area only; without one
        // the program would run out of everybody's reach (and refuse every
        // further start as already running). At login the panel may start
        // after the program: it gets a few seconds to turn up.
        constexpr int kStatusAreaWaitMs = 5000;
        m_taskBarIcon->WhenStatusAreaExists(kStatusAreaWaitMs, [this](bool found) {
            if (found) {
                wxLogMessage("A status area exists: the main window stays hidden (-s switch)");
                return;
            }
            wxLogMessage("No status area on this desktop: showing the main window despite the -s switch");
            m_taskBarIcon->ShowFrame();
        });
    } else {
        m_taskBarIcon->ShowFrame();
    }
}

void VX417WiFiApp::InitLocale()
{
    // The system's language is named to the toolkit rather than given as
    // wxLANGUAGE_DEFAULT: told the one language, it looks for that one's
    // catalogs alone, where it would look into every language folder there
    // is (some 200, 10 ms of the start) for the best installed one, which is
    // the same.
    const int systemLanguage = wxLocale::GetSystemLanguage();
    const wxLanguageInfo* info = wxLocale::GetLanguageInfo(systemLanguage);
    if (info == nullptr) {
        wxLogMessage("No system locale info, using ENGLISH...");
        if (!m_locale.Init(wxLANGUAGE_ENGLISH, wxLOCALE_LOAD_DEFAULT))
            wxLogMessage("Locale init failed");
    } else if (info->LayoutDirection == wxLayout_RightToLeft) {
        wxLogMessage("No rtl locale support for %s, using ENGLISH...", info->CanonicalName);
        if (!m_locale.Init(wxLANGUAGE_ENGLISH, wxLOCALE_LOAD_DEFAULT))
            wxLogMessage("Locale init failed");
    } else if (!m_locale.Init(systemLanguage, wxLOCALE_LOAD_DEFAULT)) {
        wxLogMessage("Locale init failed for %s", info->CanonicalName);
    }

    // The toolkit's own texts ("std"): locale initialisation has normally
    // loaded them already, under the versioned name that distributions ship
    // (a plain "std" catalog exists nowhere).
    if (!m_locale.IsLoaded(VX_STD_CATALOG) && !m_locale.AddCatalog(VX_STD_CATALOG))
        wxLogMessage("Catalog failed to load.");
    // The program's own texts ("messages"), from beside the executable, as
    // installed or in the build tree, before the toolkit's default places.
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(vxCatalogDir());
    if (!m_locale.AddCatalog(VX_MESSAGES_CATALOG))
        wxLogMessage("Catalog failed to load.");
}

void VX417WiFiApp::OnQueryEndSession(wxCloseEvent&)
{
    wxLogMessage("Query end session");
    m_sessionEnding = true;
}

void VX417WiFiApp::OnEndSession(wxCloseEvent& event)
{
    wxLogMessage("End session");
    event.StopPropagation();
    RequestExit("end of the session");
}

void VX417WiFiApp::RequestExit(const char* reason)
{
    if (m_exitRequested) {
        if (vxInNestedLoop())
            vxCancelNestedLoops();
        return;
    }
    m_exitRequested = true;
    m_exitRequestedAt = std::chrono::steady_clock::now();
    if (!vxInNestedLoop()) {
        RunExit();
        return;
    }
    StartExitWatchdog();
    wxLogMessage("Exit (%s) asked for inside a nested event loop: the windows close once it has returned", reason);
    vxCancelNestedLoops();
    g_timeout_add(20, onDeferredExit, nullptr);
}

long VX417WiFiApp::StopBudgetLeftMs() const
{
    if (!m_exitRequested)
        return kExitBudgetMs;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              m_exitRequestedAt).count();
    return spent >= kExitBudgetMs ? 0 : kExitBudgetMs - static_cast<long>(spent);
}

void VX417WiFiApp::RunExit()
{
    g_exitRunning = true;
    // The status-area icon's Exit() stops the runner and closes the windows,
    // after which the event loop ends by itself.
    if (m_taskBarIcon)
        m_taskBarIcon->Exit();
    else
        ExitMainLoop();
}

void VX417WiFiApp::StartExitWatchdog()
{
    try {
        std::thread(exitWatchdog, kExitBudgetMs).detach();
    } catch (const std::system_error& e) {
        wxLogError("The shut-down watchdog could not be started: %s", e.what());
    }
}

void VX417WiFiApp::OnTerminationSignal(int signal)
{
    wxLogMessage("Signal %d received", signal);
    m_sessionEnding = true;
    wxCloseEvent event(wxEVT_END_SESSION);
    OnEndSession(event);
}

int VX417WiFiApp::OnExit()
{
    if (!m_task.isDone() && !m_task.DrainAndStop())
        EndWithoutWorker();
    if (m_thread) {
        m_thread->Wait();
        delete m_thread;
        m_thread = nullptr;
    }
    delete m_checker;
    m_checker = nullptr;
    return wxApp::OnExit();
}

// The worker is stuck in a call that no stop request reaches (a device read
// with its time-out): waiting for it would break the promise to end at once,
// and ending normally would destroy the job it runs and the window or icon
// that owns it. What must outlive the process is closed properly; the rest
// goes with it.
void VX417WiFiApp::EndWithoutWorker()
{
    wxLogMessage("Ending without waiting for the worker");
    if (wxConfigBase* config = wxConfigBase::Get(false))
        config->Flush();
    delete m_checker;
    m_checker = nullptr;
    delete wxLog::SetActiveTarget(nullptr);
    _exit(0);
}

void VX417WiFiApp::CleanUp()
{
    vxShutdownServiceLibrary();
    wxImage::CleanUpHandlers();
    // The crash handler logs through the target deleted next.
    vxRemoveCrashHandler();
    delete wxLog::SetActiveTarget(nullptr);
    wxApp::CleanUp();
}

// Called by the fatal-signal handler of CrashReport.cpp, once per process, on
// the thread that took the signal, inside its handler.
void VX417WiFiApp::OnFatalException()
{
    // The report holds the program's stacks and memory: its folder, its files
    // and the zip are the user's alone, whatever umask the program got. The
    // process ends right after, but the mask is put back all the same.
    const mode_t previousMask = umask(077);
    wxDebugReportCompress* report = new wxDebugReportCompress;
    vxNoteCrashReportFolder(report->GetDirectory());
    report->AddAll(wxDebugReport::Context_Exception);
    // Where no preview can be shown the report is kept: nobody declined it.
    if (vxPreviewCrashReport(*report) != CrashPreview::Declined && report->Process()) {
        vxNoteCrashReportFolder(wxString()); // kept from here on
        wxLogMessage("Report generated in \"%s\".", report->GetCompressedFileName());
        report->Reset();
    }
    delete report;
    vxNoteCrashReportFolder(wxString());
    umask(previousMask);
}
