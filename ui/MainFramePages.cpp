// The help page and the device-details page of the main window, and the
// display forms they use.
#include "ui/MainFrame.h"

#include "app/CHtmlDialog.h"

void MainFrame::ConvToDisplayableSN(const wxString& serial, wxString& out)
{
    // "01-123456-ABCD" reads VX1 123 456.
    out = "VX" + serial.Mid(1, 1) + " " + serial.Mid(3, 3) + " " + serial.Mid(6, 3);
}

wxString MainFrame::makeKeyValue(const wxString& key, const wxString& value)
{
    return "<tr><td>" + key + "</td><td><b>" + value + "</b></td></tr>";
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
    const wxRect frame = GetRect();
    m_helpDlg->Move(frame.GetRight() + 1, frame.GetTop());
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

void MainFrame::OnInterfaceDataButtonClick(wxCommandEvent&)
{
    // The details table is built from the device records of the last
    // complete read; it arrives with the device records.
}
