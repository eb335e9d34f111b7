// The tray icon and the main window, driven in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include "app/CAboutDlg.h"
#include "app/CHtmlDialog.h"
#include "app/CTPSWidget.h"
#include "app/MyTaskBarIcon.h"
#include "app/VX417WiFiApp.h"
#include "tests/gui/ShellFixture.h"
#include "tests/support/GuiTestUtil.h"
#include "tests/support/SampleDevice.h"
#include "ui/MainFrame.h"

using vxtest::gauges;
using vxtest::OtherApplicationLock;
using vxtest::Pump;
using vxtest::PumpUntil;
using vxtest::ShellTest;

TEST_F(ShellTest, PopupMenuHasFiveItemsAndOneSeparatorBeforeExit)
{
    std::unique_ptr<wxMenu> menu(m_tray->CreatePopupMenu());
    std::vector<wxString> items;
    for (wxMenuItem* item : menu->GetMenuItems())
        items.push_back(item->IsSeparator() ? wxString("---") : item->GetItemLabel());
    EXPECT_EQ((std::vector<wxString>{"&Find devices", "&Check for updates", "&WiFi tests", "&About", "---",
                                     "E&xit"}),
              items);
    EXPECT_EQ(ID_MENU_EXIT, menu->GetMenuItems().back()->GetId());
}

TEST_F(ShellTest, ProgressEventsReplaceOrOpenTheMessageDialog)
{
    // No dialog yet: one opens, without buttons.
    PostProgress("Writing firmware", 500, 20);
    ASSERT_NE(nullptr, m_tray->m_htmlDlg);
    EXPECT_FALSE(m_tray->m_htmlDlg->GetOkButton()->IsShown());
    EXPECT_FALSE(m_tray->m_htmlDlg->GetCancelButton()->IsShown());
    EXPECT_TRUE(PageText(m_tray->m_htmlDlg).StartsWith("Writing firmware"));
    auto bars = gauges(m_tray->m_htmlDlg);
    ASSERT_EQ(1u, bars.size());
    EXPECT_EQ(20, bars[0]->GetValue());

    // The same dialog gets the next page; maximum 0 means text alone.
    CHtmlDialog* first = m_tray->m_htmlDlg;
    PostProgress("Restarting the interface", 0, 0);
    EXPECT_EQ(first, m_tray->m_htmlDlg);
    EXPECT_EQ("Restarting the interface", PageText(m_tray->m_htmlDlg).Trim());
    EXPECT_TRUE(gauges(m_tray->m_htmlDlg).empty());
}

TEST_F(ShellTest, LinksOfTheMessageDialogAreRouted)
{
    const wxString log = m_home + "/browser.log";
    wxSetEnv("VX_BROWSER_LOG", log);
    struct Case {
        const char* href;
        int fwUpdates; // firmware updates started afterwards
        bool browser;
    };
    const Case cases[] = {
        {"appevt:somethingelse", 0, false},
        {"appevt:fwupdate", 1, false},
        {"mybutton://2000", 1, false},
        {"https://www.vx417wifi.example/notes", 0, true},
    };
    // The firmware jobs stay queued, so the progress message is still there
    // when it is looked at.
    HoldRunner();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        m_tray->ShowDialog("<html><body>offer</body></html>", true);
        const int before = m_tray->m_fwUpdatesStarted;
        wxHtmlLinkEvent link(ID_HTMLWINDOW, wxHtmlLinkInfo(c.href, ""));
        link.SetEventObject(m_tray->m_htmlDlg->GetHtmlWindow());
        m_tray->m_htmlDlg->GetEventHandler()->ProcessEvent(link);
        Pump();
        EXPECT_EQ(before + c.fwUpdates, m_tray->m_fwUpdatesStarted);
        if (c.fwUpdates) {
            // The offer is replaced by the progress message without buttons.
            ASSERT_NE(nullptr, m_tray->m_htmlDlg);
            EXPECT_FALSE(m_tray->m_htmlDlg->GetOkButton()->IsShown());
            EXPECT_TRUE(PageText(m_tray->m_htmlDlg).StartsWith("Firmware upgrade in progress"));
            EXPECT_FALSE(Frame()->IsShown());
        }
    }
    ASSERT_TRUE(PumpUntil([&] { return wxFileExists(log) && wxFileName::GetSize(log) > 0; }));
    wxString text;
    wxFFile(log).ReadAll(&text);
    EXPECT_EQ("https://www.vx417wifi.example/notes\n", text);
}

