// The HTML window of every page the program shows. Pages come from the
// online service too, so the window opens nothing outside the program: of
// all the addresses a page may ask for (images, backgrounds, frames), only
// the program's own embedded resources ("memory:" names) are opened; any
// other, a web or file address or a plain path, is refused and logged. The
// toolkit would otherwise fetch web addresses itself, on the GUI thread,
// outside TLS and the proxy, and read local files. Links are not affected:
// their clicks are events, handled by the dialogs.
#pragma once

#include <wx/html/htmlwin.h>

class CPageWindow : public wxHtmlWindow {
public:
    CPageWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                const wxString& name);

    // True for the addresses a page may open: "memory:" and a plain name.
    static bool IsOwnResource(const wxString& url);

    wxHtmlOpeningStatus OnOpeningURL(wxHtmlURLType type, const wxString& url, wxString* redirect) const override;
    // Counts the refusals of each page: a page may ask for thousands of
    // addresses, and the log names only the first few.
    bool SetPage(const wxString& source) override;

private:
    mutable unsigned m_refused = 0;
};
