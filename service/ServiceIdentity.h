// Who a job is towards the service, the same for the window's jobs and the
// command line's: the endpoint and extra trusted certificates from the
// settings (platform/DataPaths.h), the user agent, the application's version
// and the language of the locale it runs in.
#pragma once

#include <string>

#include <wx/string.h>

#include "service/ServiceInterface.h"

namespace vxservice {

class ServiceIdentity : public JobIdentity {
public:
    // Takes the endpoint and the extra certificates from the settings. The
    // settings are not safe to read on the worker thread, so this runs on the
    // thread that owns them: when a job is made, and whenever the settings
    // change.
    static void ReadServiceSettings();

    std::string server() override;
    std::string userAgent() override;
    std::string appVersion() override;
    // The language of the locale the process set up (wxGetLocale()), fixed
    // on first use.
    std::string appLanguage() override;
    wxString trustedCertificates() override;

protected:
    ServiceIdentity();
};

} // namespace vxservice
