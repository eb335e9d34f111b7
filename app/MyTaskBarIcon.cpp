#include "app/MyTaskBarIcon.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "app/CAboutDlg.h"
#include "app/CHtmlDialog.h"
#include "app/CWiFiDiagnostics.h"
#include "app/HtmlText.h"
#include "app/Texts.h"
#include "app/VX417WiFiApp.h"
#include "platform/StatusNotifierItem.h"
#include "plkutil/StopRequest.h"
#include "plkutil/Util.h"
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
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
        // A Wayland client cannot restack its windows, only ask the
        // compositor to activate one: GTK's present goes through
        // xdg-activation where the compositor offers it, else through
        // GNOME's shell protocol, which GTK leaves unsent when the request
        // has no time stamp (the toolkit's Raise() gives none). The time of
        // the user's action that got us here is that stamp.
        const guint32 time = gtk_get_current_event_time();
        for (wxWindow* window : wxTopLevelWindows) {
            if (window->IsShown() && GTK_IS_WINDOW(window->GetHandle()))
                gtk_window_present_with_time(GTK_WINDOW(window->GetHandle()), time);
        }
        return;
    }
#endif
    for (wxWindow* window : wxTopLevelWindows) {
        if (window->IsShown())
            window->Raise();
    }
}

namespace {
// A job's message as a page of its own. The message may carry text from the
// interface or the service (an error text), which is shown, never rendered.
wxString MessagePage(const wxString& message)
{
    return "<html><body>" + vxHtmlEscape(message) + "</body></html>";
}

// The sizes a host picks from for the status notifier item, besides the
// image's own: the usual panel icon sizes. A host scales the nearest one.
constexpr int KStatusItemSizes[] = {16, 22, 32, 48, 64};

// The icon as the item's pixmaps: ARGB32, network byte order, straight
// (not premultiplied) alpha; the image's mask becomes transparency.
std::vector<StatusNotifierItem::Pixmap> StatusItemPixmaps(const wxBitmapBundle& bundle)
{
    std::vector<StatusNotifierItem::Pixmap> pixmaps;
    const wxImage native = bundle.GetBitmap(bundle.GetDefaultSize()).ConvertToImage();
    if (!native.IsOk())
        return pixmaps;
    std::vector<int> sizes(std::begin(KStatusItemSizes), std::end(KStatusItemSizes));
    if (native.GetWidth() == native.GetHeight() &&
        std::find(sizes.begin(), sizes.end(), native.GetWidth()) == sizes.end())
        sizes.push_back(native.GetWidth());
    for (int size : sizes) {
        wxImage image = native.Copy();
        if (!image.HasAlpha())
            image.InitAlpha();
        if (image.GetWidth() != size || image.GetHeight() != size)
            image.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
        StatusNotifierItem::Pixmap p;
        p.width = image.GetWidth();
        p.height = image.GetHeight();
        const size_t pixels = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
        p.argb.resize(pixels * 4);
        const unsigned char* rgb = image.GetData();
        const unsigned char* alpha = image.GetAlpha();
        for (size_t i = 0; i < pixels; ++i) {
            p.argb[i * 4] = alpha ? alpha[i] : 0xff;
            p.argb[i * 4 + 1] = rgb[i * 3];
            p.argb[i * 4 + 2] = rgb[i * 3 + 1];
            p.argb[i * 4 + 3] = rgb[i * 3 + 2];
        }
        pixmaps.push_back(std::move(p));
    }
    return pixmaps;
}

// What a dialog's page says, on one line: the log records what the user was
// shown as the outcome of a check.
wxString PageTextForLog(CHtmlDialog* dialog)
{
    wxString text = dialog->GetHtmlWindow()->ToText();
    text.Replace("\r", " ");
    text.Replace("\n", " ");
    return plkutil::Util::LogSafe(text.Trim().Trim(false));
}
} // namespace