TEST_F(ShellTest, AboutBoxHandsEveryLinkToTheBrowser)
{
    const wxString log = m_home + "/about-browser.log";
    wxSetEnv("VX_BROWSER_LOG", log);
    wxCommandEvent about(wxEVT_MENU, ID_MENU_ABOUT);
    m_tray->OnMenuAbout(about);
    ASSERT_NE(nullptr, m_tray->m_aboutDlg);
    EXPECT_EQ("About VX-417wifi Config Utility", m_tray->m_aboutDlg->GetTitle());
    EXPECT_TRUE(m_tray->m_aboutDlg->GetHtmlWindow()->ToText().Contains("VX-417wifi Config Utility Version: 2203.1"));
    wxHtmlLinkEvent link(ID_ABOUT_HTMLWINDOW, wxHtmlLinkInfo("ftp://files.vx417wifi.example/", ""));
    m_tray->m_aboutDlg->OnHtmlwindowLinkClicked(link);
    ASSERT_TRUE(PumpUntil([&] { return wxFileExists(log) && wxFileName::GetSize(log) > 0; }));
    wxString text;
    wxFFile(log).ReadAll(&text);
    EXPECT_EQ("ftp://files.vx417wifi.example/\n", text);

    // A second request leaves exactly one About box.
    CAboutDlg* first = m_tray->m_aboutDlg;
    m_tray->OnMenuAbout(about);
    Pump();
    EXPECT_NE(first, m_tray->m_aboutDlg);
    int boxes = 0;
    for (wxWindow* w : wxTopLevelWindows)
        if (w->IsKindOf(wxCLASSINFO(wxDialog)) && static_cast<wxDialog*>(w)->GetTitle().StartsWith("About") &&
            !wxTheApp->IsScheduledForDestruction(w))
            ++boxes;
    EXPECT_EQ(1, boxes);
}

TEST_F(ShellTest, MainWindowTitleAndInitialButtons)
{
    EXPECT_EQ("VX-417wifi Config Utility V2203.1", Frame()->GetTitle());
    EXPECT_FALSE(Frame()->IsShown());
    for (wxWindow* b : {(wxWindow*)Frame()->m_detailsButton, (wxWindow*)Frame()->m_chkUpdateButton,
                        (wxWindow*)Frame()->m_scanButton, (wxWindow*)Frame()->m_connectButton,
                        (wxWindow*)Frame()->m_wifiTestsButton, (wxWindow*)Frame()->m_registerButton,
                        (wxWindow*)Frame()->m_identifyButton, (wxWindow*)Frame()->m_openWebButton})
        EXPECT_FALSE(b->IsEnabled()) << b->GetLabel();
    EXPECT_TRUE(Frame()->m_refreshButton->IsEnabled());
    EXPECT_TRUE(Frame()->m_networkCombo->IsEnabled());
}

TEST_F(ShellTest, ClosingTheWindowHidesItAndHintsOnlyOnce)
{
    // The window is closed without being put on the screen first: mapping
    // and unmapping it in quick succession races with GTK's late notices,
    // and the close logic does not depend on it. The black-box tests close
    // a window on the screen.
    vxtest::ModalRecorder boxes;
    for (int i = 0; i < 2; ++i) {
        Frame()->Close();
        Pump();
        EXPECT_FALSE(Frame()->IsShown());
        EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(Frame()));
    }
    // The hint is per run of the program; another test may have used it up.
    EXPECT_LE(boxes.messages.size(), 1u);
    if (!boxes.messages.empty()) {
        EXPECT_EQ("To open this window again, select 'Find devices' from the system tray application.",
                  boxes.messages[0]);
        EXPECT_EQ("Information", boxes.captions[0]);
    }
}

TEST_F(ShellTest, ShowPasswordKeepsTheTextAndTheLimit)
{
    const wxString typed = "correct horse battery staple";
    Frame()->m_passwordText->ChangeValue(typed);
    for (bool show : {true, false, true}) {
        SCOPED_TRACE(show);
        wxTextCtrl* before = Frame()->m_passwordText;
        Frame()->m_showPasswordCheck->SetValue(show);
        wxCommandEvent toggle(wxEVT_CHECKBOX, ID_SHOWPASSWORD_CHECK);
        Frame()->OnShowPasswordCbClick(toggle);
        Pump();
        EXPECT_NE(before, Frame()->m_passwordText);
        EXPECT_EQ(typed, Frame()->m_passwordText->GetValue());
        EXPECT_EQ(ID_PASSWORD_TEXT, Frame()->m_passwordText->GetId());
        EXPECT_EQ(!show, Frame()->m_passwordText->HasFlag(wxTE_PASSWORD));
        EXPECT_NE(nullptr, Frame()->m_wifiSizer->GetItem(Frame()->m_passwordText));
    }
    // The replacement still takes at most 63 characters.
    EXPECT_EQ(63, gtk_entry_get_max_length(GTK_ENTRY(Frame()->m_passwordText->GetHandle())));
}

