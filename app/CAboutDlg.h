// The About box: version, copyright, the product's web links.
#pragma once

#include <wx/dialog.h>
#include <wx/html/htmlwin.h>

enum { ID_ABOUT_HTMLWINDOW = 10004 };

// Both must stay string literals: BuildPage joins them to the neighbouring markup at compile time.
#define VX_WEB_SITE "https://www.vx417wifi.example"
#define VX_PRODUCT_PAGE "https://www.vx417wifi.example/vx-417wifi"

class CAboutDlg : public wxDialog {
public:
    CAboutDlg();
    CAboutDlg(wxWindow* parent, int id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(400, 300),
              long style = wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxSYSTEM_MENU);

    bool Create(wxWindow* parent, int id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxSYSTEM_MENU);
    void CreateControls();

    void OnHtmlwindowLinkClicked(wxHtmlLinkEvent& event);

    wxHtmlWindow* GetHtmlWindow() const { return m_htmlWindow; }
    // Static, so the page's text can be had without opening a dialog.
    static wxString BuildPage();

private:
    // Null until CreateControls has run. It is a child window, so the dialog deletes it; callers
    // of GetHtmlWindow must not.
    wxHtmlWindow* m_htmlWindow;

    wxDECLARE_EVENT_TABLE();
};
