/*
 * Builds the main window and governs its life from creation to exit. Construction runs in two
 * steps: Init() clears the members, then Create() makes the controls, the discovery socket, the
 * timers and the links between the USB jobs and the application's runner. After that, visibility
 * drives the work: OnShow() swaps a fast device timer for a slow one as the window is hidden, and
 * back again when it is shown. Closing normally just hides the window, while Exit() stops the
 * timers and destroys it. Tips raised while the tray menu is open are held back for
 * ShowHeldTips(), and several commands are passed on to the tray icon.
 */
#include "ui/MainFrame.h"

#include <wx/popupwin.h>

#include <algorithm>
#include <cstring>

#include <wx/app.h>
#include <wx/busyinfo.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/richtooltip.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/taskbar.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "app/CHtmlDialog.h"
#include "app/Texts.h"
#include "app/MyTaskBarIcon.h"
#include "app/VX417WiFiApp.h"
#include "platform/DataPaths.h"
#include "platform/InterfaceLocks.h"
#include "resources/Resources.h"

// Creation by class name goes through the default constructor, so an object made that way is not a
// usable window until Create() has been called on it.
wxIMPLEMENT_DYNAMIC_CLASS(MainFrame, wxFrame);

// Command events climb from a button through its parents to the frame, so controls inside the
// scrolled window and the WiFi pane are handled here too. The three timers share one event type
// and are told apart by their ids, which must match those given in Create().
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_CLOSE(MainFrame::OnCloseWindow)
    EVT_MENU(ID_FIND_MENUITEM, MainFrame::OnFindMenuitemClick)
    EVT_MENU(ID_CHKUPDATE_MENUITEM, MainFrame::OnChkUpdateMenuitemClick)
    EVT_MENU(ID_WIFITESTS_MENUITEM, MainFrame::OnWifitestsMenuitemClick)
    EVT_MENU(wxID_ABOUT, MainFrame::OnAboutClick)
    EVT_BUTTON(ID_DETAILS_BUTTON, MainFrame::OnInterfaceDataButtonClick)
    EVT_BUTTON(ID_CHKUPDATE_BUTTON, MainFrame::OnCheckUpdatesButtonClick)
    EVT_BUTTON(ID_REGISTER_BUTTON, MainFrame::OnRegisterButtonClick)
    EVT_COLLAPSIBLEPANE_CHANGED(ID_WIFI_PANE, MainFrame::OnCollapsiblepanePaneChanged)
    EVT_BUTTON(ID_SCAN_BUTTON, MainFrame::OnScanButtonClick)
    EVT_BUTTON(ID_CONNECT_BUTTON, MainFrame::OnConnectButtonClick)
    EVT_CHECKBOX(ID_SHOWPASSWORD_CHECK, MainFrame::OnShowPasswordCbClick)
    EVT_BUTTON(ID_WIFITESTS_BUTTON, MainFrame::OnWifiTestsButtonClick)
    EVT_LISTBOX(ID_DEVICE_LIST, MainFrame::OnListboxSelected)
    EVT_LISTBOX_DCLICK(ID_DEVICE_LIST, MainFrame::OnListboxDoubleClicked)
    EVT_BUTTON(ID_REFRESH_BUTTON, MainFrame::OnScandevicesButtonClick)
    EVT_BUTTON(ID_IDENTIFY_BUTTON, MainFrame::OnIdentifyButtonClick)
    EVT_BUTTON(ID_OPENWEB_BUTTON, MainFrame::OnSelectWifiButtonClick)
    EVT_BUTTON(ID_HELP_BUTTON, MainFrame::OnHelpButtonClick)
    EVT_TIMER(ID_DEVICE_TIMER, MainFrame::OnTimer)
    EVT_TIMER(ID_SLOW_TIMER, MainFrame::OnSlowTimer)
    EVT_TIMER(ID_SOCKET_TIMER, MainFrame::OnSocketTimer)
    EVT_SOCKET(ID_SOCKET, MainFrame::OnSockEvent)
    EVT_SHOW(MainFrame::OnShow)
wxEND_EVENT_TABLE()

MainFrame::MainFrame()
{
    Init();
}

