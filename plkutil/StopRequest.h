// The process's request to stop: raised once when the program ends (Exit,
// session end, a termination signal), read by everything on the worker
// thread that could otherwise keep it busy for long (a transfer, the relay
// of a conversation, the pauses and restart waits in it).
#pragma once

namespace plkutil {

class StopRequest {
public:
    // Wakes every Wait() at once; stays raised.
    static void Raise();
    static bool IsRaised();
    // Sleeps `ms` milliseconds unless the request is raised first (or was
    // already); true when the whole pause passed.
    static bool Wait(unsigned long ms);
    // Lowers the request again, for a program that starts a new runner in
    // the same process afterwards (the test programs do).
    static void Reset();

    // Waits that cannot wait on the request itself (a device read, which
    // waits in hidapi) look at it between slices of this length.
    static constexpr unsigned KSliceMs = 50;
};

} // namespace plkutil
