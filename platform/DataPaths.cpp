#include "platform/DataPaths.h"

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/utils.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

void vxUseXDGLayout()
{
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
}

wxString vxUserDataDir()
{
    // wxWidgets 3.2 applies the XDG layout to the configuration directory
    // only; the data directory follows the same XDG rules, by hand.
    wxString base;
    if (!wxGetEnv("XDG_DATA_HOME", &base) || base.empty() || !wxIsAbsolutePath(base))
        base = wxFileName::GetHomeDir() + "/.local/share";
    return base + "/" + wxAppConsole::GetInstance()->GetAppName();
}

bool vxEnsureDirectory(const wxString& dir)
{
    if (wxDirExists(dir))
        return true;
    return wxFileName::Mkdir(dir, 0777, wxPATH_MKDIR_FULL);
}

wxString vxCatalogDir()
{
    return vxCatalogDirOf(wxStandardPaths::Get().GetExecutablePath());
}

wxString vxCatalogDirOf(const wxString& executable)
{
    // Installed, <prefix>/bin/vx417wifi-utility has its catalogs in
    // <prefix>/share/locale, where the toolkit looks by itself as well. The
    // build tree mirrors that layout (<build>/app/vx417wifi-utility,
    // <build>/share/locale), so that a program run from there, which the
    // toolkit does not recognise as installed, finds the catalogs it was
    // built with.
    wxFileName exe(executable);
    exe.RemoveLastDir();
    return exe.GetPath() + "/share/locale";
}

void vxInstallSettings()
{
    // The toolkit writes the file through a temporary one beside it and
    // gives up when the folder is missing, as ~/.config is on a new account.
    vxEnsureDirectory(wxFileName(vxSettingsFile()).GetPath());
    wxConfigBase::DontCreateOnDemand();
    delete wxConfigBase::Set(new wxFileConfig(VX_SETTINGS_NAME, wxEmptyString, vxSettingsFile(), wxEmptyString,
                                              wxCONFIG_USE_LOCAL_FILE));
}

wxConfigBase& vxSettings()
{
    wxConfigBase* settings = wxConfigBase::Get(false);
    if (!settings) {
        vxInstallSettings();
        settings = wxConfigBase::Get(false);
    }
    return *settings;
}

namespace {
template <typename T> bool writeAndFlush(const wxString& key, const T& value)
{
    wxConfigBase& settings = vxSettings();
    if (!settings.Write(key, value))
        return false;
    // The file is written beside itself and renamed; on a fresh account its
    // folder (~/.config) may not exist yet, and the toolkit does not make it.
    vxEnsureDirectory(wxFileName(vxSettingsFile()).GetPath());
    return settings.Flush();
}
} // namespace

bool vxWriteSetting(const wxString& key, const wxString& value)
{
    return writeAndFlush(key, value);
}

bool vxWriteSetting(const wxString& key, long value)
{
    return writeAndFlush(key, value);
}

wxString vxServiceHost()
{
    wxString host = vxSettings().Read("ServiceHost", wxString());
    host.Trim(true).Trim(false);
    return host.empty() ? wxString(VX_DEFAULT_SERVICE_HOST) : host;
}

wxString vxServiceEndpoint()
{
    // The scheme stays HTTPS whatever the setting holds.
    return "https://" + vxServiceHost() + "/upgrades/rpwifi";
}

wxString vxServiceCertificate()
{
    wxString path = vxSettings().Read("ServiceCertificate", wxString());
    path.Trim(true).Trim(false);
    return path;
}

wxString vxSettingsFile()
{
    return wxFileConfig::GetLocalFileName(VX_SETTINGS_NAME);
}