TEST_F(ShellTest, PaneChangeSizesTheWindowToItsContent)
{
    ShowFrameAndWait();
    for (bool collapse : {true, false}) {
        SCOPED_TRACE(collapse);
        Frame()->m_wifiPane->Collapse(collapse);
        wxCollapsiblePaneEvent changed(Frame()->m_wifiPane, ID_WIFI_PANE, collapse);
        Frame()->OnCollapsiblepanePaneChanged(changed);
        Pump();
        const wxSize virt = Frame()->m_scrolledWindow->GetVirtualSize();
        EXPECT_EQ(virt.GetWidth(), Frame()->GetSize().GetWidth());
        // The height asked for is the content's + 50; what GTK grants depends
        // on the window manager's decorations. The content must fit, without
        // scrolling, either way.
        EXPECT_GE(Frame()->m_scrolledWindow->GetClientSize().GetHeight(), virt.GetHeight());
        EXPECT_TRUE(Frame()->IsShown());
    }
}

TEST_F(ShellTest, RegistrationTipOncePerTransition)
{
    MainFrame* f = Frame();
    f->SetDeviceUnregistered(true);
    f->EnableUSBButtons(true);
    EXPECT_EQ(1, f->m_registrationTipsShown);
    EXPECT_TRUE(f->m_registerButton->IsEnabled());
    EXPECT_TRUE(f->m_scanButton->IsEnabled());
    f->EnableUSBButtons(true); // already enabled: nothing new
    EXPECT_EQ(1, f->m_registrationTipsShown);
    f->EnableUSBButtons(false);
    EXPECT_FALSE(f->m_registerButton->IsEnabled());
    EXPECT_FALSE(f->m_detailsButton->IsEnabled());
    f->EnableUSBButtons(true);
    EXPECT_EQ(2, f->m_registrationTipsShown);
    f->EnableUSBButtons(false);
    f->SetDeviceUnregistered(false);
    f->EnableUSBButtons(true); // a registered device gets no tip
    EXPECT_EQ(2, f->m_registrationTipsShown);
}

TEST_F(ShellTest, HelpDialogSitsRightOfTheMainWindowAndStaysSingle)
{
    ShowFrameAndWait();
    wxCommandEvent help(wxEVT_BUTTON, ID_HELP_BUTTON);
    Frame()->OnHelpButtonClick(help);
    Frame()->OnHelpButtonClick(help);
    Pump();
    ASSERT_NE(nullptr, Frame()->m_helpDlg);
    const wxRect frame = Frame()->GetRect();
    EXPECT_EQ(wxPoint(frame.GetRight() + 1, frame.GetTop()), Frame()->m_helpDlg->GetPosition());
    EXPECT_EQ("Help", Frame()->m_helpDlg->GetTitle());
    EXPECT_TRUE(Frame()->m_helpDlg->GetHtmlWindow()->ToText().Contains("How to use this application:"));
    int helpDialogs = 0;
    for (wxWindow* w : Frame()->GetChildren())
        if (w->IsKindOf(wxCLASSINFO(wxDialog)) && static_cast<wxDialog*>(w)->GetTitle() == "Help" &&
            !wxTheApp->IsScheduledForDestruction(w))
            ++helpDialogs;
    EXPECT_EQ(1, helpDialogs);

    // Its OK button closes it; closing the main window would too.
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(Frame()->m_helpDlg->GetOkButton());
    Frame()->m_helpDlg->GetOkButton()->GetEventHandler()->ProcessEvent(ok);
    Pump();
    EXPECT_EQ(nullptr, Frame()->m_helpDlg);
}

TEST_F(ShellTest, OtherApplicationsLockIsSeen)
{
    EXPECT_FALSE(MainFrame::isVX417Running());
    {
        OtherApplicationLock other;
        ASSERT_TRUE(other.Held());
        EXPECT_TRUE(MainFrame::isVX417Running());
    }
    EXPECT_FALSE(MainFrame::isVX417Running());
}

