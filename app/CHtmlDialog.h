// An HTML message dialog: a page rendered by the toolkit's HTML window above
// an OK button (and a Cancel button, hidden unless someone shows it). The
// dialog takes the size of its page, laid out 450 pixels wide.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/html/htmlwin.h>
#include <wx/sizer.h>

enum { ID_HTMLWINDOW = 10136 };

class CHtmlDialog : public wxDialog {
public:
    CHtmlDialog();
    CHtmlDialog(wxWindow* parent, int id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxRESIZE_BORDER);

    bool Create(wxWindow* parent, int id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxRESIZE_BORDER);
    void CreateControls();

    // Replaces the page and resizes the dialog to show all of it.
    void SetHtml(const wxString& html);

    virtual void OnOkClick(wxCommandEvent& event);
    virtual void OnCancelClick(wxCommandEvent& event);
    void OnHtmlLink(wxHtmlLinkEvent& event);

    wxButton* GetOkButton() const { return m_okButton; }
    wxButton* GetCancelButton() const { return m_cancelButton; }
    wxHtmlWindow* GetHtmlWindow() const { return m_htmlWindow; }

private:
    void Init();

    wxBoxSizer* m_sizer;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
    wxHtmlWindow* m_htmlWindow;

    wxDECLARE_EVENT_TABLE();
};
