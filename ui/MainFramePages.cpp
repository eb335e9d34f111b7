// The help page and the device-details page of the main window, and the
// display forms they use.
#include "ui/MainFrame.h"

#include <algorithm>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <wx/display.h>

#include "app/CHtmlDialog.h"
#include "app/HtmlText.h"
#include "norvcode/DeviceInformation.h"

void MainFrame::ConvToDisplayableSN(const wxString& serial, wxString& out)
{
    out = norvcode::DisplayableSerialNo(serial);
}

wxString MainFrame::makeKeyValue(const wxString& key, const wxString& value)
{
    return "<tr><td>" + key + "</td><td><b>" + value + "</b></td></tr>";
}

wxPoint MainFrame::HelpDialogPosition(const wxRect& frame, const wxSize& dialog)
{
    // Beside the main window, on its right; pulled back inside the work area
    // of the main window's display where that would leave the screen (a
    // window centred on 1280 pixels has no room for it on its right).
    wxPoint pos(frame.GetRight() + 1, frame.GetTop());
    int index = wxDisplay::GetFromPoint(frame.GetTopLeft() + frame.GetSize() / 2);
    if (index == wxNOT_FOUND)
        index = 0;
    const wxRect area = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
    if (pos.x + dialog.GetWidth() > area.GetRight() + 1)
        pos.x = area.GetRight() + 1 - dialog.GetWidth();
    if (pos.y + dialog.GetHeight() > area.GetBottom() + 1)
        pos.y = area.GetBottom() + 1 - dialog.GetHeight();
    // A dialog larger than the area keeps its top left corner on the screen.
    pos.x = std::max(pos.x, area.GetLeft());
    pos.y = std::max(pos.y, area.GetTop());
    return pos;
}

void MainFrame::OnHelpButtonClick(wxCommandEvent&)
{
    if (m_helpDlg)
        m_helpDlg->Destroy();
    m_helpDlg = new CHtmlDialog(this, wxID_ANY, _("Help"), wxDefaultPosition, wxSize(400, 300),
                                wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxRESIZE_BORDER);
    m_helpDlg->Bind(wxEVT_BUTTON, &MainFrame::OnDlgClosed, this, wxID_CANCEL);
    m_helpDlg->Bind(wxEVT_BUTTON, &MainFrame::OnDlgClosed, this, wxID_OK);
    wxString page;
    page << "<html><head></head><body><p align='left'><b>" << _("How to use this application:")
         << "</b></p><p><ol><li>"
         << _("Power your VX-417wifi device (either with USB or by connecting it to the motorcycle diagnostic "
              "port).")
         << "</li><li>"
         << _("Make sure your computer is connected to the same wifi network that your VX-417wifi device is "
              "connected to.")
         << "</li><li>" << _("Click 'Refresh device list' to search the network again.")
         << "</li></ol><br></p></body></html>";
    m_helpDlg->SetHtml(page);
    // A Wayland client neither learns where its windows are nor places
    // them: the compositor puts the dialog, which the toolkit makes
    // transient for this window, where it puts such dialogs.
    bool placedByCompositor = false;
#ifdef GDK_WINDOWING_WAYLAND
    placedByCompositor = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#endif
    if (!placedByCompositor)
        m_helpDlg->Move(HelpDialogPosition(GetRect(), m_helpDlg->GetSize()));
    m_helpDlg->SetFocus();
    m_helpDlg->Raise();
    m_helpDlg->Show(true);
}

void MainFrame::OnDlgClosed(wxCommandEvent&)
{
    if (m_helpDlg) {
        m_helpDlg->Destroy();
        m_helpDlg = nullptr;
    }
}

void MainFrame::OnInfoDlgClosed(wxCommandEvent&)
{
    if (m_infoDlg) {
        m_infoDlg->Destroy();
        m_infoDlg = nullptr;
    }
}

namespace {
wxString heading(const wxString& title)
{
    return "<tr><td colspan='2' align='center'><b><font size='+1'>" + title + "</font></b></td></tr>";
}
} // namespace

wxString MainFrame::BuildDetailsPage()
{
    // Texts from records are page text only escaped: the device passes on
    // what others chose (the network name comes from whoever runs a network
    // nearby).
    const norvcode::TDeviceTexts t =
        norvcode::DeviceTexts(m_serialNo, m_versions, m_cbVersion, m_sdDetail, m_wifiDetail, m_wifiConfig);

    wxString page = "<html><head></head><body><table>";
    page += heading(_("Interface information"));
    page += makeKeyValue(_("Serial No."), vxHtmlEscape(t.serial));
    page += makeKeyValue(_("Checksum"), vxHtmlEscape(t.checksum));
    page += makeKeyValue(_("Firmware version"), t.firmwareVersion);
    page += makeKeyValue(_("Base System version"), t.baseSystemVersion);
    page += makeKeyValue(_("Datapack version"), t.datapackVersion);
    if (t.hasMemoryCard)
        page += makeKeyValue(_("Memory Card"), vxHtmlEscape(t.memoryCard));
    page += "<tr><td colspan='2'></td></tr><tr><td colspan='2'></td></tr>";
    page += heading(_("WiFi Details"));
    page += makeKeyValue(_("Network"), vxHtmlEscape(t.network));
    page += makeKeyValue(_("WiFi Mode"), wxGetTranslation(t.wifiMode));
    page += makeKeyValue(_("WiFi encryption"), wxGetTranslation(t.encryption));
    page += makeKeyValue(_("IP assignment"), wxGetTranslation(t.ipAssignment));
    page += makeKeyValue(_("IP Address"), t.ipAddress);
    page += makeKeyValue(_("Primary DNS server"), t.dns1);
    page += makeKeyValue(_("Secondary DNS server"), t.dns2);
    page += makeKeyValue(_("Gateway address"), t.gateway);
    page += makeKeyValue(_("Network mask"), t.netmask);
    page += makeKeyValue(_("MAC address"), t.mac);
    page += makeKeyValue(_("Module version"), t.moduleVersion);
    page += "</table></body></html>";
    return page;
}

void MainFrame::OnInterfaceDataButtonClick(wxCommandEvent&)
{
    const wxString page = BuildDetailsPage();
    if (m_infoDlg) {
        m_infoDlg->Destroy();
        m_infoDlg = nullptr;
    }
    m_infoDlg = new CHtmlDialog(this, wxID_ANY, _("Information"), wxDefaultPosition, wxSize(400, 300),
                                wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxRESIZE_BORDER);
    m_infoDlg->Bind(wxEVT_BUTTON, &MainFrame::OnInfoDlgClosed, this, wxID_CANCEL);
    m_infoDlg->Bind(wxEVT_BUTTON, &MainFrame::OnInfoDlgClosed, this, wxID_OK);
    m_infoDlg->SetHtml(page);
    m_infoDlg->SetFocus();
    m_infoDlg->Raise();
    m_infoDlg->Centre(wxBOTH);
    m_infoDlg->Show(true);
}