TEST(DisplayForms, SerialNumbersAndTableRows)
{
    struct Case {
        const char* serial;
        const char* shown;
    };
    const Case cases[] = {{"01-123456-ABCD", "VX1 123 456"}, {"09-000042-0F0F", "VX9 000 042"}};
    for (const Case& c : cases) {
        wxString out;
        MainFrame::ConvToDisplayableSN(c.serial, out);
        EXPECT_EQ(c.shown, out);
    }
    wxString out;
    MainFrame::ConvToDisplayableSN("", out); // never reads past a short text
    EXPECT_EQ("VX  ", out);
}

namespace {
wxString row(const char* key, const char* value)
{
    return wxString("<tr><td>") + key + "</td><td><b>" + wxString::FromUTF8(value) + "</b></td></tr>";
}
} // namespace

TEST_F(ShellTest, DetailsPageRows)
{
    MainFrame& f = *Frame();
    vxtest::FillSampleRecords(f);
    const wxString page = f.BuildDetailsPage();
    for (const wxString& expected :
         {row("Serial No.", "VX1 123 456"), row("Checksum", "ABCD"), row("Firmware version", "0.247 - 1.63"),
          row("Base System version", "2.300 - 3.4 - 9"), row("Datapack version", "12"),
          row("Memory Card", "3:SD:SC08G:1/22:7:80:7G"), row("Network", "Garage"),
          row("WiFi Mode", "Infrastructure"), row("WiFi encryption", "WPA/WPA2 phrase"),
          row("IP assignment", "DHCP Server"), row("IP Address", "192.168.1.20"),
          row("Primary DNS server", "192.168.1.1"), row("Secondary DNS server", "9.9.9.9"),
          row("Gateway address", "192.168.1.1"), row("Network mask", "255.255.255.0"),
          row("MAC address", "00:1E:C0:0A:B1:FF"), row("Module version", "1.A")})
        EXPECT_TRUE(page.Contains(expected)) << expected << "\n" << page;
    EXPECT_TRUE(page.StartsWith("<html><head></head><body><table><tr><td colspan='2' align='center'><b><font "
                                "size='+1'>Interface information</font></b></td></tr>"));
    EXPECT_TRUE(page.EndsWith("</table></body></html>"));
}

TEST_F(ShellTest, DetailsPageMemoryCardRowAndInvalidCodes)
{
    struct Case {
        int fwMajor, fwMinor;
        bool cardRow;
    };
    for (const Case& c : {Case{0, 246, false}, Case{0, 247, true}, Case{1, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.fwMajor << "." << c.fwMinor);
        vxtest::FillSampleRecords(*Frame());
        Frame()->m_versions.fwMajor = c.fwMajor;
        Frame()->m_versions.fwMinor = c.fwMinor;
        EXPECT_EQ(c.cardRow, Frame()->BuildDetailsPage().Contains("<tr><td>Memory Card</td>"));
    }
    vxtest::FillSampleRecords(*Frame());
    Frame()->m_wifiConfig.mode = 4;
    Frame()->m_wifiConfig.encryption = 5;
    Frame()->m_wifiConfig.ipAssignment = 4;
    // A network name that fills all 32 bytes ends there, not in the next field.
    std::memset(Frame()->m_wifiConfig.ssid, 'N', 32);
    const wxString page = Frame()->BuildDetailsPage();
    EXPECT_TRUE(page.Contains(row("WiFi Mode", "Invalid")));
    EXPECT_TRUE(page.Contains(row("WiFi encryption", "Invalid")));
    EXPECT_TRUE(page.Contains(row("IP assignment", "Invalid")));
    EXPECT_TRUE(page.Contains(row("Network", std::string(32, 'N').c_str())));
}

TEST_F(ShellTest, DetailsDialogIsSingleAndClosesWithTheWindow)
{
    vxtest::ModalRecorder boxes;
    vxtest::FillSampleRecords(*Frame());
    ShowFrameAndWait();
    wxCommandEvent details(wxEVT_BUTTON, ID_DETAILS_BUTTON);
    Frame()->OnInterfaceDataButtonClick(details);
    CHtmlDialog* first = Frame()->m_infoDlg;
    Frame()->OnInterfaceDataButtonClick(details);
    ASSERT_NE(nullptr, Frame()->m_infoDlg);
    EXPECT_NE(first, Frame()->m_infoDlg);
    EXPECT_EQ("Information", Frame()->m_infoDlg->GetTitle());
    EXPECT_TRUE(Frame()->m_infoDlg->GetHtmlWindow()->ToText().Contains("VX1 123 456"));
    Frame()->Close();
    Pump();
    EXPECT_EQ(nullptr, Frame()->m_infoDlg);
}
