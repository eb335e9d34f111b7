/*
 * Shows a page handed in as HTML and reports which button closed it. Create builds the native
 * window and its controls around an empty page; SetHtml loads the real page and refits the dialog,
 * so it may be called only after Create has succeeded. Clicks on links and buttons arrive through
 * the event table.
 */
#include "app/CHtmlDialog.h"

#include <wx/html/htmlcell.h>

#include "app/AccessibleText.h"
#include "app/CPageWindow.h"
#include "ui/MainFrame.h"

wxBEGIN_EVENT_TABLE(CHtmlDialog, wxDialog)
    EVT_HTML_LINK_CLICKED(ID_HTMLWINDOW, CHtmlDialog::OnHtmlLink)
    EVT_BUTTON(wxID_OK, CHtmlDialog::OnOkClick)
    EVT_BUTTON(wxID_CANCEL, CHtmlDialog::OnCancelClick)
wxEND_EVENT_TABLE()

CHtmlDialog::CHtmlDialog()
{
    Init();
}

CHtmlDialog::CHtmlDialog(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
{
    Init();
    Create(parent, id, title, pos, size, style);
}

void CHtmlDialog::Init()
{
    m_sizer = nullptr;
    m_okButton = nullptr;
    m_cancelButton = nullptr;
    m_htmlWindow = nullptr;
}

bool CHtmlDialog::Create(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, title, pos, size, style, "dialog"))
        return false;
    CreateControls();
    Centre(wxBOTH);
    return true;
}

void CHtmlDialog::CreateControls()
{
    m_sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_sizer);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    m_okButton = new wxButton(this, wxID_OK, _("OK"));
    m_okButton->SetDefault();
    buttons->Add(m_okButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    // A hidden button takes no room in the sizer. Code that shows it needs a new layout
    // afterwards, which SetHtml does.
    m_cancelButton->Hide();
    buttons->Add(m_cancelButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    m_htmlWindow = new CPageWindow(this, ID_HTMLWINDOW, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_NEVER,
                                    "htmlWindow");
    m_htmlWindow->SetBorders(5);
    m_htmlWindow->SetPage("<html><body></body></html>");
    m_htmlWindow->SetMinSize(wxSize(200, 100));
    SetBackgroundColour(*wxWHITE);
    // The button row was added first, so index 0 puts the page above it; proportion 1 gives the
    // page the extra height on resizing.
    m_sizer->Insert(0, m_htmlWindow, 1, wxEXPAND | wxALL, 5);
}

void CHtmlDialog::SetHtml(const wxString& html)
{
    m_htmlWindow->SetPage(html);
    // The window draws the page's text itself; a screen reader gets it here.
    SetAccessibleName(m_htmlWindow, m_htmlWindow->ToText());
    wxHtmlContainerCell* cell = m_htmlWindow->GetInternalRepresentation();
    int height = 0;
    if (cell) {
        cell->Layout(450);
        height = cell->GetHeight();
    }
    // A page that wraps to 220 pixels gives a minimum of 450 by 220.
    m_htmlWindow->SetMinSize(wxSize(450, height));
    m_sizer->Layout();
    m_sizer->SetSizeHints(this);
}

void CHtmlDialog::OnHtmlLink(wxHtmlLinkEvent& event)
{
    const wxString href = event.GetLinkInfo().GetHref();
    // Other links do nothing: the event counts as handled, so the HTML window does not load the
    // address itself either.
    if (href.StartsWith("http:") || href.StartsWith("https:"))
        MainFrame::OpenLinkInBrowser(href);
}

void CHtmlDialog::OnOkClick(wxCommandEvent&)
{
    // EndModal makes ShowModal return and leaves the dialog to its caller; a modeless dialog
    // destroys itself.
    if (IsModal())
        EndModal(wxID_OK);
    else
        Destroy();
}

void CHtmlDialog::OnCancelClick(wxCommandEvent&)
{
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Destroy();
}
