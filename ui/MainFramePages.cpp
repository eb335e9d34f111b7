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
#include "norvcode/IPAddressToString.h"

void MainFrame::ConvToDisplayableSN(const wxString& serial, wxString& out)
{
    // "01-123456-ABCD" reads VX1 123 456.
    out = "VX" + serial.Mid(1, 1) + " " + serial.Mid(3, 3) + " " + serial.Mid(6, 3);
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

wxString address(const norvcode::TLe32& value)
{
    return wxString(norvcode::IPAddressToString(value.get()));
}

// A text field of a record, as page text: the device passes on what others
// chose (the network name comes from whoever runs a network nearby).
wxString field(const char* bytes, size_t size)
{
    return vxHtmlEscape(vxRecordText(bytes, size));
}
} // namespace

wxString MainFrame::BuildDetailsPage()
{
    const norvcode::TVersionsTag& v = m_versions;
    const norvcode::TCBVerResponseTag& c = m_cbVersion;
    const norvcode::TSDDetailTag& sd = m_sdDetail;
    const norvcode::TWifiDetailTag& d = m_wifiDetail;
    const norvcode::TCurrentWifiConfigTag& w = m_wifiConfig;

    wxString page = "<html><head></head><body><table>";
    page += heading(_("Interface information"));
    wxString serial;
    ConvToDisplayableSN(m_serialNo, serial);
    page += makeKeyValue(_("Serial No."), vxHtmlEscape(serial));
    page += makeKeyValue(_("Checksum"), vxHtmlEscape(m_serialNo.Right(4)));
    page += makeKeyValue(_("Firmware version"), wxString::Format("%d.%d - %d.%d", v.fwMajor, v.fwMinor.get(),
                                                                 c.cbMajor, c.cbMinor.get()));
    page += makeKeyValue(_("Base System version"),
                         wxString::Format("%d.%d - %d.%d - %d", v.baseMajorA, v.baseMinorA.get(), v.baseMajorB,
                                          v.baseMinorB.get(), v.baseBuild));
    page += makeKeyValue(_("Datapack version"), wxString::Format("%d", c.datapackVersion.get()));
    // Firmware before 0.247 has no memory-card record worth showing.
    if (v.fwMajor != 0 || v.fwMinor.get() >= 247) {
        const unsigned gigabytes = static_cast<unsigned>((sd.capacity.get() + 524288ull) / 1048576ull);
        page += makeKeyValue(_("Memory Card"),
                             wxString::Format("%d:", sd.manufacturerId) + field(sd.oemId, 2) + ":" +
                                 field(sd.productName, 6) +
                                 wxString::Format(":%d/%d:%d:%X:%uG", sd.dateFirst, sd.dateSecond, sd.lastValue,
                                                  sd.productRevision, gigabytes));
    }
    page += "<tr><td colspan='2'></td></tr><tr><td colspan='2'></td></tr>";
    page += heading(_("WiFi Details"));
    page += makeKeyValue(_("Network"), field(w.ssid, sizeof w.ssid));
    page += makeKeyValue(_("WiFi Mode"), wxGetTranslation(norvcode::WifiModeName(w.mode)));
    page += makeKeyValue(_("WiFi encryption"), wxGetTranslation(norvcode::EncryptionName(w.encryption)));
    page += makeKeyValue(_("IP assignment"), wxGetTranslation(norvcode::IPAssignmentName(w.ipAssignment)));
    page += makeKeyValue(_("IP Address"), address(d.ipAddress));
    page += makeKeyValue(_("Primary DNS server"), address(d.dns1));
    page += makeKeyValue(_("Secondary DNS server"), address(d.dns2));
    page += makeKeyValue(_("Gateway address"), address(d.gateway));
    page += makeKeyValue(_("Network mask"), address(d.netmask));
    page += makeKeyValue(_("MAC address"), wxString::Format("%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", d.mac[0], d.mac[1],
                                                            d.mac[2], d.mac[3], d.mac[4], d.mac[5]));
    page += makeKeyValue(_("Module version"), wxString::Format("%X.%X", d.moduleMajor, d.moduleMinor));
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
