#include "app/MyTaskBarIcon.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "app/CAboutDlg.h"
#include "app/CHtmlDialog.h"
#include "app/Texts.h"
#include "app/VX417WiFiApp.h"
#include "ui/MainFrame.h"

wxBEGIN_EVENT_TABLE(MyTaskBarIcon, wxTaskBarIcon)
    EVT_MENU(ID_MENU_RESTORE, MyTaskBarIcon::OnMenuRestore)
    EVT_MENU(ID_MENU_ABOUT, MyTaskBarIcon::OnMenuAbout)
    EVT_MENU(ID_MENU_CHKUPDATE, MyTaskBarIcon::OnMenuChkUpdate)
    EVT_MENU(ID_MENU_WIFIDIAG, MyTaskBarIcon::OnMenuWiFiDiag)
    EVT_MENU(ID_MENU_EXIT, MyTaskBarIcon::OnMenuExit)
    EVT_TASKBAR_LEFT_UP(MyTaskBarIcon::OnLeftButtonClick)
#ifdef __WXGTK__
    // GTK's status icon reports a click as "activate", which the toolkit
    // passes on as a left-button press only; there is no release event.
    EVT_TASKBAR_LEFT_DOWN(MyTaskBarIcon::OnLeftButtonClick)
#endif
wxEND_EVENT_TABLE()

void callActivateIgnoringOtherApps()
{
    for (wxWindow* window : wxTopLevelWindows) {
        if (window->IsShown())
            window->Raise();
    }
}

MyTaskBarIcon::MyTaskBarIcon(wxTaskBarIconType type)
    : wxTaskBarIcon(type), m_frame(nullptr), m_aboutDlg(nullptr), m_htmlDlg(nullptr), m_wifiDlg(nullptr),
      m_exiting(false), m_fwUpdatesStarted(0)
{
    Init();
}

MyTaskBarIcon::~MyTaskBarIcon() = default;

void MyTaskBarIcon::Init()
{
    m_aboutDlg = nullptr;
    m_htmlDlg = nullptr;
    m_wifiDlg = nullptr;
    m_frame = new MainFrame(nullptr, ID_MAINFRAME, _("VX-417wifi Config Utility"), wxDefaultPosition,
                            wxSize(600, 600), wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER);
    m_frame->SetTrayIcon(this);
    m_exiting = false;
    wxGetApp().m_task.Bind(wxEVT_BUTTON, &MyTaskBarIcon::OnProgressEvt, this, ID_TASK_PROGRESS);
}

wxMenu* MyTaskBarIcon::CreatePopupMenu()
{
    wxMenu* menu = new wxMenu;
    menu->Append(ID_MENU_RESTORE, _("&Find devices"));
    menu->Append(ID_MENU_CHKUPDATE, _("&Check for updates"));
    menu->Append(ID_MENU_WIFIDIAG, _("&WiFi tests"));
    menu->Append(ID_MENU_ABOUT, _("&About"));
    menu->AppendSeparator();
    menu->Append(ID_MENU_EXIT, _("E&xit"));
    return menu;
}

void MyTaskBarIcon::ShowFrame()
{
    wxLogMessage("%s", _("Showing frame."));
    callActivateIgnoringOtherApps();
    if (!m_frame)
        return;
    m_frame->Iconize(false);
    m_frame->SetFocus();
    m_frame->Raise();
    m_frame->Show(true);
}

void MyTaskBarIcon::ShowDialog(const wxString& html, bool withButton)
{
    if (m_htmlDlg)
        m_htmlDlg->Destroy();
    m_htmlDlg = new CHtmlDialog(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(400, 300),
                                wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxRESIZE_BORDER);
    m_htmlDlg->Bind(wxEVT_BUTTON, &MyTaskBarIcon::OnHtmlDlgClosed, this, wxID_OK);
    m_htmlDlg->Bind(wxEVT_BUTTON, &MyTaskBarIcon::OnHtmlDlgClosed, this, wxID_CANCEL);
    m_htmlDlg->Bind(wxEVT_HTML_LINK_CLICKED, &MyTaskBarIcon::OnAppEvt, this, ID_HTMLWINDOW);
    if (!withButton)
        m_htmlDlg->GetOkButton()->Hide();
    m_htmlDlg->SetHtml(html);
    m_htmlDlg->Centre(wxBOTH);
    m_htmlDlg->Show(true);
}

