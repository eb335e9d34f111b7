// Where the server layer reports progress for the user, and the throttle
// every source of such reports applies.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "plkutil/Util.h"

namespace norvcode {

class MProgressHandler {
public:
    virtual ~MProgressHandler() = default;
    // A maximum of 0 means the text alone, without a bar.
    virtual void PostProgressEvent(const wxString& text, int max, int pos) const = 0;
};

// The clock of progress throttles: the low 32 bits of Util::getMillies().
inline uint32_t progressClock()
{
    return static_cast<uint32_t>(plkutil::Util::getMillies());
}

// At most one report per more than two seconds. The unsigned difference
// stays right when the 32-bit clock wraps.
inline bool progressDue(uint32_t last, uint32_t now)
{
    return static_cast<uint32_t>(now - last) > 2000u;
}

} // namespace norvcode
