#include <gtest/gtest.h>

#include <cstdlib>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/ffile.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "platform/DataPaths.h"

namespace {
// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name), m_had(wxGetEnv(name, &m_old))
    {
        if (value)
            wxSetEnv(name, value);
        else
            wxUnsetEnv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            wxSetEnv(m_name, m_old);
        else
            wxUnsetEnv(m_name);
    }

private:
    wxString m_name;
    wxString m_old;
    bool m_had;
};
} // namespace

TEST(DataPaths, XdgLocations)
{
    wxAppConsole::GetInstance()->SetAppName("VX-417wifi Utility");
    vxUseXDGLayout();
    ScopedEnv home("HOME", "/home/rider");
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        EXPECT_EQ("/home/rider/.local/share/VX-417wifi Utility", vxUserDataDir());
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ("/srv/data/VX-417wifi Utility", vxUserDataDir());
    }
    {
        // A relative value is invalid and ignored, as the XDG rules say.
        ScopedEnv data("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ("/home/rider/.local/share/VX-417wifi Utility", vxUserDataDir());
    }
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ("/home/rider/.config/VX-417wifi.conf", vxSettingsFile());
}

TEST(DataPaths, EnsureDirectoryCreatesMissingParents)
{
    const wxString root = wxFileName::CreateTempFileName("vxpaths");
    wxRemoveFile(root);
    const wxString deep = root + "/.local/share/VX-417wifi Utility";
    EXPECT_TRUE(vxEnsureDirectory(deep));
    EXPECT_TRUE(wxDirExists(deep));
    EXPECT_TRUE(vxEnsureDirectory(deep)); // already there

    // A plain file in the way cannot become a directory.
    const wxString blocker = root + "/file";
    wxFile(blocker, wxFile::write).Close();
    EXPECT_FALSE(vxEnsureDirectory(blocker + "/sub"));
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}

// Every part of the program reads and writes the one settings file through
// one object, and a write is on disk before the call returns.
TEST(DataPaths, OneSettingsObjectWritesThroughAtOnce)
{
    const wxString home = wxFileName::CreateTempFileName("vxhome");
    wxRemoveFile(home);
    wxFileName::Mkdir(home);
    ScopedEnv env("HOME", home.utf8_str());
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    wxAppConsole::GetInstance()->SetAppName("VX-417wifi Utility");
    vxUseXDGLayout();
    delete wxConfigBase::Set(nullptr);

    // Asked for before start-up installed it, it is still the settings file
    // of "VX-417wifi", not one the toolkit names after the application.
    wxConfigBase& settings = vxSettings();
    EXPECT_EQ(&settings, wxConfigBase::Get(false));
    EXPECT_EQ(&settings, &vxSettings());
    ASSERT_TRUE(vxWriteSetting("UpChk", 20240301L));
    ASSERT_TRUE(vxWriteSetting("ServiceHost", "service.example:8443"));
    wxString text;
    ASSERT_TRUE(wxFFile(home + "/.config/VX-417wifi.conf").ReadAll(&text));
    EXPECT_TRUE(text.Contains("UpChk=20240301")) << text;
    EXPECT_TRUE(text.Contains("ServiceHost=service.example:8443")) << text;
    EXPECT_FALSE(wxFileExists(home + "/.config/VX-417wifi Utility.conf"));

    delete wxConfigBase::Set(nullptr);
    wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
}

// The update service's endpoint and extra certificate come from the settings
// file; without them the endpoint names itself as not configured.
TEST(DataPaths, ServiceSettings)
{
    const wxString home = wxFileName::CreateTempFileName("vxhome");
    wxRemoveFile(home);
    wxFileName::Mkdir(home);
    ScopedEnv env("HOME", home.utf8_str());
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    wxAppConsole::GetInstance()->SetAppName("VX-417wifi Utility");
    vxUseXDGLayout();
    delete wxConfigBase::Set(nullptr);

    EXPECT_EQ("https://service-not-configured.vx417wifi.invalid/upgrades/rpwifi", vxServiceEndpoint());
    EXPECT_EQ("", vxServiceCertificate());
    struct Case {
        const char* host;
        const char* endpoint;
    };
    const Case cases[] = {
        {"127.0.0.1:8443", "https://127.0.0.1:8443/upgrades/rpwifi"},
        {"  updates.example.com ", "https://updates.example.com/upgrades/rpwifi"},
        {"", "https://service-not-configured.vx417wifi.invalid/upgrades/rpwifi"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(vxWriteSetting("ServiceHost", c.host));
        EXPECT_EQ(c.endpoint, vxServiceEndpoint()) << c.host;
    }
    ASSERT_TRUE(vxWriteSetting("ServiceCertificate", "/etc/vx417/service.pem"));
    EXPECT_EQ("/etc/vx417/service.pem", vxServiceCertificate());

    delete wxConfigBase::Set(nullptr);
    wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
}
