// The tray icon and the main window, driven in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/config.h>
#include <wx/display.h>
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
#include "platform/DataPaths.h"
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
        bool startsUpdate; // the offer gives way to the update's progress message
        bool browser;
    };
    // The targets that start nothing come first, while the main window is
    // still shown: shown once only, as showing it again right after the
    // update hid it races with GTK's late notices.
    const Case cases[] = {
        {"appevt:somethingelse", false, false},
        {"https://www.vx417wifi.example/notes", false, true},
        {"appevt:fwupdate", true, false},
        {"mybutton://2000", true, false},
    };
    // The firmware jobs stay queued, so the progress message is still there
    // when it is looked at.
    HoldRunner();
    ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        const bool frameShown = Frame()->IsShown();
        m_tray->ShowDialog("<html><body>offer</body></html>", true);
        CHtmlDialog* offer = m_tray->m_htmlDlg;
        wxHtmlLinkEvent link(ID_HTMLWINDOW, wxHtmlLinkInfo(c.href, ""));
        link.SetEventObject(offer->GetHtmlWindow());
        offer->GetEventHandler()->ProcessEvent(link);
        Pump();
        ASSERT_NE(nullptr, m_tray->m_htmlDlg);
        if (c.startsUpdate) {
            // The offer is replaced by the progress message without buttons,
            // and the main window goes.
            EXPECT_NE(offer, m_tray->m_htmlDlg);
            EXPECT_FALSE(m_tray->m_htmlDlg->GetOkButton()->IsShown());
            EXPECT_TRUE(PageText(m_tray->m_htmlDlg).StartsWith("Firmware upgrade in progress"));
            EXPECT_FALSE(Frame()->IsShown());
        } else {
            // Nothing happens in the program: the offer stays as it was.
            EXPECT_EQ(offer, m_tray->m_htmlDlg);
            EXPECT_EQ("offer", PageText(offer).Trim());
            EXPECT_TRUE(offer->GetOkButton()->IsShown());
            EXPECT_TRUE(frameShown);
            EXPECT_TRUE(Frame()->IsShown());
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
    auto boxes = [] {
        int n = 0;
        for (wxWindow* w : wxTopLevelWindows)
            if (w->IsKindOf(wxCLASSINFO(wxDialog)) && static_cast<wxDialog*>(w)->GetTitle().StartsWith("About") &&
                !wxTheApp->IsScheduledForDestruction(w))
                ++n;
        return n;
    };
    CAboutDlg* first = m_tray->m_aboutDlg;
    m_tray->OnMenuAbout(about);
    Pump();
    EXPECT_NE(first, m_tray->m_aboutDlg);
    EXPECT_EQ(1, boxes());

    // Its OK button closes it for good: a box that is only hidden would stay
    // behind as a window of the program.
    wxWindow* ok = m_tray->m_aboutDlg->FindWindow(wxID_OK);
    ASSERT_NE(nullptr, ok);
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(ok);
    ok->GetEventHandler()->ProcessEvent(click);
    Pump();
    EXPECT_EQ(nullptr, m_tray->m_aboutDlg);
    EXPECT_EQ(0, boxes());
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
    // Each test has a main window of its own, as each run of the program has.
    ASSERT_EQ(1u, boxes.messages.size());
    EXPECT_EQ("To open this window again, select 'Find devices' from the system tray application.",
              boxes.messages[0]);
    EXPECT_EQ("Information", boxes.captions[0]);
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
    ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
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
    ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
    // The tips on the screen, as the user sees them.
    auto tips = [] { return vxtest::ShownPopupsWithLabel("Registration").size(); };
    f->SetDeviceUnregistered(true);
    f->EnableUSBButtons(true);
    EXPECT_EQ(1u, tips());
    EXPECT_TRUE(f->m_registerButton->IsEnabled());
    EXPECT_TRUE(f->m_scanButton->IsEnabled());
    f->EnableUSBButtons(true); // already enabled: nothing new
    EXPECT_EQ(1u, tips());
    f->EnableUSBButtons(false);
    EXPECT_FALSE(f->m_registerButton->IsEnabled());
    EXPECT_FALSE(f->m_detailsButton->IsEnabled());
    f->EnableUSBButtons(true);
    EXPECT_EQ(2u, tips());
    f->EnableUSBButtons(false);
    f->SetDeviceUnregistered(false);
    f->EnableUSBButtons(true); // a registered device gets no tip
    EXPECT_EQ(2u, tips());
    const std::vector<wxWindow*> shown = vxtest::ShownPopupsWithLabel("Registration");
    ASSERT_FALSE(shown.empty());
    // The tip shows the text's two lines one under the other.
    EXPECT_TRUE(vxtest::HasLabel(shown[0], "This interface has not been registered yet."));
    EXPECT_TRUE(vxtest::HasLabel(shown[0], "Click the register button to register it now."));
    // Hiding the window takes its tips along.
    f->Hide();
    vxtest::PumpUntil([&] { return tips() == 0; });
    EXPECT_EQ(0u, tips());
}

