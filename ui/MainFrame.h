// The main window: the device on USB (its details, updates, registration and
// the WiFi configuration pane) above the devices found on the network.
// Created once, hidden, by the tray icon; closing it only hides it.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/socket.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/confbase.h>
#include <wx/datetime.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "norvcode/DeviceRecords.h"
#include "norvcode/WifiNetworks.h"
#include "norvcode/DiscoveryList.h"
#include "ui/Future.h"
#include "ui/RegisterFuture.h"

class CHtmlDialog;

// The discovery request to every interface on the LAN, and straight to the
// one on USB when its address is known ("Connecting…" and empty are not).
void sendBroadcast(wxDatagramSocket* socket);
void sendDirect(wxDatagramSocket* socket, wxString ip);
// The address part of a device-list entry.
wxString ipFromDevice(const wxString& entry);
class MyTaskBarIcon;

enum {
    ID_MAINFRAME = 10000,
    ID_REFRESH_BUTTON = 10001,
    ID_DEVICE_LIST = 10002,
    ID_SCROLLEDWINDOW = 10003,
    ID_HELP_BUTTON = 10005,
    ID_WIFI_PANE = 10006,
    ID_NETWORK_COMBO = 10007,
    ID_SCAN_BUTTON = 10009,
    ID_PASSWORD_TEXT = 10011,
    ID_CONNECT_BUTTON = 10012,
    ID_REGISTER_BUTTON = 10013,
    ID_DETAILS_BUTTON = 10014,
    ID_CHKUPDATE_BUTTON = 10015,
    ID_FIND_MENUITEM = 10017,
    ID_IDENTIFY_BUTTON = 10018,
    ID_OPENWEB_BUTTON = 10019,
    ID_CHKUPDATE_MENUITEM = 10020,
    ID_SHOWPASSWORD_CHECK = 10021,
    ID_WIFITESTS_BUTTON = 10025,
    ID_WIFITESTS_MENUITEM = 10029,
    ID_DEVICE_TIMER = 10500,
    ID_SOCKET_TIMER = 10501,
    ID_SOCKET = 10502,
    ID_SLOW_TIMER = 10504,
};

// The password of a WiFi network is at most 63 characters (WPA passphrase).
constexpr int kMaxPasswordLength = 63;

// How long a click that waits for the runner's job to end (a scan, a
// registration) waits before it gives up on its action: longer than a device
// read takes with every answer at its port time-out.
constexpr long kJobWaitLimitMs = 60000;

