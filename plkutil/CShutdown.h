// The program's request to end, as every bounded wait below the GUI sees it.
//
// Shut-down waits for the job that runs on the worker; a job blocked in a
// device read or a pause would hold it for as long as that wait lasts. Waits
// that can last longer than a moment are cut into short slices and look at
// this flag between them, so that a requested end is never held up by more
// than one slice. Set once, from any thread; never cleared in the program.
#pragma once

#include <atomic>

namespace plkutil {

class CShutdown {
public:
    CShutdown() = delete;

    // The slice of every wait that watches the flag.
    static constexpr int ms_sliceMs = 50;

    static void request() { flag().store(true); }
    static bool isRequested() { return flag().load(); }
    // Tests that request an end and go on afterwards.
    static void reset() { flag().store(false); }

    // Sleeps `ms` milliseconds, or less once an end is requested; true when
    // the whole pause went by.
    static bool pause(unsigned ms);

private:
    static std::atomic<bool>& flag();
};

} // namespace plkutil
