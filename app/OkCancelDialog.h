// A plain-text question with OK and Cancel; Cancel is the default.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

// The full constructor hands its arguments to Create(), which stores the message, creates the
// window and lets CreateControls() fill it from that message. After the default constructor the
// caller has to call Create() before the dialog can be used.
class OkCancelDialog : public wxDialog {
public:
    OkCancelDialog();
    OkCancelDialog(wxWindow* parent, int id, const wxString& title, const wxString& message,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                   long style = wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxSYSTEM_MENU);

    bool Create(wxWindow* parent, int id, const wxString& title, const wxString& message,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxSYSTEM_MENU);
    void CreateControls();

    // The getters return null until Create() has succeeded; the controls are children of the
    // dialog, which destroys them.
    wxButton* GetOkButton() const { return m_okButton; }
    wxButton* GetCancelButton() const { return m_cancelButton; }
    wxStaticText* GetText() const { return m_text; }

private:
    wxStaticText* m_text;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
    wxString m_message;
};
