// The program under a German language, in-process: its own start-up (OnInit)
// picks the catalogs, and the windows, the tray menu and the dialogs then
// speak German, the toolkit's own texts included, while the log stays
// English. A program of its own: the language and the catalogs are chosen
// once per process, at start-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/stockitem.h>
#include <wx/string.h>
#include <wx/translation.h>

#include "app/CAboutDlg.h"
#include "app/CHtmlDialog.h"
#include "app/MyTaskBarIcon.h"
#include "app/VX417WiFiApp.h"
#include "norvcode/DeviceRecords.h"
#include "tests/support/GuiTestUtil.h"
#include "ui/MainFrame.h"

namespace {
wxString g_home;
bool g_started = false;

wxString logText()
{
    wxArrayString logs;
    wxDir::GetAllFiles(g_home + "/.local/share", &logs, "vx417wifiUtility-*.log");
    wxString text;
    if (logs.size() == 1)
        wxFFile(logs[0]).ReadAll(&text);
    return text;
}

wxString u8(const char* text)
{
    return wxString::FromUTF8(text);
}

MyTaskBarIcon* tray()
{
    return wxGetApp().m_taskBarIcon;
}

std::vector<wxString> labels(const wxMenu* menu)
{
    std::vector<wxString> items;
    for (const wxMenuItem* item : menu->GetMenuItems())
        items.push_back(item->IsSeparator() ? wxString("---") : item->GetItemLabel());
    return items;
}
} // namespace

TEST(German, BothCatalogsLoadAndTheLogStaysEnglish)
{
    ASSERT_TRUE(g_started);
    wxTranslations* translations = wxTranslations::Get();
    ASSERT_NE(nullptr, translations);
    EXPECT_TRUE(translations->IsLoaded(VX_MESSAGES_CATALOG));
    EXPECT_TRUE(translations->IsLoaded(VX_STD_CATALOG));

    const wxString log = logText();
    ASSERT_FALSE(log.Contains("Locale init failed")) << "de_DE.UTF-8 is missing? scripts/install-deps makes it\n" << log;
    EXPECT_FALSE(log.Contains("Catalog failed to load.")) << log;
    EXPECT_TRUE(log.Contains("(M): System language:de_DE")) << log;
    // Texts that the catalog translates stay English in the log.
    EXPECT_TRUE(log.Contains("(M): Icon installed.")) << log;
    EXPECT_TRUE(log.Contains("(M): -s switch")) << log;
}

TEST(German, MainWindowAndTrayMenu)
{
    ASSERT_TRUE(g_started);
    MainFrame* frame = tray()->m_frame;
    ASSERT_NE(nullptr, frame);

    std::unique_ptr<wxMenu> menu(tray()->CreatePopupMenu());
    EXPECT_EQ((std::vector<wxString>{u8("&Geräte suchen"), "Nach &Updates suchen", "&WLAN-Tests", u8("&Über"), "---",
                                     "&Beenden"}),
              labels(menu.get()));

    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(nullptr, bar);
    ASSERT_EQ(1u, bar->GetMenuCount());
    EXPECT_EQ(u8("Menü"), bar->GetMenuLabelText(0));
    EXPECT_EQ((std::vector<wxString>{u8("Geräte suchen\u2026"), "Nach Updates suchen", "WLAN-Tests",
                                     u8("Über")}),
              labels(bar->GetMenu(0)));

    const struct {
        wxWindow* window;
        const char* label;
    } controls[] = {
        {frame->m_detailsButton, "Gerätedetails anzeigen"},
        {frame->m_chkUpdateButton, "Nach Updates suchen"},
        {frame->m_registerButton, "Geräteregistrierung"},
        {frame->m_scanButton, "Nach Netzwerken suchen"},
        {frame->m_connectButton, "Mit Netzwerk verbinden"},
        {frame->m_wifiTestsButton, "WLAN-Tests"},
        {frame->m_refreshButton, "Geräteliste aktualisieren"},
        {frame->m_identifyButton, "Gerät identifizieren (Piepton)"},
        {frame->m_openWebButton, "Diagnose-Web-App im Browser öffnen"},
    };
    for (const auto& c : controls) {
        ASSERT_NE(nullptr, c.window) << c.label;
        EXPECT_EQ(u8(c.label), c.window->GetLabel());
    }
    EXPECT_TRUE(vxtest::HasLabel(frame, "Seriennummer"));
    EXPECT_TRUE(vxtest::HasLabel(frame, "IP-Adresse"));
    EXPECT_TRUE(vxtest::HasLabel(frame, "WLAN-Netzwerk"));
}

