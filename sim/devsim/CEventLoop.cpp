#include "sim/devsim/CEventLoop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace devsim {

CEventLoop::CEventLoop() : m_nextTimer(1), m_generation(1), m_running(true) {}

void CEventLoop::Watch(int fd, short events, FdHandler handler)
{
    m_watches[fd] = TWatch{events, std::move(handler), m_generation++};
}

void CEventLoop::SetEvents(int fd, short events)
{
    auto it = m_watches.find(fd);
    if (it != m_watches.end())
        it->second.events = events;
}

void CEventLoop::Unwatch(int fd)
{
    m_watches.erase(fd);
}

CEventLoop::TimerId CEventLoop::After(std::chrono::microseconds delay, Task task)
{
    return At(Now() + delay, std::move(task));
}

CEventLoop::TimerId CEventLoop::At(Clock::time_point when, Task task)
{
    const TimerId id = m_nextTimer++;
    m_timers.emplace(std::make_pair(when, id), std::move(task));
    m_timerTimes.emplace(id, when);
    return id;
}

void CEventLoop::Cancel(TimerId id)
{
    auto it = m_timerTimes.find(id);
    if (it == m_timerTimes.end())
        return;
    m_timers.erase(std::make_pair(it->second, id));
    m_timerTimes.erase(it);
}

void CEventLoop::RunDueTimers()
{
    // Timers set by a running timer for "now" wait for the next round, so a
    // task that keeps rescheduling itself cannot starve the descriptors.
    const Clock::time_point now = Now();
    std::vector<TimerId> due;
    for (const auto& entry : m_timers) {
        if (entry.first.first > now)
            break;
        due.push_back(entry.first.second);
    }
    for (TimerId id : due) {
        auto t = m_timerTimes.find(id);
        if (t == m_timerTimes.end())
            continue; // cancelled by an earlier task of this round
        auto node = m_timers.find(std::make_pair(t->second, id));
        Task task = std::move(node->second);
        m_timers.erase(node);
        m_timerTimes.erase(t);
        task();
        if (!m_running)
            return;
    }
}

void CEventLoop::Run()
{
    std::vector<pollfd> fds;
    std::vector<uint64_t> generations;
    while (m_running) {
        RunDueTimers();
        if (!m_running)
            break;

        fds.clear();
        generations.clear();
        for (const auto& w : m_watches) {
            // Idle watches stay out entirely: poll() would still report a
            // hang-up on them, over and over, while their owner waits.
            if (w.second.events == 0)
                continue;
            fds.push_back(pollfd{w.first, w.second.events, 0});
            generations.push_back(w.second.generation);
        }

        timespec wait = {1, 0};
        timespec* waitPtr = &wait;
        if (!m_timers.empty()) {
            const auto left = m_timers.begin()->first.first - Now();
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            if (ns <= 0) {
                wait = {0, 0};
            } else if (ns < 1000000000LL) {
                wait = {0, static_cast<long>(ns)};
            }
        }
        const int ready = ::ppoll(fds.data(), fds.size(), waitPtr, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "devsim: poll failed: %s\n", std::strerror(errno));
            return;
        }
        for (size_t i = 0; i < fds.size() && m_running; ++i) {
            if (fds[i].revents == 0)
                continue;
            // A handler earlier in this round may have closed this fd or
            // handed the number to a new watch; only the original is called.
            auto it = m_watches.find(fds[i].fd);
            if (it == m_watches.end() || it->second.generation != generations[i])
                continue;
            FdHandler handler = it->second.handler;
            handler(fds[i].revents);
        }
    }
}

} // namespace devsim
