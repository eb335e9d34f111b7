// A service page (HTML) as plain text, for a terminal. Inside the service
// library: libxml2 is loaded with it, never at the command line's start.
#pragma once

#include <string>

namespace vxservice {

// See Service::PageText() (service/ServiceInterface.h).
std::string PageText(const std::string& html);

} // namespace vxservice
