// Who else may be using the interface on USB. Two programs on one interface
// would interleave their commands and each read the other's answers, so the
// utility, the command line and the other PC application keep off each
// other by their lock files (wxSingleInstanceChecker, in the home folder).
#pragma once

#include <memory>

class wxSingleInstanceChecker;

// The other PC application holds its lock. Looking creates and removes a
// lock file of our own under its name, so two looks at the same moment would
// each take the other's for the application's: one thread looks, at a time.
// A lock that cannot be looked at counts as held.
bool vxOtherApplicationRunning();

// The command line's hold on the interface: the utility's own lock, which
// keeps the utility from starting while a command uses the interface, and
// which a running utility (or another command) already holds.
class vxInterfaceClaim {
public:
    // ELockUnavailable: the lock file cannot be made (the home folder is not
    // writable), so a running utility could not be told from none.
    enum EResult { EClaimed, EUtilityRunning, EOtherApplicationRunning, ELockUnavailable };

    vxInterfaceClaim();
    ~vxInterfaceClaim();
    vxInterfaceClaim(const vxInterfaceClaim&) = delete;
    vxInterfaceClaim& operator=(const vxInterfaceClaim&) = delete;

    // Takes the lock unless the utility (or another command line) or the
    // other application holds the interface; then nothing is held.
    EResult Take();

private:
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
};