MainFrame::MainFrame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style)
{
    Init();
    Create(parent, id, title, pos, size, style);
}

// Runs before any window exists. The null tests in OnShow(), ShowTip() and the destructor rely on
// it, also when Create() fails half way and leaves the remaining members untouched.
void MainFrame::Init()
{
    m_scrolledWindow = nullptr;
    m_mainSizer = nullptr;
    m_serialText = nullptr;
    m_detailsButton = nullptr;
    m_ipText = nullptr;
    m_wifiNetworkText = nullptr;
    m_buttonsSizer = nullptr;
    m_chkUpdateButton = nullptr;
    m_registerButton = nullptr;
    m_wifiPane = nullptr;
    m_wifiSizer = nullptr;
    m_networkCombo = nullptr;
    m_scanButton = nullptr;
    m_passwordText = nullptr;
    m_connectButton = nullptr;
    m_showPasswordCheck = nullptr;
    m_wifiTestsButton = nullptr;
    m_statusText = nullptr;
    m_deviceList = nullptr;
    m_refreshButton = nullptr;
    m_identifyButton = nullptr;
    m_openWebButton = nullptr;
    m_deviceTimer = nullptr;
    m_slowTimer = nullptr;
    m_socketTimer = nullptr;
    m_socket = nullptr;
    m_exiting = false;
    m_registering = false;
    m_trayIcon = nullptr;
    m_helpDlg = nullptr;
    m_infoDlg = nullptr;
    m_autoDiscovered = false;
    m_config = nullptr;
    m_recoveryTipShown = false;
    m_deviceUnregistered = false;
    m_closeHintShown = false;
    // The records are cleared as raw bytes, so these types must stay plain data without
    // constructors or members that manage memory.
    std::memset(&m_versions, 0, sizeof m_versions);
    std::memset(&m_cbVersion, 0, sizeof m_cbVersion);
    std::memset(&m_wifiDetail, 0, sizeof m_wifiDetail);
    std::memset(&m_wifiConfig, 0, sizeof m_wifiConfig);
    std::memset(&m_sdDetail, 0, sizeof m_sdDetail);
}

bool MainFrame::Create(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style)
{
    // Failure leaves here before any control or timer is made. The pointers are still null, so the
    // object can be destroyed normally.
    if (!wxFrame::Create(parent, id, title, pos, size, style, "frame"))
        return false;
    // wxImage can decode only the formats whose handlers are registered, so this comes before
    // CreateControls() loads its bitmaps.
    wxInitAllImageHandlers();
    CreateControls();
    Centre(wxBOTH);

    // A borrowed pointer to the shared settings: the destructor clears it and does not delete it.
    m_config = &vxSettings();

    // A job can be queued only once its runner is set, as CWindowJob::Queue() returns false on a
    // null m_runner. The owner is the window that gets FutureDone() or ScanDone() on the GUI
    // thread. Kind 0 makes m_future a device read, which also stays quiet when no interface is
    // connected.
    m_future.m_owner = this;
    m_future.m_runner = &wxGetApp().m_task;
    m_future.m_kind = 0;
    m_scanFuture.m_owner = this;
    m_scanFuture.m_runner = &wxGetApp().m_task;
    m_registerFuture.m_mainFrame = this;
    m_registerFuture.SetEventSink(&wxGetApp().m_task);

    // The timers are created idle. OnShow() starts the device and slow timers, and its null tests
    // cover show events that arrive before this point.
    m_deviceTimer = new wxTimer(this, ID_DEVICE_TIMER);
    m_socketTimer = new wxTimer(this, ID_SOCKET_TIMER);
    m_slowTimer = new wxTimer(this, ID_SLOW_TIMER);

    // The frame is sized from the content's virtual size plus 50 pixels each way for borders,
    // title and menu: content of 600 by 700 gives a frame of 650 by 750.
    m_mainSizer->Fit(m_scrolledWindow);
    wxSize virt = m_scrolledWindow->GetVirtualSize();
    SetSize(virt.GetWidth() + 50, virt.GetHeight() + 50);
    Centre(wxBOTH);

    // Expanding the pane from code does not send the change event that a user's click does, so
    // OnCollapsiblepanePaneChanged() does not run and the size has to be worked out again here.
    m_wifiPane->Expand();
    m_mainSizer->Fit(m_scrolledWindow);
    virt = m_scrolledWindow->GetVirtualSize();
    SetSize(virt.GetWidth() + 50, virt.GetHeight() + 50);
    return true;
}