class MainFrame : public wxFrame {
    wxDECLARE_DYNAMIC_CLASS(MainFrame);
    wxDECLARE_EVENT_TABLE();

public:
    MainFrame();
    MainFrame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(600, 600), long style = wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER);
    ~MainFrame() override;

    bool Create(wxWindow* parent, int id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(600, 600), long style = wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER);
    void CreateControls();
    void Init();

    bool Show(bool show = true) override;
    void Exit();
    void EnableUSBButtons(bool enable);
    void discover();
    void FutureDone(bool ok);
    // Takes the serial number of a read; another one re-arms the discovery
    // that follows the first address.
    void NoteSerialNo(const wxString& serialNo);
    void ScanDone(bool ok);
    void RegisterDone(bool ok);

    // The weekly automatic update check, from the Julian day number (with
    // its fraction) of the last one stored under "UpChk": when a week or
    // more has passed, or none was ever made, stores `now` and returns true.
    static bool WeeklyCheckDue(wxConfigBase& config, const wxDateTime& now);
    // The record "Connect to network" writes: the network name, its security
    // type (from the scan) with the password or WEP key, and the device
    // name from the serial text. False, with nothing filled, for a WEP key
    // that is not 10 or 26 hexadecimal digits.
    static bool BuildWifiConfig(const std::string& ssid, const std::string& password, int securityType,
                                const std::string& serialNo, norvcode::TWifiConfigTag& out);

    void SetTrayIcon(MyTaskBarIcon* icon) { m_trayIcon = icon; }
    // Shows the tips held back while the tray menu was open (see ShowTip());
    // the tray calls it once its menu has closed.
    void ShowHeldTips();

    static bool isVX417Running();
    static void OpenLinkInBrowser(const wxString& url);
    static void ConvToDisplayableSN(const wxString& serial, wxString& out);
    static void Log(const wxString& text);
    wxString makeKeyValue(const wxString& key, const wxString& value);
    // The "Interface information" page of the last complete device read.
    wxString BuildDetailsPage();
    // Where the help dialog of `dialog`'s size opens beside a main window at
    // `frame`: on its right, moved inside the display's work area.
    static wxPoint HelpDialogPosition(const wxRect& frame, const wxSize& dialog);

    // Whether the device on USB reported itself as not registered; the
    // registration tip of EnableUSBButtons() depends on it.
    void SetDeviceUnregistered(bool unregistered) { m_deviceUnregistered = unregistered; }

    // Event handlers.
    void OnCloseWindow(wxCloseEvent& event);
    void OnFindMenuitemClick(wxCommandEvent& event);
    void OnChkUpdateMenuitemClick(wxCommandEvent& event);
    void OnWifitestsMenuitemClick(wxCommandEvent& event);
    void OnAboutClick(wxCommandEvent& event);
    void OnInterfaceDataButtonClick(wxCommandEvent& event);
    void OnCheckUpdatesButtonClick(wxCommandEvent& event);
    void OnRegisterButtonClick(wxCommandEvent& event);
    void OnCollapsiblepanePaneChanged(wxCollapsiblePaneEvent& event);
    void OnScanButtonClick(wxCommandEvent& event);
    void OnConnectButtonClick(wxCommandEvent& event);
    void OnShowPasswordCbClick(wxCommandEvent& event);
    void OnWifiTestsButtonClick(wxCommandEvent& event);
    void OnListboxSelected(wxCommandEvent& event);
    void OnListboxDoubleClicked(wxCommandEvent& event);
    void OnScandevicesButtonClick(wxCommandEvent& event);
    void OnIdentifyButtonClick(wxCommandEvent& event);
    void OnSelectWifiButtonClick(wxCommandEvent& event);
    void OnHelpButtonClick(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnSlowTimer(wxTimerEvent& event);
    void OnSocketTimer(wxTimerEvent& event);
    void OnSockEvent(wxSocketEvent& event);
    void OnShow(wxShowEvent& event);
    void OnDlgClosed(wxCommandEvent& event);
    void OnInfoDlgClosed(wxCommandEvent& event);
    void OnRegisterDlgClosed(wxCommandEvent& event);

    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // Read by tests and by the jobs that fill the USB section.
    wxScrolledWindow* m_scrolledWindow;
    wxBoxSizer* m_mainSizer;
    wxStaticText* m_serialText;
    wxButton* m_detailsButton;
    wxStaticText* m_ipText;
    wxStaticText* m_wifiNetworkText;
    wxFlexGridSizer* m_buttonsSizer;
    wxButton* m_chkUpdateButton;
    wxButton* m_registerButton;
    wxCollapsiblePane* m_wifiPane;
    wxFlexGridSizer* m_wifiSizer;
    wxComboBox* m_networkCombo;
    wxButton* m_scanButton;
    wxTextCtrl* m_passwordText;
    wxButton* m_connectButton;
    wxCheckBox* m_showPasswordCheck;
    wxButton* m_wifiTestsButton;
    wxStaticText* m_statusText;
    wxListBox* m_deviceList;
    wxButton* m_refreshButton;
    wxButton* m_identifyButton;
    wxButton* m_openWebButton;
    Future m_future;
    wxTimer* m_deviceTimer;
    wxTimer* m_slowTimer;
    wxTimer* m_socketTimer;
    wxDatagramSocket* m_socket;
    bool m_exiting;
    bool m_registering;
    MyTaskBarIcon* m_trayIcon;
    CHtmlDialog* m_helpDlg;
    CHtmlDialog* m_infoDlg;
    bool m_autoDiscovered;
    ScanFuture m_scanFuture;
    RegisterFuture m_registerFuture;
    wxString m_registerLabel;
    norvcode::TVersionsTag m_versions;
    norvcode::TCBVerResponseTag m_cbVersion;
    norvcode::TWifiDetailTag m_wifiDetail;
    norvcode::TCurrentWifiConfigTag m_wifiConfig;
    norvcode::TSDDetailTag m_sdDetail;
    wxString m_serialNo;
    // The process-wide settings object (vxSettings()); not owned.
    wxConfigBase* m_config;
    // The "Interface recovery" tip has been shown for the current fault.
    bool m_recoveryTipShown;

private:
    void SetUpSocket();
    // A rich tool tip that stays until the user dismisses it. While the tray
    // menu is open the tip waits until it has closed: the tip's pop-up takes
    // the pointer grab that keeps the menu open, the menu would vanish under
    // the user's pointer and the click meant for it land nowhere.
    void ShowTip(wxWindow* target, const wxString& title, const wxString& text, int icon);
    // Takes the tips of ShowTip() off the screen, and forgets held ones: all
    // of them, or those that point at `target`.
    void DismissTips();
    void DismissTipsAt(wxWindow* target);
    void StartDeviceTimer(int milliseconds);
    void QueueConnect();
    // Queues the registration job; false (with the failure shown) when the
    // runner refused it.
    bool QueueRegistration();
    void OpenSelectedWebApp();

    // The answers of the current discovery: m_deviceList shows its entries.
    norvcode::CDiscoveryList m_discovery;
    // The networks of the last scan, copied when it ended: "Connect to
    // network" reads these, never the scan job's own list, which the next
    // scan may be filling.
    std::vector<norvcode::TScanResultTag> m_scanResults;
    // One per entry of m_networkCombo, in its order: the name's bytes as the
    // interface sent them (the entry shows them trimmed and decoded) and the
    // network's security type.
    using TNetworkChoice = norvcode::TScannedNetwork;
    std::vector<TNetworkChoice> m_networkChoices;
    // The network "Connect to network" writes: the chosen entry's record, or
    // a name typed by hand as typed, WPA unless a scanned name matches it.
    TNetworkChoice ChosenNetwork() const;
    // The serial text of the last read shown, as the interface sent it.
    std::string m_readSerialNo;
    // A configuration the user asked for while a device read was still out;
    // written as soon as that read has ended.
    bool m_connectPending = false;
    norvcode::TWifiConfigTag m_connectConfig;

    struct THeldTip {
        wxWindow* target;
        wxString title;
        wxString text;
        int icon;
    };
    // Tips asked for while the tray menu was open, one per target.
    std::vector<THeldTip> m_heldTips;

    bool m_deviceUnregistered;
    // The hint on how to reopen the window is shown at the first close of a
    // run; the window lives as long as the run.
    bool m_closeHintShown;
    // From the Scan click until the scan's result: the button stays
    // disabled, the poll waits and the busy cursor is the scan's.
    bool m_scanWaiting = false;
};
