#include "app/HtmlText.h"

#include <cstring>

#include <wx/strconv.h>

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

wxString vxRecordText(const char* bytes, size_t size)
{
    const size_t length = strnlen(bytes, size);
    if (length == 0)
        return wxString();
    const wxString utf8 = wxString::FromUTF8(bytes, length);
    if (!utf8.empty())
        return utf8;
    return wxString(bytes, wxConvISO8859_1, length);
}
