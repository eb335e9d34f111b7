// The status-area icon: its menu, the windows it owns (main window, About
// box, HTML message dialog, WiFi tests window), progress display of the
// server jobs, and the orderly shut-down of the program.
#pragma once

#include <wx/html/htmlwin.h>
#include <wx/menu.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <memory>

#include "app/ServerJobs.h"

class StatusNotifierItem;

class CAboutDlg;
class CHtmlDialog;
class CWiFiDiagnostics;
class MainFrame;

enum {
    ID_MENU_RESTORE = 10001,
    ID_MENU_ABOUT = 10002,
    ID_MENU_CHKUPDATE = 10003,
    ID_MENU_WIFIDIAG = 10004,
    ID_MENU_EXIT = 10005,
    ID_ABOUT_DIALOG = 10003,
    ID_WIFI_TESTS_WINDOW = 10016,
};

class MyTaskBarIcon : public wxTaskBarIcon {
public:
    // `withFrame` false leaves the main window to BuildFrame(), so that the
    // program's start can give the icon its image first.
    explicit MyTaskBarIcon(wxTaskBarIconType type = wxTBI_DEFAULT_TYPE, bool withFrame = true);
    ~MyTaskBarIcon() override;

    void Init(bool withFrame = true);
    // Builds the main window (hidden) unless it exists or the program is
    // ending; ShowFrame() builds it too when it is not there yet.
    void BuildFrame();
    // The icon goes to whichever status area the desktop has: the D-Bus
    // status notifier watcher when one has registered the item, else GTK's
    // XEmbed status icon.
    bool SetIcon(const wxBitmapBundle& icon, const wxString& tooltip = wxEmptyString) override;
    bool RemoveIcon() override;
    // The desktop has a status area where the icon shows: an XEmbed tray,
    // or a status notifier watcher that has registered the item.
    bool StatusAreaExists() const;
    // The display can have an XEmbed tray at all (X11; not Wayland).
    static bool XEmbedTrayPossible();
    // Calls `done(true)` as soon as a status area exists (at once if one
    // does), or `done(false)` once `waitMs` have passed without one. Not
    // called once the program is ending.
    void WhenStatusAreaExists(int waitMs, std::function<void(bool)> done);
    // Calls `then` once the status notifier item's start has settled
    // (registered with a watcher, refused, or no watcher there), at most
    // KIconFirstCapMs from now: the program's start puts off what would hold
    // the event loop (the main window) until the icon is in place, since the
    // item's registration takes several turns of the loop.
    void WhenIconSettled(std::function<void()> then);
    wxMenu* CreatePopupMenu() override;
    // Shows the menu; returns once it has closed (the toolkit runs a loop of
    // its own meanwhile, in which jobs end and timers fire).
    bool PopupMenu(wxMenu* menu) override;
    // The tray menu is open.
    bool MenuShown() const { return m_shownMenu != nullptr; }

    void ShowFrame();
    void ShowDialog(const wxString& html, bool withButton);
    void AutoChkUpdate();
    void UpdateCheckCompleted(CChkUpdateFuture& job);
    void StartFWUpdate();
    void FWUpgradeSuccess();
    void FWUpgradeFailed();
    void FrameClosed();
    void Exit();
    // A job of the main window has ended (the registration): when the
    // message dialog still shows that job's progress, its last page becomes
    // the result with the OK button (`keepPage`), or the dialog closes
    // because the result is shown elsewhere. A progress page without a
    // button would otherwise stay until some other job replaced it.
    void EndJobProgress(const VX417RPCFuture* job, bool keepPage);

    void OnMenuRestore(wxCommandEvent& event);
    void OnMenuAbout(wxCommandEvent& event);
    void OnMenuChkUpdate(wxCommandEvent& event);
    void OnMenuWiFiDiag(wxCommandEvent& event);
    void OnMenuExit(wxCommandEvent& event);
    void OnLeftButtonClick(wxTaskBarIconEvent& event);
    void OnProgressEvt(wxCommandEvent& event);
    void OnAppEvt(wxHtmlLinkEvent& event);
    void OnHtmlDlgClosed(wxCommandEvent& event);
    void OnAboutDlgClosed(wxCommandEvent& event);
    void OnWiFiDlgClosed(wxCloseEvent& event);

