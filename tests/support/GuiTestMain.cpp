// gtest entry point for in-process tests of the windows: the program's own
// application object is created and the toolkit initialised on the display
// that scripts/with-display started, but OnInit() is not run: each test
// builds the windows it needs. The job runner's worker is started as the
// program does.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/VX417WiFiApp.h"

namespace {
// A failed toolkit assertion fails the test instead of opening a dialog that
// nobody answers.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion " << cond << " in " << func << ": " << msg;
}
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "toolkit initialisation failed (no display?)\n");
        return 2;
    }
    wxSetAssertHandler(failOnAssert);
    // Logged errors go to stderr rather than to message boxes.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    VX417WiFiApp& app = wxGetApp();
    app.SetAppName(VX_APP_NAME);
    app.m_thread = new TaskThread(app.m_task, wxTHREAD_JOINABLE);
    app.m_thread->Create();
    app.m_thread->Run();

    // The session bus stays open for the whole run. Every test's status-area
    // icon opens it for its status notifier item; GLib drops its shared
    // connection once the last user lets go of it, and opens the next one in
    // a thread of its own that reads the bus address from the environment,
    // while the next test's fixture writes the environment (setenv, for the
    // interface simulator's socket): a write beside a reader in another
    // thread can pull the environment from under it (one run in some thirty
    // crashed so). Held here, the connection is opened once, before any test.
    GDBusConnection* sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);

    const int result = RUN_ALL_TESTS();

    if (sessionBus)
        g_object_unref(sessionBus);
    app.m_task.DrainAndStop();
    app.m_thread->Wait();
    delete app.m_thread;
    app.m_thread = nullptr;
    wxEntryCleanup();
    return result;
}