MyTaskBarIcon::MyTaskBarIcon(wxTaskBarIconType type, bool withFrame)
    : wxTaskBarIcon(type), m_frame(nullptr), m_aboutDlg(nullptr), m_htmlDlg(nullptr), m_wifiDlg(nullptr),
      m_exiting(false), m_chkUpdatePending(false),
      m_fwUpdateRunning(false), m_statusAreaPoll(this), m_iconFirstCap(this), m_autoCheckQuiet(this)
{
    Init(withFrame);
    Bind(wxEVT_TIMER, &MyTaskBarIcon::OnAutoCheckQuiet, this, m_autoCheckQuiet.GetId());
    Bind(wxEVT_TIMER, &MyTaskBarIcon::OnStatusAreaPoll, this, m_statusAreaPoll.GetId());
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RunIconSettled(); }, m_iconFirstCap.GetId());
    CreateStatusNotifierItem();
}

MyTaskBarIcon::~MyTaskBarIcon() = default;

void MyTaskBarIcon::CreateStatusNotifierItem()
{
    StatusNotifierItem::Callbacks callbacks;
    // Each runs from the bus's dispatch; the work itself runs from the
    // event loop, as a click on the XEmbed icon or its menu would.
    callbacks.activated = [this] {
        CallAfter([this] {
            if (!m_exiting)
                ShowFrame();
        });
    };
    callbacks.menuItemChosen = [this](int id) {
        if (!m_exiting)
            QueueEvent(new wxCommandEvent(wxEVT_MENU, id));
    };
    callbacks.registered = [this] { OnStatusItemRegistered(); };
    callbacks.unregistered = [this] { OnStatusItemUnregistered(); };
    // Settling is reported from within the bus's dispatch; what waits for it
    // runs from the event loop.
    callbacks.settled = [this] { CallAfter(&MyTaskBarIcon::RunIconSettled); };
    callbacks.failed = [](const std::string& what) {
        wxLogMessage("Status notifier item: %s", plkutil::Util::LogSafe(wxString::FromUTF8(what)));
    };
    m_statusItem.reset(new StatusNotifierItem("vx417wifi-utility", VX_APP_NAME, std::move(callbacks)));

    std::vector<StatusNotifierItem::MenuEntry> entries;
    std::unique_ptr<wxMenu> menu(CreatePopupMenu());
    for (const wxMenuItem* item : menu->GetMenuItems()) {
        StatusNotifierItem::MenuEntry entry;
        entry.separator = item->IsSeparator();
        if (!entry.separator) {
            entry.id = item->GetId();
            entry.label = item->GetItemLabelText().utf8_string();
            entry.enabled = item->IsEnabled();
        }
        entries.push_back(entry);
    }
    m_statusItem->SetMenu(entries);
}

bool MyTaskBarIcon::SetIcon(const wxBitmapBundle& icon, const wxString& tooltip)
{
    m_iconImage = icon;
    m_iconTip = tooltip;
    m_iconSet = true;
    if (m_statusItem) {
        m_statusItem->SetIcon(StatusItemPixmaps(icon));
        m_statusItem->SetToolTip(tooltip.utf8_string());
        // The host shows the item: a second icon in an XEmbed tray (hosts
        // like Xfce's panel show both kinds) would be one too many.
        if (m_statusItem->IsRegistered())
            return true;
    }
    if (!XEmbedTrayPossible()) {
        // GTK's status icon needs an X display (on Wayland it only draws
        // criticals): the item is the one status area there can be.
        if (!m_statusItem)
            return false;
        if (!m_noXEmbedLogged)
            wxLogMessage("No XEmbed tray on this display: the icon shows where a status notifier watcher registers it.");
        m_noXEmbedLogged = true;
        return true;
    }
    if (m_statusItem && !m_statusItem->Settled()) {
        // Whether a watcher will show the item is known within a few turns
        // of the loop: GTK's icon waits for that (at most KIconFirstCapMs),
        // so that a desktop with both kinds never shows two icons, and the
        // item's registration is not held up behind the icon's embedding.
        m_xembedPending = true;
        if (!m_iconFirstCap.IsRunning())
            m_iconFirstCap.Start(KIconFirstCapMs, wxTIMER_ONE_SHOT);
        return true;
    }
    return wxTaskBarIcon::SetIcon(icon, tooltip);
}

