/*
 * Works in a single pass over the source characters, so the ampersand of an entity just written is
 * never itself escaped a second time.
 */
#include "app/HtmlText.h"

wxString vxHtmlEscape(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        switch ((*it).GetValue()) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *it; break;
        }
    }
    return out;
}
