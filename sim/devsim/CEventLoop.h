// The simulator's single thread: file descriptors and timers, dispatched one
// after the other. Everything the interfaces do happens in these callbacks,
// so their state needs no locks.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace devsim {

class CEventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = uint64_t;
    using FdHandler = std::function<void(short revents)>;
    using Task = std::function<void()>;

    CEventLoop();

    // Watches `fd` for `events` (POLLIN, POLLOUT); replaces an earlier watch.
    void Watch(int fd, short events, FdHandler handler);
    // Changes the events of a watched fd; 0 keeps it registered but not
    // polled at all (not even for hang-ups).
    void SetEvents(int fd, short events);
    void Unwatch(int fd);

    TimerId After(std::chrono::microseconds delay, Task task);
    TimerId At(Clock::time_point when, Task task);
    // Unknown or already-run timers are ignored.
    void Cancel(TimerId id);

    // Runs until Stop(); returns at once if Stop() came first.
    void Run();
    void Stop() { m_running = false; }

    static Clock::time_point Now() { return Clock::now(); }

private:
    struct TWatch {
        short events;
        FdHandler handler;
        uint64_t generation;
    };

    void RunDueTimers();

    std::map<int, TWatch> m_watches;
    // Ordered by time, then by id, so equal times run in the order set.
    std::map<std::pair<Clock::time_point, TimerId>, Task> m_timers;
    std::map<TimerId, Clock::time_point> m_timerTimes;
    TimerId m_nextTimer;
    uint64_t m_generation;
    bool m_running;
};

} // namespace devsim