TEST(German, AboutBoxAndHelpDialog)
{
    ASSERT_TRUE(g_started);
    wxCommandEvent about(wxEVT_MENU, ID_MENU_ABOUT);
    tray()->OnMenuAbout(about);
    CAboutDlg* box = tray()->m_aboutDlg;
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(u8("Über VX-417wifi Config Utility"), box->GetTitle());
    const wxString page = box->GetHtmlWindow()->ToText();
    for (const char* text : {"Alle Rechte vorbehalten.", "Voraussetzungen:", "Diese Anwendung benötigt ein "
                             "VX-417wifi-Gerät.", "Mehr erfahren"})
        EXPECT_TRUE(page.Contains(u8(text))) << text << "\n" << page;
    box->Destroy();
    tray()->m_aboutDlg = nullptr;

    MainFrame* frame = tray()->m_frame;
    wxCommandEvent help(wxEVT_BUTTON, ID_HELP_BUTTON);
    frame->OnHelpButtonClick(help);
    CHtmlDialog* dialog = frame->m_helpDlg;
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ("Hilfe", dialog->GetTitle());
    EXPECT_EQ("Abbrechen", dialog->GetCancelButton()->GetLabel());
    EXPECT_TRUE(dialog->GetHtmlWindow()->ToText().Contains("So verwenden Sie diese Anwendung:"));
    EXPECT_TRUE(dialog->GetHtmlWindow()->ToText().Contains(
        u8("Klicken Sie auf „Geräteliste aktualisieren“")));
    vxtest::Pump();
}

// Texts kept in tables and looked up later, and texts with directives, as the
// program uses them.
TEST(German, TableTextsAndFormattedTexts)
{
    ASSERT_TRUE(g_started);
    EXPECT_EQ("Infrastruktur", wxGetTranslation(norvcode::WifiModeName(0)));
    EXPECT_EQ("Keine", wxGetTranslation(norvcode::EncryptionName(0)));
    EXPECT_EQ(u8("Ungültig"), wxGetTranslation(norvcode::IPAssignmentName(77)));
    EXPECT_EQ("Verbindung zum Server fehlgeschlagen: Serverfehler (503)",
              wxString::Format(_("Failed to connect to server: server error (%ld)"), 503L));
    // The numbers keep their decimal point.
    EXPECT_EQ(u8("Ping-Zusammenfassung für 10.0.0.1 mit Zeitlimit 500 ms\n"
                 "Mittel=2, Min.=1, Max.=3, 12.5 % Paketverlust\n"),
              wxString::Format(_("ping summary for %s with timeout %ums\navg=%u, min=%u, max=%u, %.1f%% packet loss\n"),
                               "10.0.0.1", 500u, 2u, 1u, 3u, 12.5));
}

// The toolkit's own texts come from its catalog: stock labels, which the
// program's catalog does not have.
TEST(German, ToolkitTextsComeFromItsOwnCatalog)
{
    ASSERT_TRUE(g_started);
    EXPECT_EQ("&Hilfe", wxGetTranslation("&Help", VX_STD_CATALOG));
    wxButton* stock = new wxButton(tray()->m_frame, wxID_HELP);
    EXPECT_EQ("&Hilfe", stock->GetLabel());
    stock->Destroy();
    EXPECT_EQ(u8("Ü&bernehmen"), wxGetStockLabel(wxID_APPLY));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_home = wxFileName::CreateTempFileName("vxhome");
    wxRemoveFile(g_home);
    wxFileName::Mkdir(g_home);
    setenv("HOME", g_home.utf8_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "LANGUAGE", "LC_MESSAGES", "LC_PATH"})
        unsetenv(name);
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);

    // Silent: a tray host is there, so no window opens (and no discovery
    // starts); the hidden main window is built all the same.
    char silent[] = "-s";
    char* args[] = {argv[0], silent, nullptr};
    int count = 2;
    if (!wxEntryStart(count, args)) {
        std::fprintf(stderr, "toolkit initialisation failed (no display?)\n");
        return 2;
    }
    // This program does not lie beside the catalogs the way the utility does
    // in the build tree; it is pointed at them.
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(VX_BUILD_LOCALE_DIR);
    g_started = wxTheApp->CallOnInit();
    // The main window is built once the event loop runs, after the icon.
    if (g_started)
        g_started = vxtest::PumpUntil([] {
            const VX417WiFiApp& app = wxGetApp();
            return app.m_taskBarIcon && app.m_taskBarIcon->m_frame;
        });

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
