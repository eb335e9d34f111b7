// The device answered badly, reported an error, or did not answer.
#pragma once

#include "plkutil/Exception.h"

namespace norvcode {

class CLinkException : public plkutil::IOException {
public:
    // Fixed underlying type: callers pass numbers outside the named kinds
    // (the "Error in protocol" texts), and those must be valid values.
    enum EErrorCode : int {
        ELinkError = 0,
        EInvalidResponse = 1,
        EFirmwareCorrupt = 2,
        ETimeout = 3,
    };

    // Builds the translated message of `code`; `detail` (may be null) fills
    // the link-error text. The code is kept as the error code.
    CLinkException(EErrorCode code, const char* detail);
    // Takes `message` unchanged (not translated).
    CLinkException(const char* message, int code);

    const char* getClassName() const override { return "CLinkException"; }

    static wxString describe(EErrorCode code, const char* detail);
};

} // namespace norvcode
