#include "service/ServiceIdentity.h"

#include <mutex>

#include <wx/intl.h>

#include "platform/DataPaths.h"
#include "platform/ProductNames.h"

namespace vxservice {

namespace {

// Written on the thread that owns the settings before any job that reads
// them is queued (the runner's queue orders the two).
std::string g_server;
wxString g_certificates;

std::once_flag g_languageOnce;
std::string g_language;

} // namespace

ServiceIdentity::ServiceIdentity()
{
    ReadServiceSettings();
}

void ServiceIdentity::ReadServiceSettings()
{
    g_server = vxServiceEndpoint().utf8_string();
    g_certificates = vxServiceCertificate();
}

std::string ServiceIdentity::server()
{
    return g_server;
}

std::string ServiceIdentity::userAgent()
{
    return "VX417 WiFi";
}

std::string ServiceIdentity::appVersion()
{
    return VX_APP_VERSION;
}

std::string ServiceIdentity::appLanguage()
{
    std::call_once(g_languageOnce, [] {
        if (const wxLocale* locale = wxGetLocale())
            g_language = locale->GetCanonicalName().utf8_string();
    });
    return g_language;
}

wxString ServiceIdentity::trustedCertificates()
{
    return g_certificates;
}

} // namespace vxservice
