#include "norvcode/CLinkException.h"

#include <wx/intl.h>
#include <wx/strconv.h>

namespace norvcode {

namespace {
// The translated text in the narrow form of the current C locale; where the
// locale cannot represent it (a plain "C" locale and a translated text), UTF-8.
std::string toNarrow(const wxString& text)
{
    const wxScopedCharBuffer local = text.mb_str(wxConvLibc);
    if (local.data() && (local.length() > 0 || text.empty()))
        return std::string(local.data(), local.length());
    return std::string(text.utf8_str().data());
}
} // namespace

wxString CLinkException::describe(EErrorCode code, const char* detail)
{
    switch (code) {
    case ELinkError:
        if (detail)
            return wxString::Format(_("Link error received from interface: %s"), wxString(detail, wxConvLibc));
        return _("Link error received from interface");
    case EInvalidResponse:
        return _("Invalid response received from interface");
    case EFirmwareCorrupt:
        return _("Interface firmware is corrupt");
    case ETimeout:
        return _("Timeout while receiving data");
    }
    return wxString::Format(_("Error in protocol:%d"), static_cast<int>(code));
}

CLinkException::CLinkException(EErrorCode code, const char* detail)
    : IOException(toNarrow(describe(code, detail)).c_str(), static_cast<int>(code))
{
}

CLinkException::CLinkException(const char* message, int code) : IOException(message, code) {}

} // namespace norvcode
