#include "app/CPageWindow.h"

#include <wx/log.h>

#include "plkutil/Util.h"

CPageWindow::CPageWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                         const wxString& name)
    : wxHtmlWindow(parent, id, pos, size, style, name)
{
}

bool CPageWindow::IsOwnResource(const wxString& url)
{
    static const char KScheme[] = "memory:";
    if (!url.StartsWith(KScheme) || url.length() == sizeof KScheme - 1)
        return false;
    // The toolkit's file system reads "a#b:c" as a chain that ends in the
    // handler of b (file:, zip:, ...), and "memory:../x" is a path; only a
    // plain name of our own stays in the memory handler.
    for (size_t i = sizeof KScheme - 1; i < url.length(); ++i) {
        const wxUniChar c = url[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || (c == '.' && i > sizeof KScheme - 1 && url[i - 1] != '.');
        if (!plain)
            return false;
    }
    return true;
}

namespace {
// Refused addresses of one page that the log names one by one.
constexpr unsigned KLoggedRefusals = 3;
} // namespace

wxHtmlOpeningStatus CPageWindow::OnOpeningURL(wxHtmlURLType, const wxString& url, wxString*) const
{
    if (IsOwnResource(url))
        return wxHTML_OPEN;
    if (++m_refused <= KLoggedRefusals)
        wxLogMessage("Page address refused: %s", plkutil::Util::LogSafe(url));
    return wxHTML_BLOCK;
}

bool CPageWindow::SetPage(const wxString& source)
{
    m_refused = 0;
    const bool set = wxHtmlWindow::SetPage(source);
    if (m_refused > KLoggedRefusals)
        wxLogMessage("Page addresses refused: %u more", m_refused - KLoggedRefusals);
    m_refused = 0;
    return set;
}
