/*
 * Turns two lock files into one answer: Take() makes the utility's own lock first, then looks at
 * the other application's, and keeps the first only if both are free.
 */
#include "platform/InterfaceLocks.h"

#include <wx/defs.h>
#include <wx/snglinst.h>

#include "platform/ProductNames.h"

bool vxOtherApplicationRunning()
{
    wxSingleInstanceChecker checker;
    if (!checker.Create(VX_OTHER_APP_LOCK_NAME))
        return true;
    return checker.IsAnotherRunning();
}

vxInterfaceClaim::vxInterfaceClaim() = default;

vxInterfaceClaim::~vxInterfaceClaim() = default;

vxInterfaceClaim::EResult vxInterfaceClaim::Take()
{
    auto checker = std::make_unique<wxSingleInstanceChecker>();
    if (!checker->Create(VX_INSTANCE_LOCK_NAME))
        return ELockUnavailable;
    if (checker->IsAnotherRunning())
        return EUtilityRunning;
    if (vxOtherApplicationRunning())
        return EOtherApplicationRunning;
    // The early returns above destroy the local checker instead, which releases our lock.
    m_checker = std::move(checker);
    return EClaimed;
}