MainFrame::~MainFrame()
{
    if (m_socket) {
        // A wxWidgets socket is released with Destroy() rather than delete, because events for it
        // may still be waiting in the queue.
        m_socket->Destroy();
        m_socket = nullptr;
    }
    m_config = nullptr;
    // Exit() normally stops them; a window destroyed otherwise must not leave
    // timers that fire into freed memory.
    delete m_socketTimer;
    // After Exit() all three timer pointers are null, and deleting a null pointer does nothing, so
    // both ways of ending the window can share this code.
    delete m_deviceTimer;
    delete m_slowTimer;
}

// Child windows belong to their parents and sizers to the window they are set on, so nothing made
// here is deleted by hand. The members keep plain pointers to the controls that other methods
// change later.
void MainFrame::CreateControls()
{
    wxMenuBar* menuBar = new wxMenuBar;
    wxMenu* menu = new wxMenu;
    menu->Append(ID_FIND_MENUITEM, _U("Find devices\u2026"), wxEmptyString,
                 wxITEM_NORMAL);
    menu->Append(ID_CHKUPDATE_MENUITEM, _("Check for updates"), wxEmptyString, wxITEM_NORMAL);
    menu->Append(ID_WIFITESTS_MENUITEM, _("WiFi tests"), wxEmptyString, wxITEM_NORMAL);
    menu->Append(wxID_ABOUT, _("About"), wxEmptyString, wxITEM_NORMAL);
    menuBar->Append(menu, _("Menu"));
    SetMenuBar(menuBar);

    m_scrolledWindow = new wxScrolledWindow(this, ID_SCROLLEDWINDOW, wxDefaultPosition, wxSize(100, 100),
                                            wxHSCROLL | wxVSCROLL);
    // A scrolled window does not scroll until it has a nonzero rate. One pixel per step lets the
    // scroll range follow the content exactly.
    m_scrolledWindow->SetScrollRate(1, 1);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    m_scrolledWindow->SetSizer(m_mainSizer);
    wxWindow* sw = m_scrolledWindow;

    // Introduction.
    wxStaticText* intro = new wxStaticText(
        sw, wxID_STATIC, _("This utility helps you configure, register and update your VX-417wifi device"),
        wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    intro->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    // Without wrapping, the text would stay on one line and its full length would set the minimum
    // width of the window.
    intro->Wrap(550);
    m_mainSizer->Add(intro, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);

    wxBoxSizer* serviceRow = new wxBoxSizer(wxHORIZONTAL);
    m_mainSizer->Add(serviceRow, 0, wxEXPAND | wxALL, 5);
    serviceRow->Add(new wxStaticBitmap(sw, wxID_STATIC, GetBitmapResource("Service")), 0,
                    wxALIGN_CENTER_VERTICAL | wxALL, 3);
    wxStaticText* offline = new wxStaticText(sw, wxID_STATIC,
                                             _("For OFFLINE Service functionality without a Cloud connection, use "
                                               "the VX-417 PC Application (Windows only)."));
    // Narrower than the other texts, because the row also has to hold the icon and the Help
    // button.
    offline->Wrap(440);
    serviceRow->Add(offline, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    serviceRow->Add(new wxButton(sw, ID_HELP_BUTTON, _("Help")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 15);

    // The device on USB.
    wxStaticBox* usbBox = new wxStaticBox(sw, wxID_ANY, _("Device connected to USB"));
    wxStaticBoxSizer* usbSizer = new wxStaticBoxSizer(usbBox, wxVERTICAL);
    m_mainSizer->Add(usbSizer, 0, wxEXPAND | wxALL, 5);
    wxStaticText* usbIntro = new wxStaticText(
        sw, wxID_STATIC,
        _("This section shows the information of a VX-417wifi device if it has been connected to a USB port. Note "
          "that the utility will not be able to access the device while the VX-417 PC Application is also "
          "connected to the device on USB."));
    usbIntro->Wrap(550);
    usbSizer->Add(usbIntro, 0, wxEXPAND | wxALL, 5);

    // Zero rows means as many as needed: cells fill from left to right, three to a row, so the
    // order of the Add() calls decides the layout.
    wxFlexGridSizer* usbGrid = new wxFlexGridSizer(0, 3, 0, 0);
    usbGrid->AddGrowableCol(1);
    usbSizer->Add(usbGrid, 1, wxEXPAND | wxALL, 5);
    usbGrid->Add(new wxStaticText(sw, wxID_STATIC, _("Serial Number")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_serialText = new wxStaticText(sw, wxID_STATIC, wxEmptyString);
    // The text starts empty. The minimum width keeps its column open until a serial number is
    // shown.
    m_serialText->SetMinSize(wxSize(140, -1));
    usbGrid->Add(m_serialText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_detailsButton = new wxButton(sw, ID_DETAILS_BUTTON, _("Show device details"));
    usbGrid->Add(m_detailsButton, 0, wxEXPAND | wxALL, 5);
    usbGrid->Add(new wxStaticText(sw, wxID_STATIC, _("IP Address")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_ipText = new wxStaticText(sw, wxID_STATIC, wxEmptyString);
    usbGrid->Add(m_ipText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // An empty third cell. Without it the next label would land at the end of this row and shift
    // everything after it.
    usbGrid->Add(5, 5, 0, wxALL, 5);
    usbGrid->Add(new wxStaticText(sw, wxID_STATIC, _("WiFi network")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_wifiNetworkText = new wxStaticText(sw, wxID_STATIC, wxEmptyString);
    usbGrid->Add(m_wifiNetworkText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    usbGrid->Add(5, 5, 0, wxALL, 5);

    m_buttonsSizer = new wxFlexGridSizer(0, 2, 0, 0);
    m_buttonsSizer->AddGrowableCol(0);
    m_buttonsSizer->AddGrowableCol(1);
    usbSizer->Add(m_buttonsSizer, 0, wxEXPAND | wxALL, 5);
    m_chkUpdateButton = new wxButton(sw, ID_CHKUPDATE_BUTTON, _("Check for updates"));
    m_buttonsSizer->Add(m_chkUpdateButton, 0, wxEXPAND | wxALL, 5);
    m_registerButton = new wxButton(sw, ID_REGISTER_BUTTON, _("Device registration"));
    m_buttonsSizer->Add(m_registerButton, 0, wxEXPAND | wxALL, 5);

    m_wifiPane = new wxCollapsiblePane(sw, ID_WIFI_PANE, _("Configure WiFi"), wxDefaultPosition, wxDefaultSize,
                                       wxCP_DEFAULT_STYLE);
    usbSizer->Add(m_wifiPane, 0, wxEXPAND, 0);
    // The contents must be children of the inner pane, not of the collapsible control itself, or
    // they would not fold away with it.
    wxWindow* pane = m_wifiPane->GetPane();
    wxBoxSizer* paneSizer = new wxBoxSizer(wxVERTICAL);
    pane->SetSizer(paneSizer);
    m_wifiSizer = new wxFlexGridSizer(0, 3, 0, 0);
    m_wifiSizer->AddGrowableCol(1);
    m_wifiSizer->AddGrowableRow(1);
    paneSizer->Add(m_wifiSizer, 1, wxEXPAND | wxTOP | wxBOTTOM, 5);
    m_wifiSizer->Add(new wxStaticText(pane, wxID_STATIC, _("Select Network")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
                     5);
    // The combo box is not read-only, so a network name missing from the list can be typed in.
    m_networkCombo =
        new wxComboBox(pane, ID_NETWORK_COMBO, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                       wxCB_DROPDOWN);
    m_networkCombo->SetMinSize(wxSize(150, -1));
    m_wifiSizer->Add(m_networkCombo, 0, wxEXPAND | wxALL, 5);
    m_scanButton = new wxButton(pane, ID_SCAN_BUTTON, _("Scan for networks"));
    m_wifiSizer->Add(m_scanButton, 0, wxEXPAND | wxALL, 5);
    m_wifiSizer->Add(new wxStaticText(pane, wxID_STATIC, _("Network password")), 0,
                     wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_passwordText =
        new wxTextCtrl(pane, ID_PASSWORD_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    // The limit belongs to the control, so OnShowPasswordCbClick() has to set it again on the
    // control it puts in this one's place.
    m_passwordText->SetMaxLength(kMaxPasswordLength);
    m_wifiSizer->Add(m_passwordText, 0, wxEXPAND | wxALL, 5);
    m_connectButton = new wxButton(pane, ID_CONNECT_BUTTON, _("Connect to network"));
    m_wifiSizer->Add(m_connectButton, 0, wxEXPAND | wxALL, 5);
    // An empty first cell, which puts the check box under the password field.
    m_wifiSizer->Add(5, 5, 0, wxALL, 5);
    m_showPasswordCheck = new wxCheckBox(pane, ID_SHOWPASSWORD_CHECK, _("Show password"));
    m_showPasswordCheck->SetValue(false);
    m_wifiSizer->Add(m_showPasswordCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_wifiTestsButton = new wxButton(pane, ID_WIFITESTS_BUTTON, _("WiFi tests"));
    m_wifiSizer->Add(m_wifiTestsButton, 0, wxEXPAND | wxALL, 5);

    // The devices on the network.
    wxStaticBox* lanBox = new wxStaticBox(sw, wxID_ANY, _("Devices detected on WiFi"));
    wxStaticBoxSizer* lanSizer = new wxStaticBoxSizer(lanBox, wxVERTICAL);
    m_mainSizer->Add(lanSizer, 1, wxEXPAND | wxALL, 5);
    wxStaticText* lanIntro = new wxStaticText(sw, wxID_STATIC,
                                              _("This section shows all the VX-417wifi devices that are accessible "
                                                "on the network that this computer is connected to."));
    lanIntro->Wrap(550);
    lanSizer->Add(lanIntro, 0, wxEXPAND | wxALL, 5);
    m_statusText = new wxStaticText(sw, wxID_STATIC, wxEmptyString);
    lanSizer->Add(m_statusText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    wxBoxSizer* listRow = new wxBoxSizer(wxHORIZONTAL);
    lanSizer->Add(listRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    m_deviceList = new wxListBox(sw, ID_DEVICE_LIST, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    m_deviceList->SetMinSize(wxSize(-1, 100));
    listRow->Add(m_deviceList, 1, wxEXPAND | wxFIXED_MINSIZE | wxALL, 5);
    m_refreshButton = new wxButton(sw, ID_REFRESH_BUTTON, _("Refresh device list"));
    listRow->Add(m_refreshButton, 0, wxALL, 5);

    wxFlexGridSizer* lanButtons = new wxFlexGridSizer(0, 2, 0, 0);
    lanButtons->AddGrowableCol(0);
    lanButtons->AddGrowableCol(1);
    lanSizer->Add(lanButtons, 1, wxEXPAND | wxALL, 5);
    m_identifyButton = new wxButton(sw, ID_IDENTIFY_BUTTON, _("Identify (beep) device"));
    m_identifyButton->SetBitmap(GetBitmapResource("Speaker"), wxLEFT);
    lanButtons->Add(m_identifyButton, 0, wxEXPAND | wxALL, 5);
    m_openWebButton = new wxButton(sw, ID_OPENWEB_BUTTON, _("Open diagnostic web app in browser"));
    m_openWebButton->SetBitmap(GetBitmapResource("Cloud"), wxLEFT);
    lanButtons->Add(m_openWebButton, 0, wxEXPAND | wxALL, 5);
    // The device list is still empty here, so the buttons that go with it start disabled.
    m_identifyButton->Disable();
    m_openWebButton->Disable();

    // Recomputes the scrollable area from the finished layout without resizing the window itself.
    m_scrolledWindow->FitInside();

    // The USB buttons stay off until EnableUSBButtons() turns them on. The register button's
    // disabled state matters beyond that: the registration tip appears only on its change from
    // disabled to enabled.
    m_detailsButton->Disable();
    m_chkUpdateButton->Disable();
    m_scanButton->Disable();
    m_connectButton->Disable();
    m_wifiTestsButton->Disable();
    m_registerButton->Disable();

    // The version is joined to " V" by the compiler, so VX_APP_VERSION must be a string literal.
    SetTitle(GetTitle() + " V" VX_APP_VERSION);
    SetIcon(GetIconResource("vx417wifi.xpm"));

    SetUpSocket();

    // Kept so that OnShow() can put back the button's normal text when the window is hidden.
    m_registerLabel = _("Device registration");
}

void MainFrame::SetUpSocket()
{
    m_socket = norvcode::CreateDiscoverySocket(wxSOCKET_NONE);
    if (m_socket->IsOk()) {
        // All three calls are needed: the first names the receiver, the second selects incoming
        // data as the one event of interest, and the third switches delivery on. If the socket
        // could not be opened they are skipped, the object is kept for the destructor, and the
        // window works on without network events.
        m_socket->SetEventHandler(*this, ID_SOCKET);
        m_socket->SetNotify(wxSOCKET_INPUT_FLAG);
        m_socket->Notify(true);
        wxLogMessage("Socket setup OK.");
    } else {
        wxLogError("Failed to create socket.");
    }
}

bool MainFrame::Show(bool show)
{
    return wxFrame::Show(show);
}

wxBitmap MainFrame::GetBitmapResource(const wxString& name)
{
    return vxBitmapResource(name);
}

// The name is ignored: the application icon is returned whatever is asked for.
wxIcon MainFrame::GetIconResource(const wxString&)
{
    return vxApplicationIcon();
}

void MainFrame::OnShow(wxShowEvent& event)
{
    if (event.IsShown()) {
        // A show event that arrives while the window does not yet count as shown just shows it and
        // returns. Discovery and the timers wait for an event that finds IsShown() true.
        if (!IsShown()) {
            Show(true);
            return;
        }
        // Each showing starts a new discovery. The device timer then fires once, a second later,
        // and needs another start for any further tick.
        discover();
        if (m_deviceTimer)
            m_deviceTimer->StartOnce(1000);
        if (m_slowTimer)
            m_slowTimer->Stop();
    } else {
        // The timers are tested for null because Exit() deletes them before the window is
        // destroyed, and a hide event may still follow.
        if (m_deviceTimer)
            m_deviceTimer->Stop();
        // Unlike the device timer's single shot, this one repeats, once a minute for as long as
        // the window stays hidden.
        if (m_slowTimer)
            m_slowTimer->Start(60000);
        // Hiding ends the registering state on screen, so the next showing starts with the normal
        // label and no tool tip.
        m_registering = false;
        if (m_registerButton) {
            m_registerButton->SetLabel(m_registerLabel);
            m_registerButton->SetToolTip(wxEmptyString);
        }
        DismissTips();
    }
}

// A tip is a pop-up window of its own, which hiding the main window leaves on
// the screen, pointing at nothing (the firmware update hides the window while
// a registration tip is up, for example).
void MainFrame::DismissTips()
{
    DismissTipsAt(m_registerButton);
    DismissTipsAt(m_chkUpdateButton);
}

void MainFrame::DismissTipsAt(wxWindow* target)
{
    if (!target)
        return;
    // Tips still waiting for the tray menu to close go first, or ShowHeldTips() could bring one up
    // after its dismissal.
    m_heldTips.erase(std::remove_if(m_heldTips.begin(), m_heldTips.end(),
                                    [target](const THeldTip& held) { return held.target == target; }),
                     m_heldTips.end());
    // The loop runs over a copy, since dismissing a pop-up may remove it from the target's own
    // list of children. wxRichToolTip gives no handle to what it shows, so the tips are found as
    // transient pop-ups among those children.
    const wxWindowList children = target->GetChildren();
    for (wxWindow* child : children) {
        if (auto* popup = dynamic_cast<wxPopupTransientWindow*>(child))
            popup->Dismiss();
    }
}

// The event is neither skipped nor answered with Destroy(), so the frame survives a close. The
// help and information dialogs do not: they are destroyed first, on every path.
void MainFrame::OnCloseWindow(wxCloseEvent&)
{
    if (m_helpDlg) {
        m_helpDlg->Destroy();
        m_helpDlg = nullptr;
    }
    if (m_infoDlg) {
        m_infoDlg->Destroy();
        m_infoDlg = nullptr;
    }

    // Without a status area nobody could bring a hidden window back: closing
    // it ends the program, the way the tray menu's Exit does.
    if (m_trayIcon && !m_trayIcon->StatusAreaExists()) {
        wxGetApp().RequestExit("the main window closed without a status area");
        return;
    }
    if (wxGetApp().ExitRequested())
        return;

    if (!m_closeHintShown) {
        // Set before the box opens, because the box runs its own event loop and a second close
        // during it would otherwise open another. It is set at the end of a session too, where the
        // box is left out so as not to hold up the logout.
        m_closeHintShown = true;
        if (!wxGetApp().m_sessionEnding) {
            // The frame can be destroyed while the box is open. The weak reference then turns
            // null, and it must be tested before any member is touched.
            const wxWeakRef<MainFrame> self(this);
            wxMessageBox(_("To open this window again, select 'Find devices' from the system tray application."),
                         _("Information"), wxOK | wxCENTRE, this);
            // The box may have been ended by a request to end the program,
            // which closes this window as soon as the handler is back.
            if (!self || wxGetApp().ExitRequested())
                return;
        }
    }
    if (m_trayIcon)
        m_trayIcon->FrameClosed();
    // Hiding sends a show event, and OnShow() then stops the device timer, starts the slow one and
    // dismisses the tips.
    Hide();
}

void MainFrame::Exit()
{
    // A second call must not delete the timers or destroy the window again.
    if (m_exiting)
        return;
    m_exiting = true;
    // The loop goes through the addresses of the members, so that it can set the members
    // themselves to null and not just copies of them.
    for (wxTimer** timer : {&m_socketTimer, &m_deviceTimer, &m_slowTimer}) {
        if (*timer) {
            (*timer)->Stop();
            delete *timer;
            *timer = nullptr;
        }
    }
    // Destroy() defers the deletion of a top-level window until the event loop is idle. That is
    // why the timers are gone before it: none can tick in between.
    Destroy();
}

void MainFrame::OnCollapsiblepanePaneChanged(wxCollapsiblePaneEvent&)
{
    // Hiding and showing again both pass through OnShow(). Folding the pane therefore also
    // dismisses tips, resets the registering state, starts a discovery and restarts the one-second
    // device timer.
    Hide();
    m_mainSizer->Fit(m_scrolledWindow);
    const wxSize virt = m_scrolledWindow->GetVirtualSize();
    // Just the height gets the extra 50 pixels here: content of 600 by 500 gives 600 by 550, where
    // Create() would make it 650 by 550.
    SetSize(virt.GetWidth(), virt.GetHeight() + 50);
    Show(true);
}

void MainFrame::OnShowPasswordCbClick(wxCommandEvent&)
{
    wxTextCtrl* old = m_passwordText;
    const long style = m_showPasswordCheck->GetValue() ? 0 : wxTE_PASSWORD;
    // Whether text is masked is a style fixed when the control is created, so the check box swaps
    // in a new control with the same id and parent instead of changing the old one.
    wxTextCtrl* fresh =
        new wxTextCtrl(old->GetParent(), ID_PASSWORD_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
    fresh->SetMaxLength(kMaxPasswordLength);
    // ChangeValue() copies the text without sending a text event, so the swap does not look like
    // typing.
    fresh->ChangeValue(old->GetValue());
    m_passwordText = fresh;
    // The new control takes over the old one's cell and flags. The old one is destroyed last,
    // after its text has been read and the sizer has let go of it.
    m_wifiSizer->Replace(old, fresh, false);
    m_wifiSizer->Layout();
    old->Destroy();
}

void MainFrame::EnableUSBButtons(bool enable)
{
    m_detailsButton->Enable(enable);
    m_chkUpdateButton->Enable(enable);
    // While m_scanWaiting is set the scan button stays disabled, even though the interface is
    // present.
    m_scanButton->Enable(enable && !m_scanWaiting);
    m_connectButton->Enable(enable);
    m_wifiTestsButton->Enable(enable);
    // Tests the button's state from before this call, so the tip comes once per change. With an
    // unregistered device, the first call with true shows it, repeated calls with true do not, and
    // a call with false makes it possible again.
    if (enable && !m_registerButton->IsEnabled() && m_deviceUnregistered) {
        ShowTip(m_registerButton, _("Registration"),
                _("This interface has not been registered yet.\nClick the register button to register it now."),
                wxICON_INFORMATION);
    }
    // Must stay after the test above: enabling the button earlier would keep the tip from ever
    // appearing.
    m_registerButton->Enable(enable);
}

void MainFrame::ShowTip(wxWindow* target, const wxString& title, const wxString& text, int icon)
{
    if (m_trayIcon && m_trayIcon->MenuShown()) {
        // One tip is held per target and the newest wins: two for the register button and one for
        // the update button leave two entries.
        for (THeldTip& held : m_heldTips) {
            if (held.target == target) {
                held = THeldTip{target, title, text, icon};
                return;
            }
        }
        m_heldTips.push_back(THeldTip{target, title, text, icon});
        return;
    }
    wxRichToolTip tip(title, text);
    tip.SetIcon(icon);
    // Zero means no timeout. The tip stays until the user or DismissTipsAt() closes it.
    tip.SetTimeout(0);
    // The tip's texts are drawn in the window text colour, while GTK's theme
    // gives tool tips a dark background of their own (Adwaita's): the tip
    // takes the window's background, so its text can be read in any theme.
    tip.SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    // The pop-up lives on by itself, so the local tip object may end with this method.
    tip.ShowFor(target);
}

// What happened while the menu was open still stands: a tip whose button
// has been disabled since (the interface went) or whose window has been
// hidden is not shown.
void MainFrame::ShowHeldTips()
{
    std::vector<THeldTip> held;
    // The member is emptied before the loop. If the menu is open again, ShowTip() puts tips back
    // into m_heldTips, which must not be the vector being walked. Tips that fail the tests below
    // are dropped for good.
    held.swap(m_heldTips);
    if (m_exiting || !IsShown())
        return;
    for (const THeldTip& tip : held)
        if (tip.target->IsShown() && tip.target->IsThisEnabled())
            ShowTip(tip.target, tip.title, tip.text, tip.icon);
}

// Both jobs call this from the runner's worker thread, so it must not touch the window or its
// controls.
bool MainFrame::isVX417Running()
{
    return vxOtherApplicationRunning();
}

void MainFrame::OpenLinkInBrowser(const wxString& url)
{
    // The notice stays up for as long as this object lives, that is until the launch call has
    // returned.
    wxBusyInfo busy(_U("Please wait, loading browser\u2026"));
    wxLaunchDefaultBrowser(url);
}

void MainFrame::Log(const wxString& text)
{
    // The text goes in as an argument, so a percent sign in a device or error message is not read
    // as a format. Future::Exec() gets here from the worker thread.
    wxLogMessage("%s", text);
}

// Forwarders to the tray icon, which owns these windows and jobs.

void MainFrame::OnFindMenuitemClick(wxCommandEvent&)
{
    // m_trayIcon is null until it is set from outside, and until then this command and the
    // forwarders below do nothing.
    if (m_trayIcon)
        m_trayIcon->ShowFrame();
}

void MainFrame::OnChkUpdateMenuitemClick(wxCommandEvent& event)
{
    if (m_trayIcon)
        m_trayIcon->OnMenuChkUpdate(event);
}

void MainFrame::OnCheckUpdatesButtonClick(wxCommandEvent& event)
{
    if (m_trayIcon)
        m_trayIcon->OnMenuChkUpdate(event);
}

void MainFrame::OnWifitestsMenuitemClick(wxCommandEvent& event)
{
    if (m_trayIcon)
        m_trayIcon->OnMenuWiFiDiag(event);
}

void MainFrame::OnWifiTestsButtonClick(wxCommandEvent& event)
{
    // EnableUSBButtons() governs this button but not the menu item, which reaches the same tray
    // method with or without an interface.
    if (m_trayIcon)
        m_trayIcon->OnMenuWiFiDiag(event);
}

void MainFrame::OnAboutClick(wxCommandEvent& event)
{
    if (m_trayIcon)
        m_trayIcon->OnMenuAbout(event);
}
