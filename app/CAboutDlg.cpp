/*
 * Builds a dialog around one HTML page, fits the dialog to that page and passes link clicks to
 * MainFrame. The long constructor calls Create itself; after the default constructor the caller
 * must do so, and until then the HTML window pointer is null. Create makes the native window
 * first, then CreateControls adds the child windows and loads the text from BuildPage.
 */
#include "app/CAboutDlg.h"

#include <wx/button.h>
#include <wx/html/htmlcell.h>
#include <wx/sizer.h>

#include "app/CPageWindow.h"
#include "app/VX417WiFiApp.h"
#include "ui/MainFrame.h"

wxBEGIN_EVENT_TABLE(CAboutDlg, wxDialog)
    EVT_HTML_LINK_CLICKED(ID_ABOUT_HTMLWINDOW, CAboutDlg::OnHtmlwindowLinkClicked)
wxEND_EVENT_TABLE()

CAboutDlg::CAboutDlg() : m_htmlWindow(nullptr) {}

CAboutDlg::CAboutDlg(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style)
    : m_htmlWindow(nullptr)
{
    Create(parent, id, title, pos, size, style);
}

bool CAboutDlg::Create(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style)
{
    // Command events of the controls stop at this dialog instead of travelling on to its parent.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, title, pos, size, style, "dialog"))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

wxString CAboutDlg::BuildPage()
{
    wxString page;
    // Translated texts enter the markup unescaped, so a "<" in a translation would start a tag.
    page << wxString::Format("<html><body><p align='left'>VX-417wifi Config Utility Version: <b>%s</b><br>",
                             VX_APP_VERSION)
         << wxString::FromUTF8("Copyright \u00A9 2022\u20132026 the VX-417wifi developers.<br>")
         << _("All rights reserved.") << "<br>"
         << "<a href='" VX_WEB_SITE "'>" VX_WEB_SITE "</a></p>"
         << "<p align='left'><b>" << _("Prerequisites:") << "</b><br>"
         << _("This application requires a VX-417wifi device.") << "<br>"
         << _("The VX-417wifi is a wifi-enabled Diagnostic Tool for BMW Motorcycles.") << " "
         << "<a href='" VX_PRODUCT_PAGE "'>"
         << _("Read more") << "</a>...</p><br></body></html>";
    return page;
}

void CAboutDlg::CreateControls()
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);

    m_htmlWindow = new CPageWindow(this, ID_ABOUT_HTMLWINDOW, wxDefaultPosition, wxSize(310, 150),
                                    wxHW_SCROLLBAR_NEVER | wxSUNKEN_BORDER, "htmlWindow");
    sizer->Add(m_htmlWindow, 1, wxEXPAND | wxALL, 5);

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->Realize();
    sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    m_htmlWindow->SetPage(BuildPage());
    // The height is known only once the text has been wrapped at a fixed width: a page that wraps
    // to 180 pixels gives a minimum of 300 by 180. SetSizeHints then fits the dialog around it.
    int height = 0;
    if (wxHtmlContainerCell* cell = m_htmlWindow->GetInternalRepresentation()) {
        cell->Layout(300);
        height = cell->GetHeight();
    }
    m_htmlWindow->SetMinSize(wxSize(300, height));
    sizer->Layout();
    sizer->SetSizeHints(this);
}

void CAboutDlg::OnHtmlwindowLinkClicked(wxHtmlLinkEvent& event)
{
    MainFrame::OpenLinkInBrowser(event.GetLinkInfo().GetHref());
}
