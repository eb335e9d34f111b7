/*
 * Sleeps in slices of at most 50 ms, testing one shared atomic flag before each: pause(120) sleeps
 * 50, 50 and 20.
 */
#include "plkutil/CShutdown.h"

#include <algorithm>

#include <wx/utils.h>

namespace plkutil {

std::atomic<bool>& CShutdown::flag()
{
    static std::atomic<bool> requested(false);
    return requested;
}

bool CShutdown::pause(unsigned ms)
{
    while (ms > 0) {
        if (isRequested())
            return false;
        const unsigned slice = std::min<unsigned>(ms, ms_sliceMs);
        wxMilliSleep(slice);
        ms -= slice;
    }
    // A request made during the last slice still gives false.
    return !isRequested();
}

} // namespace plkutil