bool MyTaskBarIcon::RemoveIcon()
{
    m_iconSet = false;
    m_statusItem.reset();
    return IsIconInstalled() ? wxTaskBarIcon::RemoveIcon() : true;
}

void MyTaskBarIcon::OnStatusItemRegistered()
{
    wxLogMessage("Status notifier item registered with the watcher.");
    if (IsIconInstalled()) {
        wxTaskBarIcon::RemoveIcon();
        wxLogMessage("XEmbed icon removed: the status notifier host shows the icon.");
    }
    if (m_statusAreaWait)
        m_statusAreaPoll.Start(0, wxTIMER_ONE_SHOT);
}

void MyTaskBarIcon::OnStatusItemUnregistered()
{
    wxLogMessage("Status notifier watcher gone: the item is unregistered.");
    if (m_exiting || !m_iconSet || IsIconInstalled() || !XEmbedTrayPossible())
        return;
    if (wxTaskBarIcon::SetIcon(m_iconImage, m_iconTip))
        wxLogMessage("XEmbed icon installed again.");
}

bool MyTaskBarIcon::StatusAreaExists() const
{
    return (XEmbedTrayPossible() && wxTaskBarIcon::IsAvailable()) || (m_statusItem && m_statusItem->IsRegistered());
}

bool MyTaskBarIcon::XEmbedTrayPossible()
{
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
        return false;
#endif
    return true;
}

void MyTaskBarIcon::WhenStatusAreaExists(int waitMs, std::function<void(bool)> done)
{
    if (StatusAreaExists()) {
        done(true);
        return;
    }
    m_statusAreaWait = std::move(done);
    m_statusAreaDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    m_statusAreaPoll.Start(KStatusAreaPollMs, wxTIMER_ONE_SHOT);
}

void MyTaskBarIcon::WhenIconSettled(std::function<void()> then)
{
    if (!m_statusItem || m_statusItem->Settled()) {
        then();
        return;
    }
    m_iconSettled = std::move(then);
    if (!m_iconFirstCap.IsRunning())
        m_iconFirstCap.Start(KIconFirstCapMs, wxTIMER_ONE_SHOT);
}

void MyTaskBarIcon::RunIconSettled()
{
    m_iconFirstCap.Stop();
    if (m_xembedPending) {
        m_xembedPending = false;
        if (!m_exiting && m_iconSet && !IsIconInstalled() && !(m_statusItem && m_statusItem->IsRegistered())) {
            if (wxTaskBarIcon::SetIcon(m_iconImage, m_iconTip))
                wxLogMessage("XEmbed icon installed: no status notifier watcher shows the item.");
            else
                wxLogMessage("The XEmbed icon could not be installed.");
        }
    }
    auto then = std::move(m_iconSettled);
    m_iconSettled = nullptr;
    if (then && !m_exiting)
        then();
}

void MyTaskBarIcon::OnStatusAreaPoll(wxTimerEvent&)
{
    if (!m_statusAreaWait || m_exiting)
        return;
    const bool found = StatusAreaExists();
    if (!found && std::chrono::steady_clock::now() < m_statusAreaDeadline) {
        m_statusAreaPoll.Start(KStatusAreaPollMs, wxTIMER_ONE_SHOT);
        return;
    }
    auto done = std::move(m_statusAreaWait);
    m_statusAreaWait = nullptr;
    done(found);
}

