// Where the program keeps its files on this platform (XDG layout):
//   data (log files)   $XDG_DATA_HOME or ~/.local/share, then "VX-417wifi Utility"
//   settings           ~/.config/VX-417wifi.conf
#pragma once

#include <wx/string.h>

class wxConfigBase;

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

// The same folder for the program at `executable` (an absolute path); usable
// before the application object exists.
wxString vxCatalogDirOf(const wxString& executable);

// Name of the settings file of "VX-417wifi" (the one file for "UpChk", the
// update service endpoint and an optional extra trusted certificate).
#define VX_SETTINGS_NAME "VX-417wifi"

// Installs the settings file as the process-wide wxConfigBase (deleting the
// one installed before, if any); the toolkit deletes it at exit. From then on
// the toolkit never makes a settings object of its own on demand, which would
// be a second file named after the application.
void vxInstallSettings();

// The one settings object of the process, which every reader and writer uses:
// two objects on one file would each write back their own copy, and the one
// written last would undo the other's changes. Installed on first use if
// vxInstallSettings() has not run yet.
wxConfigBase& vxSettings();

// Writes one value through vxSettings() and puts it on disk at once, so that
// no write waits for the end of the run (or is lost with a crash).
bool vxWriteSetting(const wxString& key, const wxString& value);
bool vxWriteSetting(const wxString& key, long value);

// The update service. "ServiceHost" holds the host, optionally with
// ":port", of the endpoint https://HOST/upgrades/rpwifi; without it the
// endpoint names a host that says it is not configured and that never
// resolves (the .invalid domain), so no request leaves the machine.
// "ServiceCertificate" optionally names a PEM file of further certificates
// to trust for it, beside the system's; empty when not set.
#define VX_DEFAULT_SERVICE_HOST "service-not-configured.vx417wifi.invalid"
wxString vxServiceHost();
wxString vxServiceEndpoint();
wxString vxServiceCertificate();

// Full path of the settings file.
wxString vxSettingsFile();
