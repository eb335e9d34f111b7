// The program's own start-up (OnInit), in-process, under a language whose
// numbers have a decimal comma. A program of its own: start-up builds the
// tray icon, takes the single-instance lock and starts the job runner, once
// per process, and the language is chosen before the toolkit starts.
#include <gtest/gtest.h>

#include <clocale>
#include <langinfo.h>
#include <locale.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/string.h>

#include "app/MyTaskBarIcon.h"
#include "app/VX417WiFiApp.h"
#include "tests/support/GuiTestUtil.h"
#include "ui/MainFrame.h"

namespace {
wxString g_home;
bool g_commaBeforeStart = false;
bool g_started = false;
bool g_frameBeforeLoop = false;

wxString logText()
{
    wxArrayString logs;
    wxDir::GetAllFiles(g_home + "/.local/share", &logs, "vx417wifiUtility-*.log");
    wxString text;
    if (logs.size() == 1)
        wxFFile(logs[0]).ReadAll(&text);
    return text;
}
} // namespace

// Numbers are written with '.' whatever the user's language: start-up leaves
// the C library's numeric conventions at "C", while the language (de_DE here)
// still chooses the rest.
TEST(Startup, NumbersUseADecimalPointUnderAGermanLanguage)
{
    ASSERT_TRUE(g_commaBeforeStart) << "de_DE.UTF-8 is missing or has no decimal comma; scripts/install-deps makes it";
    ASSERT_TRUE(g_started);
    // The program took the language from the environment...
    EXPECT_EQ(0, std::string(std::setlocale(LC_CTYPE, nullptr)).find("de_DE")) << std::setlocale(LC_CTYPE, nullptr);
    // ... but not its numbers.
    EXPECT_EQ("2.5", wxString::Format("%.1f", 2.5));
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", 7.25);
    EXPECT_STREQ("7.25", text);
    EXPECT_STREQ(".", std::localeconv()->decimal_point);
    EXPECT_TRUE(logText().Contains("(M): System language:de_DE")) << logText();
}

// The icon is what a user waits for: it has its image when start-up hands
// over to the event loop, before the main window exists. On this display (an
// XEmbed tray, no status notifier watcher) GTK's icon goes in once the item
// has found no watcher, and the window follows, hidden under -s.
TEST(Startup, TheIconHasItsImageBeforeTheMainWindowIsBuilt)
{
    ASSERT_TRUE(g_started);
    EXPECT_FALSE(g_frameBeforeLoop);
    MyTaskBarIcon* tray = wxGetApp().m_taskBarIcon;
    ASSERT_NE(nullptr, tray);
    ASSERT_TRUE(vxtest::PumpUntil([tray] { return tray->m_frame != nullptr; }));
    EXPECT_TRUE(tray->IsIconInstalled());
    EXPECT_FALSE(tray->m_frame->IsShown());
    const wxString log = logText();
    EXPECT_TRUE(log.Contains("(M): -s switch")) << log;
    EXPECT_LT(log.Find("(M): Icon installed."), log.Find("(M): -s switch")) << log;
    // The window's socket is set up as the window is built.
    const int embedded = log.Find("(M): XEmbed icon installed: no status notifier watcher shows the item.");
    EXPECT_NE(wxNOT_FOUND, embedded) << log;
    EXPECT_LT(embedded, log.Find("(M): Socket setup OK.")) << log;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_home = wxFileName::CreateTempFileName("vxhome");
    wxRemoveFile(g_home);
    wxFileName::Mkdir(g_home);
    setenv("HOME", g_home.utf8_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "LANGUAGE", "LC_NUMERIC"})
        unsetenv(name);
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);

    // Silent: a tray host is there, so no window opens.
    char silent[] = "-s";
    char* args[] = {argv[0], silent, nullptr};
    int count = 2;
    if (!wxEntryStart(count, args)) {
        std::fprintf(stderr, "toolkit initialisation failed (no display?)\n");
        return 2;
    }
    // The language is installed and writes numbers with a decimal comma.
    if (locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr)) {
        g_commaBeforeStart = std::string(nl_langinfo_l(RADIXCHAR, german)) == ",";
        freelocale(german);
    }
    g_started = wxTheApp->CallOnInit();
    if (g_started) {
        // As the event loop finds them when it first runs.
        const MyTaskBarIcon* tray = wxGetApp().m_taskBarIcon;
        g_frameBeforeLoop = tray && tray->m_frame;
    }

    const int result = RUN_ALL_TESTS();

    if (g_started) {
        VX417WiFiApp& app = wxGetApp();
        if (app.m_taskBarIcon)
            app.m_taskBarIcon->Exit();
        vxtest::Pump();
        app.OnExit();
    }
    wxEntryCleanup();
    wxFileName::Rmdir(g_home, wxPATH_RMDIR_RECURSIVE);
    return result;
}