    // The two server jobs, reused for every run.
    CChkUpdateFuture m_chkUpdateFuture;
    CUpdateFWFuture m_updateFWFuture;
    // The windows, for the application and for tests.
    MainFrame* m_frame;
    CAboutDlg* m_aboutDlg;
    CHtmlDialog* m_htmlDlg;
    CWiFiDiagnostics* m_wifiDlg;
    bool m_exiting;

    // An update check is queued or running: from queueing the check job until
    // UpdateCheckCompleted(). One job object holds one run's answer, so a
    // further request meanwhile queues nothing (see OnMenuChkUpdate).
    bool m_chkUpdatePending;
    // A firmware update is queued or running: from StartFWUpdate() queueing
    // the job until FWUpgradeSuccess() or FWUpgradeFailed(). Meanwhile its
    // progress dialog is the one the user needs: an update check is neither
    // queued nor allowed to replace it (see OnMenuChkUpdate).
    bool m_fwUpdateRunning;

private:
    // The busy cursor goes on and the main window is disabled until
    // UpdateCheckCompleted().
    void BeginUpdateCheck();
    void QueueUpdateCheck();
    // The "Connecting…" dialog of a manual check.
    void ShowConnecting();
    // Brings the firmware update's progress dialog in front, opening it
    // again with the latest progress page when the user had closed it.
    void ShowFWProgress();

    // An automatic check still running after KAutoCheckQuietMs greys the
    // main window for longer than a glance: it becomes a manual one, whose
    // dialog says what the window waits for and shows how it ends.
    void OnAutoCheckQuiet(wxTimerEvent& event);
    static constexpr int KAutoCheckQuietMs = 10000;

    // The status notifier item (Linux desktops with a D-Bus status area).
    void CreateStatusNotifierItem();
    void OnStatusItemRegistered();
    void OnStatusItemUnregistered();
    void OnStatusAreaPoll(wxTimerEvent& event);
    std::unique_ptr<StatusNotifierItem> m_statusItem;
    // The image and tool tip last set, for the XEmbed icon's return.
    wxBitmapBundle m_iconImage;
    wxString m_iconTip;
    bool m_iconSet = false;
    bool m_noXEmbedLogged = false;
    // GTK's icon is put off until the item's start has settled.
    bool m_xembedPending = false;
    // WhenStatusAreaExists(): what to call, until when, and the timer that
    // looks for an XEmbed tray meanwhile (nothing reports one appearing).
    std::function<void(bool)> m_statusAreaWait;
    std::chrono::steady_clock::time_point m_statusAreaDeadline;
    wxTimer m_statusAreaPoll;
    static constexpr int KStatusAreaPollMs = 100;
    // WhenIconSettled() and the XEmbed icon put off by SetIcon(): what to
    // call, and the timer that bounds the wait for the item.
    void RunIconSettled();
    std::function<void()> m_iconSettled;
    wxTimer m_iconFirstCap;
    static constexpr int KIconFirstCapMs = 250;

    // The page the progress dialog of the running firmware update shows.
    wxString m_fwProgressPage;
    // The menu PopupMenu() is showing, or null.
    wxMenu* m_shownMenu = nullptr;
    wxTimer m_autoCheckQuiet;
    // The job whose progress the message dialog shows, and that page; none
    // once the dialog shows anything else.
    const void* m_progressJob = nullptr;
    wxString m_progressPage;

    wxDECLARE_EVENT_TABLE();
};

// Brings the program's windows in front of other applications' (on this
// platform: raise and present every shown top-level window).
void callActivateIgnoringOtherApps();
