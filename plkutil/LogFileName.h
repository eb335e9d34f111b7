// Naming of the per-run log file.
#pragma once

#include <wx/string.h>

// The first name of the sequence
//   vx417wifiUtility-DATE.log, vx417wifiUtility-DATE-1.log, -2, ...
// that names no existing file in `dir`, as a full path. A gap left by a
// deleted file is taken again; existing files are never touched.
wxString ChooseLogFileName(const wxString& dir, const wxString& date);
