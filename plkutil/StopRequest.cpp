/*
 * Holds one process-wide stop flag, paired with a condition variable so that raising it ends
 * sleeping waits early.
 */
#include "plkutil/StopRequest.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace plkutil {

namespace {

struct TState {
    std::mutex mutex;
    std::condition_variable raised;
    // Also read without the mutex, by the transfer's progress callback.
    std::atomic<bool> flag{false};
};

TState& State()
{
    static TState state;
    return state;
}

} // namespace

void StopRequest::Raise()
{
    TState& s = State();
    {
        // Without the mutex, the flag could change between a waiter's test and its sleep, and the
        // wake-up would be lost.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.flag = true;
    }
    s.raised.notify_all();
}

bool StopRequest::IsRaised()
{
    return State().flag.load();
}

bool StopRequest::Wait(unsigned long ms)
{
    TState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    // wait_for returns the flag's final value, so a raised request yields false; spurious wake-ups
    // resume the remaining wait.
    return !s.raised.wait_for(lock, std::chrono::milliseconds(ms), [&s] { return s.flag.load(); });
}

void StopRequest::Reset()
{
    TState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.flag = false;
}

} // namespace plkutil
