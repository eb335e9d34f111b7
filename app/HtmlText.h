// Text from outside the program (the interface, the LAN, a job's error
// message) on its way into an HTML page.
#pragma once

#include <cstddef>

#include <wx/string.h>

// `text` as HTML that shows it literally: markup characters become entities,
// so a network name such as "Cafe <5G> & Bar" is shown as it is and a tag in
// it never becomes a link or a format.
wxString vxHtmlEscape(const wxString& text);

// A fixed-width text field of a device record: up to `size` bytes, fewer when
// a zero byte comes first. UTF-8 when it is valid; otherwise each byte is one
// Latin-1 character, so that a name in another encoding still shows.
wxString vxRecordText(const char* bytes, size_t size);
