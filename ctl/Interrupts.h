// Ctrl-C (SIGINT) and SIGTERM for the commands that run for long (the
// service's, ping).
// Both are blocked in every thread and taken by a thread of their own, so
// that what they set off (the stop request, a warning on the terminal) runs
// as ordinary code rather than in a signal handler.
//
// Outside a guarded stretch the first signal stops the command: it raises
// the stop request (plkutil::StopRequest), which ends a transfer, a pause or
// a device read within about a second. Inside one (a firmware image going
// onto the interface) the first signal only warns, since stopping then leaves
// the interface in its bootloader; the second stops.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <signal.h>

#include <wx/string.h>

namespace vxctl {

class Interrupts {
public:
    // `warn` writes the warning of a first signal inside a guarded stretch
    // (called on the signal thread).
    explicit Interrupts(std::function<void(const wxString&)> warn);
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    void SetGuarded(bool guarded);
    // A signal asked the command to stop (the stop request is raised).
    bool Stopped() const { return m_stopped; }
    // The same, for a loop that looks at it between steps.
    const std::atomic<bool>& StopFlag() const { return m_stopped; }
    // It stopped while guarded: the interface may be in its bootloader.
    bool StoppedGuarded() const { return m_stoppedGuarded; }
    // Readable once the command is to stop, for waits in poll().
    int WakeFd() const { return m_wake[0]; }

private:
    void Watch();
    void Stop();

    std::function<void(const wxString&)> m_warn;
    sigset_t m_signals;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    bool m_guarded = false;
    bool m_warned = false;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_stoppedGuarded{false};
    std::thread m_thread;
};

} // namespace vxctl
