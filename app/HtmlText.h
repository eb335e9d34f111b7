// Text from outside the program (the interface, the LAN, a job's error
// message) on its way into an HTML page.
#pragma once

#include <wx/string.h>

// `text` as HTML that shows it literally: markup characters become entities,
// so a network name such as "Cafe <5G> & Bar" is shown as it is and a tag in
// it never becomes a link or a format.
wxString vxHtmlEscape(const wxString& text);
