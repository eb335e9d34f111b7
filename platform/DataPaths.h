// Where the program keeps its files on this platform (XDG layout):
//   data (log files)   $XDG_DATA_HOME or ~/.local/share, then "VX-417wifi Utility"
//   settings           ~/.config/VX-417wifi.conf
#pragma once

#include <wx/string.h>

// Switches the toolkit's standard paths to the XDG layout. Call once, after
// the application name is set.
void vxUseXDGLayout();

// The per-user data directory of the application name.
wxString vxUserDataDir();

// Creates `dir` (mode 0777, less the umask) if it does not exist, together
// with missing parents: a fresh account has no ~/.local/share yet.
bool vxEnsureDirectory(const wxString& dir);

// The folder whose <lang>/LC_MESSAGES/ holds the program's message catalogs.
wxString vxCatalogDir();

// Name of the settings file of "VX-417wifi" (the one file for "UpChk", the
// update service endpoint and an optional extra trusted certificate).
#define VX_SETTINGS_NAME "VX-417wifi"

// Installs the settings file as the process-wide wxConfigBase; the toolkit
// deletes it at exit.
void vxInstallSettings();

// Full path of the settings file.
wxString vxSettingsFile();