void MyTaskBarIcon::Init(bool withFrame)
{
    m_aboutDlg = nullptr;
    m_htmlDlg = nullptr;
    m_wifiDlg = nullptr;
    m_exiting = false;
    if (withFrame)
        BuildFrame();
    m_chkUpdateFuture.m_trayIcon = this;
    m_chkUpdateFuture.SetEventSink(&wxGetApp().m_task);
    m_updateFWFuture.m_trayIcon = this;
    m_updateFWFuture.SetEventSink(&wxGetApp().m_task);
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

bool MyTaskBarIcon::PopupMenu(wxMenu* menu)
{
    // Exit chosen from the menu schedules this object for destruction.
    wxWeakRef<MyTaskBarIcon> self(this);
    m_shownMenu = menu;
    const bool shown = wxTaskBarIcon::PopupMenu(menu);
    if (!self)
        return shown;
    m_shownMenu = nullptr;
    if (m_frame && !m_exiting)
        m_frame->ShowHeldTips();
    return shown;
}

void MyTaskBarIcon::BuildFrame()
{
    if (m_frame || m_exiting)
        return;
    m_frame = new MainFrame(nullptr, ID_MAINFRAME, _("VX-417wifi Config Utility"), wxDefaultPosition,
                            wxSize(600, 600), wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER);
    m_frame->SetTrayIcon(this);
}

void MyTaskBarIcon::ShowFrame()
{
    wxLogMessage("%s", _("Showing frame."));
    callActivateIgnoringOtherApps();
    BuildFrame();
    if (!m_frame)
        return;
    m_frame->Iconize(false);
    m_frame->SetFocus();
    m_frame->Raise();
    m_frame->Show(true);
}

void MyTaskBarIcon::ShowDialog(const wxString& html, bool withButton)
{
    m_progressJob = nullptr;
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
    m_progressJob = nullptr;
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

void MyTaskBarIcon::ShowConnecting()
{
    ShowDialog(_U("Connecting\u2026"), false);
    m_htmlDlg->SetTitle(_("Check for updates"));
}

void MyTaskBarIcon::BeginUpdateCheck()
{
    wxBeginBusyCursor();
    if (m_frame)
        m_frame->Disable();
}

void MyTaskBarIcon::QueueUpdateCheck()
{
    m_chkUpdatePending = true;
    if (!wxGetApp().m_task.Call(&m_chkUpdateFuture, true)) {
        // The runner cannot take it: the check ends here, as a failed one.
        m_chkUpdateFuture.SetMessage(_("The update check could not be started."));
        m_chkUpdateFuture.Fail();
    }
}

// A repeated request while a check is pending queues nothing: the job object
// of the pending run holds that run's answer until UpdateCheckCompleted() has
// read it, and a second run behind it would overwrite it. The request is not
// lost, though: a pending automatic check becomes a manual one (the dialog
// opens and the result will be shown whatever it is), and a pending manual
// check brings its dialog to the front again.
//
// While a firmware update runs, a check would wait behind it on the runner
// and its "Connecting…" would take the place of the update's progress: the
// user would lose sight of the one thing that must not be interrupted. The
// request then only brings the progress back to the front.
void MyTaskBarIcon::OnMenuChkUpdate(wxCommandEvent&)
{
    if (m_fwUpdateRunning) {
        wxLogMessage("Update check not started: a firmware update is running");
        ShowFWProgress();
        return;
    }
    if (m_chkUpdatePending) {
        if (m_chkUpdateFuture.m_automatic || !m_htmlDlg) {
            m_chkUpdateFuture.m_automatic = false;
            ShowConnecting();
        } else {
            m_htmlDlg->Raise();
        }
        return;
    }
    BeginUpdateCheck();
    ShowConnecting();
    QueueUpdateCheck();
}

void MyTaskBarIcon::AutoChkUpdate()
{
    if (wxGetApp().m_task.isBusy() || m_chkUpdatePending || m_fwUpdateRunning)
        return;
    m_chkUpdateFuture.m_automatic = true;
    BeginUpdateCheck();
    QueueUpdateCheck();
    if (m_chkUpdatePending)
        m_autoCheckQuiet.StartOnce(KAutoCheckQuietMs);
}

void MyTaskBarIcon::OnAutoCheckQuiet(wxTimerEvent&)
{
    if (m_exiting || !m_chkUpdatePending || !m_chkUpdateFuture.m_automatic)
        return;
    wxLogMessage("Automatic update check still running after %d ms: showing its progress", KAutoCheckQuietMs);
    m_chkUpdateFuture.m_automatic = false;
    ShowConnecting();
}

void MyTaskBarIcon::UpdateCheckCompleted(CChkUpdateFuture& job)
{
    m_chkUpdatePending = false;
    m_autoCheckQuiet.Stop();
    if (wxIsBusy())
        wxEndBusyCursor();
    if (m_frame)
        m_frame->Enable();
    callActivateIgnoringOtherApps();

    // A check queued before a firmware update began answers for an interface
    // that is being rewritten, and its page would hide the update's
    // progress.
    if (m_fwUpdateRunning) {
        wxLogMessage("Update check result not shown: a firmware update is running");
        job.m_automatic = false;
        return;
    }

    const vxservice::UpdateAnswer& update = job.m_lastAnswer;
    const bool fwOffered = update.updateResponse && update.firmwareOffered;

    if (job.m_automatic) {
        job.m_automatic = false;
        if (job.IsFailed() || !fwOffered) {
            wxLogMessage("Automatic update check: nothing to show (%s)",
                         job.IsFailed() ? "failed" : "no firmware update offered");
            return;
        }
        ShowDialog(wxString::FromUTF8(update.updateHtml), true);
        m_htmlDlg->SetTitle(_("VX-417wifi update available"));
        m_htmlDlg->GetOkButton()->SetLabel(_("Cancel"));
        wxLogMessage("Automatic update check: firmware update offered: %s", PageTextForLog(m_htmlDlg));
        return;
    }

    wxString page;
    if (job.IsFailed())
        page = MessagePage(job.GetMessage());
    else if (update.updateResponse)
        page = wxString::FromUTF8(update.updateHtml);
    else
        page = "<html><body>" + _("Unknown response from server.") + "</body></html>";
    ShowDialog(page, true);
    m_htmlDlg->SetTitle(_("Check for updates"));
    // "Cancel" declines an offer; a failure shows no offer even when an answer
    // from an earlier run is still kept.
    const bool offerShown = fwOffered && !job.IsFailed();
    if (offerShown)
        m_htmlDlg->GetOkButton()->SetLabel(_("Cancel"));
    wxLogMessage("Update check result%s: %s", offerShown ? " (firmware update offered)" : "",
                 PageTextForLog(m_htmlDlg));
}

void MyTaskBarIcon::OnMenuWiFiDiag(wxCommandEvent&)
{
    if (m_frame)
        m_frame->Hide();
    callActivateIgnoringOtherApps();
    if (m_wifiDlg) {
        m_wifiDlg->Destroy();
        m_wifiDlg = nullptr;
    }
    m_wifiDlg = new CWiFiDiagnostics(nullptr, ID_WIFI_TESTS_WINDOW, _("WiFi tests"), wxDefaultPosition,
                                     wxDefaultSize, wxCAPTION | wxCLOSE_BOX);
    m_wifiDlg->Bind(wxEVT_CLOSE_WINDOW, &MyTaskBarIcon::OnWiFiDlgClosed, this);
    m_wifiDlg->SetFocus();
    m_wifiDlg->Raise();
    m_wifiDlg->Show(true);
}

void MyTaskBarIcon::OnMenuExit(wxCommandEvent&)
{
    // Chosen inside the menu's own loop: the windows close once it is over.
    wxGetApp().RequestExit("the tray's Exit");
}

void MyTaskBarIcon::FrameClosed() {}

void MyTaskBarIcon::StartFWUpdate()
{
    if (m_htmlDlg) {
        m_htmlDlg->Destroy();
        m_htmlDlg = nullptr;
    }
    if (m_frame)
        m_frame->Hide();
    m_fwUpdateRunning = true;
    if (!wxGetApp().m_task.Call(&m_updateFWFuture, true)) {
        m_updateFWFuture.SetMessage(_("The firmware update could not be started."));
        FWUpgradeFailed();
        return;
    }
    m_fwProgressPage = _U("Firmware upgrade in progress, do not unplug the interface\u2026");
    ShowDialog(m_fwProgressPage, false);
}

void MyTaskBarIcon::ShowFWProgress()
{
    callActivateIgnoringOtherApps();
    if (!m_htmlDlg) {
        ShowDialog(m_fwProgressPage, false);
        return;
    }
    m_htmlDlg->Show(true);
    m_htmlDlg->Raise();
}

void MyTaskBarIcon::FWUpgradeSuccess()
{
    m_fwUpdateRunning = false;
    ShowFrame();
    ShowDialog(_("Firmware upgrade completed."), true);
}

void MyTaskBarIcon::FWUpgradeFailed()
{
    m_fwUpdateRunning = false;
    ShowDialog(MessagePage(m_updateFWFuture.GetMessage()), true);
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

// The update check's own progress is shown only in a manual check's dialog:
// an automatic check shows nothing unless it ends with an offer, and a check
// left over from before a firmware update must not write over its progress.
// Events of a check come in queue order before its result, so the pending
// check they belong to is still marked pending when they arrive.
void MyTaskBarIcon::OnProgressEvt(wxCommandEvent& event)
{
    const void* source = event.GetClientData();
    const void* check = static_cast<VX417RPCFuture*>(&m_chkUpdateFuture);
    const void* firmware = static_cast<VX417RPCFuture*>(&m_updateFWFuture);
    if (source == check && (m_chkUpdateFuture.m_automatic || m_fwUpdateRunning))
        return;
    wxString page = event.GetString();
    if (event.GetExtraLong() > 0)
        page += wxString::Format("<br><progress id='1' max='%ld' pos='%d'/>", event.GetExtraLong(), event.GetInt());
    if (m_fwUpdateRunning && source == firmware)
        m_fwProgressPage = page;
    if (m_htmlDlg)
        m_htmlDlg->SetHtml(page);
    else
        ShowDialog(page, false);
    m_progressJob = source;
    m_progressPage = page;
}

void MyTaskBarIcon::EndJobProgress(const VX417RPCFuture* job, bool keepPage)
{
    if (!m_htmlDlg || job == nullptr || m_progressJob != static_cast<const void*>(job))
        return;
    m_progressJob = nullptr;
    if (!keepPage) {
        m_htmlDlg->Destroy();
        m_htmlDlg = nullptr;
        return;
    }
    m_htmlDlg->GetOkButton()->Show();
    // Laid out again, now with the button below the page.
    m_htmlDlg->SetHtml(m_progressPage);
    m_htmlDlg->GetOkButton()->SetFocus();
}

void MyTaskBarIcon::Exit()
{
    if (m_exiting)
        return;
    m_exiting = true;
    m_autoCheckQuiet.Stop();
    if (m_wifiDlg) {
        m_wifiDlg->Destroy();
        m_wifiDlg = nullptr;
    }
    m_statusAreaPoll.Stop();
    m_iconFirstCap.Stop();
    m_iconSettled = nullptr;
    m_xembedPending = false;
    m_statusAreaWait = nullptr;
    wxLogMessage("Exiting system tray.");
    // A firmware update is let finish: cut off, it would leave the interface
    // in its bootloader with part of an image. Everything else stops now:
    // the stop request that DrainAndStop raises ends transfers, pauses and
    // device reads of the job that runs, so an interface that never answers
    // does not hold the runner either.
    if (!wxGetApp().m_task.DrainAndStop(m_fwUpdateRunning))
        wxGetApp().EndWithoutWorker();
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
