/*
 * Finds an unused log name by testing candidates against the disk; it creates no file itself.
 */
#include "plkutil/LogFileName.h"

#include <wx/filefn.h>
#include <wx/filename.h>

wxString ChooseLogFileName(const wxString& dir, const wxString& date)
{
    wxString prefix = dir;
    // An empty dir gets no separator, which would turn the name into a root path.
    if (!prefix.empty() && !wxIsPathSeparator(prefix.Last()))
        prefix += wxFileName::GetPathSeparator();
    wxString candidate = prefix + wxString::Format("vx417wifiUtility-%s.log", date);
    for (unsigned long k = 1; wxFileName::Exists(candidate); ++k)
        candidate = prefix + wxString::Format("vx417wifiUtility-%s-%lu.log", date, k);
    return candidate;
}