TEST_F(ShellTest, HelpDialogSitsRightOfTheMainWindowAndStaysSingle)
{
    ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxSize frameSize = Frame()->GetSize();
    struct Case {
        const char* name;
        wxPoint frame;
        bool beside; // on the main window's right, top edges level
    };
    const Case cases[] = {
        {"room on the right", area.GetTopLeft() + wxPoint(10, 10), true},
        // Centred, as the window opens: on 1280 pixels there is no room.
        {"centred", area.GetTopLeft() + wxPoint((area.GetWidth() - frameSize.GetWidth()) / 2, 40), false},
        {"at the right edge", wxPoint(area.GetRight() + 1 - frameSize.GetWidth(), area.GetTop() + 10), false},
        {"low on the screen", wxPoint(area.GetLeft() + 10, area.GetBottom() - 60), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame()->Move(c.frame);
        Pump();
        wxCommandEvent help(wxEVT_BUTTON, ID_HELP_BUTTON);
        Frame()->OnHelpButtonClick(help);
        Frame()->OnHelpButtonClick(help);
        Pump();
        ASSERT_NE(nullptr, Frame()->m_helpDlg);
        const wxRect frame = Frame()->GetRect();
        const wxRect dialog = Frame()->m_helpDlg->GetRect();
        if (c.beside) {
            EXPECT_EQ(wxPoint(frame.GetRight() + 1, frame.GetTop()), dialog.GetPosition());
        }
        // Wholly on the screen, and no further from its place beside the
        // main window than the edge makes it.
        EXPECT_TRUE(area.Contains(dialog)) << dialog.x << "," << dialog.y << " " << dialog.width << "x"
                                           << dialog.height;
        EXPECT_EQ(std::min(frame.GetRight() + 1, area.GetRight() + 1 - dialog.width), dialog.x);
        EXPECT_EQ(std::min(frame.GetTop(), area.GetBottom() + 1 - dialog.height), dialog.y);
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
}

// The device poll follows the window: the fast one-shot poll while it is
// shown, the minute poll while it is hidden, nothing before it is first shown.
TEST_F(ShellTest, PollTimersFollowShowingAndHiding)
{
    MainFrame& f = *Frame();
    EXPECT_FALSE(f.m_deviceTimer->IsRunning());
    EXPECT_FALSE(f.m_slowTimer->IsRunning());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
        // The one-second poll may have fired by now; it was started once.
        EXPECT_EQ(1000, f.m_deviceTimer->GetInterval());
        EXPECT_TRUE(f.m_deviceTimer->IsOneShot());
        EXPECT_FALSE(f.m_slowTimer->IsRunning());
        f.Hide();
        ASSERT_TRUE(PumpUntil([&] { return f.m_slowTimer->IsRunning(); }));
        EXPECT_EQ(60000, f.m_slowTimer->GetInterval());
        EXPECT_FALSE(f.m_slowTimer->IsOneShot());
        EXPECT_FALSE(f.m_deviceTimer->IsRunning());
    }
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
    // Every address differs from the others, so a row that shows another
    // field's address is seen; the card holds 7.6 GiB, which rounds to 8
    // (cut off, it would read 7).
    const uint8_t dns1[] = {192, 168, 1, 53};
    std::memcpy(f.m_wifiDetail.dns1.bytes, dns1, 4);
    f.m_sdDetail.capacity = 7969178;
    const wxString page = f.BuildDetailsPage();
    // The rows of each table part, consecutive and in this order.
    const wxString interfaceRows = row("Serial No.", "VX1 123 456") + row("Checksum", "ABCD") +
                                   row("Firmware version", "0.247 - 1.63") +
                                   row("Base System version", "2.300 - 3.4 - 9") + row("Datapack version", "12") +
                                   row("Memory Card", "3:SD:SC08G:1/22:7:80:8G");
    const wxString wifiRows = row("Network", "Garage") + row("WiFi Mode", "Infrastructure") +
                              row("WiFi encryption", "WPA/WPA2 phrase") + row("IP assignment", "DHCP Server") +
                              row("IP Address", "192.168.1.20") + row("Primary DNS server", "192.168.1.53") +
                              row("Secondary DNS server", "9.9.9.9") + row("Gateway address", "192.168.1.1") +
                              row("Network mask", "255.255.255.0") + row("MAC address", "00:1E:C0:0A:B1:FF") +
                              row("Module version", "1.A");
    const wxString heading = "<tr><td colspan='2' align='center'><b><font size='+1'>";
    EXPECT_EQ("<html><head></head><body><table>" + heading + "Interface information</font></b></td></tr>" +
                  interfaceRows + "<tr><td colspan='2'></td></tr><tr><td colspan='2'></td></tr>" + heading +
                  "WiFi Details</font></b></td></tr>" + wifiRows + "</table></body></html>",
              page);

    // Rounded to the nearest whole number: just below and at one half.
    struct Card {
        uint32_t capacity;
        const char* shown;
    };
    for (const Card& c : {Card{7864319, ":7G"}, Card{7864320, ":8G"}, Card{0xFFFFFFFFu, ":4096G"}}) {
        SCOPED_TRACE(c.capacity);
        f.m_sdDetail.capacity = c.capacity;
        EXPECT_TRUE(f.BuildDetailsPage().Contains(wxString(c.shown) + "</b></td></tr>"));
    }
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
    ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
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

namespace {
// Whether any cell of the rendered page is a link.
bool hasLink(const wxHtmlCell* cell)
{
    for (; cell; cell = cell->GetNext()) {
        if (cell->GetLink())
            return true;
        if (hasLink(cell->GetFirstChild()))
            return true;
    }
    return false;
}
} // namespace

// Texts from outside the program are shown as they are on every page that
// takes one: markup in them is neither rendered nor followed, and a network
// name that is not UTF-8 still shows its characters.
TEST_F(ShellTest, OutsideTextsShowLiterallyOnThePages)
{
    enum Page { NetworkName, CardName, CheckFailure, FirmwareFailure };
    struct Case {
        const char* name;
        Page page;
        const char* text; // as it arrives: bytes of a record or a job's message
        const char* shown; // UTF-8
    };
    const Case cases[] = {
        {"markup in a network name", NetworkName, "Cafe <5G> & Bar", "Cafe <5G> & Bar"},
        {"a link in a network name", NetworkName, "<a href='http://x.io/'>Free</a>",
         "<a href='http://x.io/'>Free</a>"},
        {"a network name in Latin-1", NetworkName, "Caf\xE9 M\xFCller", "Caf\xC3\xA9 M\xC3\xBCller"},
        {"a network name in UTF-8", NetworkName, "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"markup in the card's product name", CardName, "<i>&SD", "<i>&SD"},
        {"markup in a failed check's message", CheckFailure, "Service error: <b>quota</b> & more",
         "Service error: <b>quota</b> & more"},
        {"a link in a failed update's message", FirmwareFailure, "<a href=\"appevt:fwupdate\">again</a>",
         "<a href=\"appevt:fwupdate\">again</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHtmlDialog* dialog = nullptr;
        switch (c.page) {
        case NetworkName:
        case CardName: {
            vxtest::FillSampleRecords(*Frame());
            char* field = c.page == NetworkName ? Frame()->m_wifiConfig.ssid : Frame()->m_sdDetail.productName;
            const size_t size = c.page == NetworkName ? sizeof Frame()->m_wifiConfig.ssid
                                                      : sizeof Frame()->m_sdDetail.productName;
            std::memset(field, 0, size);
            std::memcpy(field, c.text, std::min(size, std::strlen(c.text)));
            wxCommandEvent details(wxEVT_BUTTON, ID_DETAILS_BUTTON);
            Frame()->OnInterfaceDataButtonClick(details);
            dialog = Frame()->m_infoDlg;
            break;
        }
        case CheckFailure:
            m_tray->m_chkUpdateFuture.SetMessage(c.text);
            m_tray->m_chkUpdateFuture.Fail();
            dialog = m_tray->m_htmlDlg;
            break;
        case FirmwareFailure:
            m_tray->m_updateFWFuture.SetMessage(c.text);
            m_tray->m_updateFWFuture.Fail();
            dialog = m_tray->m_htmlDlg;
            break;
        }
        ASSERT_NE(nullptr, dialog);
        const wxString text = PageText(dialog);
        EXPECT_TRUE(text.Contains(wxString::FromUTF8(c.shown))) << text;
        EXPECT_FALSE(hasLink(dialog->GetHtmlWindow()->GetInternalRepresentation()));
    }
}

// One settings object in the process: what the window writes and what any
// other part writes both reach the file at once, and neither undoes the other.
TEST_F(ShellTest, OneSettingsObjectAndEveryWriteOnDisk)
{
    EXPECT_EQ(wxConfigBase::Get(false), Frame()->m_config);
    auto onDisk = [] {
        wxString text;
        wxFFile(vxSettingsFile()).ReadAll(&text);
        return text;
    };
    ASSERT_TRUE(Frame()->m_config->Write("UpChk", 20240301L));
    ASSERT_TRUE(Frame()->m_config->Flush());
    ASSERT_TRUE(vxWriteSetting("ServiceHost", "service.example:8443"));
    EXPECT_TRUE(onDisk().Contains("UpChk=20240301")) << onDisk();
    EXPECT_TRUE(onDisk().Contains("ServiceHost=service.example:8443")) << onDisk();
    // The window goes at the end of the run; the file keeps both.
    Frame()->Exit();
    m_tray->m_frame = nullptr;
    Pump();
    EXPECT_TRUE(onDisk().Contains("UpChk=20240301")) << onDisk();
    EXPECT_TRUE(onDisk().Contains("ServiceHost=service.example:8443")) << onDisk();
}