void MyTaskBarIcon::OnHtmlDlgClosed(wxCommandEvent&)
{
    if (m_htmlDlg) {
        m_htmlDlg->Destroy();
        m_htmlDlg = nullptr;
    }
}

void MyTaskBarIcon::OnAboutDlgClosed(wxCommandEvent&)
{
    if (m_aboutDlg) {
        m_aboutDlg->Destroy();
        m_aboutDlg = nullptr;
    }
}

void MyTaskBarIcon::OnWiFiDlgClosed(wxCloseEvent&)
{
    if (m_wifiDlg) {
        m_wifiDlg->Destroy();
        m_wifiDlg = nullptr;
    }
    ShowFrame();
}

void MyTaskBarIcon::OnMenuRestore(wxCommandEvent&)
{
    ShowFrame();
}

void MyTaskBarIcon::OnLeftButtonClick(wxTaskBarIconEvent&)
{
    ShowFrame();
}

void MyTaskBarIcon::OnMenuAbout(wxCommandEvent&)
{
    callActivateIgnoringOtherApps();
    if (m_aboutDlg)
        m_aboutDlg->Destroy();
    m_aboutDlg = new CAboutDlg(nullptr, ID_ABOUT_DIALOG, _("About VX-417wifi Config Utility"), wxDefaultPosition,
                               wxSize(400, 300), wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxSYSTEM_MENU);
    m_aboutDlg->Bind(wxEVT_BUTTON, &MyTaskBarIcon::OnAboutDlgClosed, this, wxID_OK);
    m_aboutDlg->SetFocus();
    m_aboutDlg->Raise();
    m_aboutDlg->Show(true);
}

void MyTaskBarIcon::OnMenuChkUpdate(wxCommandEvent&)
{
    // The update check arrives with the server jobs.
}

void MyTaskBarIcon::OnMenuWiFiDiag(wxCommandEvent&)
{
    // The WiFi tests window arrives with the device features.
}

void MyTaskBarIcon::OnMenuExit(wxCommandEvent&)
{
    Exit();
}

void MyTaskBarIcon::FrameClosed() {}

void MyTaskBarIcon::StartFWUpdate()
{
    ++m_fwUpdatesStarted;
    if (m_htmlDlg) {
        m_htmlDlg->Destroy();
        m_htmlDlg = nullptr;
    }
    if (m_frame)
        m_frame->Hide();
    // The firmware job is queued here once the server jobs exist.
    ShowDialog(_U("Firmware upgrade in progress, do not unplug the interface\u2026"),
               false);
}

void MyTaskBarIcon::OnAppEvt(wxHtmlLinkEvent& event)
{
    const wxString href = event.GetLinkInfo().GetHref();
    if (href.StartsWith("appevt:")) {
        if (href == "appevt:fwupdate")
            StartFWUpdate();
        return;
    }
    if (href.StartsWith("mybutton://2000")) {
        StartFWUpdate();
        return;
    }
    event.Skip();
}

void MyTaskBarIcon::OnProgressEvt(wxCommandEvent& event)
{
    wxString page = event.GetString();
    if (event.GetExtraLong() > 0)
        page += wxString::Format("<br><progress id='1' max='%ld' pos='%d'/>", event.GetExtraLong(), event.GetInt());
    if (m_htmlDlg)
        m_htmlDlg->SetHtml(page);
    else
        ShowDialog(page, false);
}

void MyTaskBarIcon::Exit()
{
    if (m_exiting)
        return;
    m_exiting = true;
    if (m_wifiDlg) {
        m_wifiDlg->Destroy();
        m_wifiDlg = nullptr;
    }
    wxLogMessage("Exiting system tray.");
    wxGetApp().m_task.DrainAndStop();
    if (m_frame) {
        m_frame->Exit();
        m_frame = nullptr;
    }
    if (m_aboutDlg) {
        m_aboutDlg->Destroy();
        m_aboutDlg = nullptr;
    }
    if (m_htmlDlg) {
        m_htmlDlg->Destroy();
        m_htmlDlg = nullptr;
    }
    RemoveIcon();
    wxGetApp().m_taskBarIcon = nullptr;
    // Deferred: Exit() may run inside one of this object's own handlers.
    wxTheApp->ScheduleForDestruction(this);
    // The toolkit ends its loop by itself when the last window goes only if
    // a window was ever shown; a program started silently and ended from the
    // tray must end all the same.
    wxTheApp->ExitMainLoop();
}
