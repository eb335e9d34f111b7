#include "app/OkCancelDialog.h"

#include <wx/sizer.h>
#include <wx/statline.h>

OkCancelDialog::OkCancelDialog() : m_text(nullptr), m_okButton(nullptr), m_cancelButton(nullptr) {}

OkCancelDialog::OkCancelDialog(wxWindow* parent, int id, const wxString& title, const wxString& message,
                               const wxPoint& pos, const wxSize& size, long style)
    : m_text(nullptr), m_okButton(nullptr), m_cancelButton(nullptr)
{
    Create(parent, id, title, message, pos, size, style);
}

bool OkCancelDialog::Create(wxWindow* parent, int id, const wxString& title, const wxString& message,
                            const wxPoint& pos, const wxSize& size, long style)
{
    m_message = message;
    m_text = nullptr;
    m_okButton = nullptr;
    m_cancelButton = nullptr;
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, title, pos, size, style, "dialog"))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    if (GetSize().GetWidth() < 300)
        SetSize(300, GetSize().GetHeight());
    Centre(wxBOTH);
    return true;
}

void OkCancelDialog::CreateControls()
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);

    m_text = new wxStaticText(this, wxID_STATIC, wxEmptyString);
    sizer->Add(m_text, 1, wxEXPAND | wxALL, 5);
    sizer->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
               wxEXPAND | wxALL, 5);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_okButton = new wxButton(this, wxID_OK, _("&OK"));
    buttons->Add(m_okButton, 0, wxALL, 5);
    m_cancelButton = new wxButton(this, wxID_CANCEL, _("&Cancel"));
    buttons->Add(m_cancelButton, 0, wxALL, 5);

    // Return answers Cancel: the question is never confirmed by accident.
    // GTK gives Return to the focused button before the default one, and the
    // first button (OK) would get the focus: Cancel starts with it.
    m_cancelButton->SetDefault();
    SetDefaultItem(m_cancelButton);
    m_cancelButton->SetFocus();

    // The text may come from the service (an error text): shown as it is,
    // a '&' in it is no mnemonic.
    m_text->SetLabelText(m_message);
    m_text->Wrap(280);
}
