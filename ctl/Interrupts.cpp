#include "ctl/Interrupts.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <wx/intl.h>

#include "plkutil/StopRequest.h"

namespace vxctl {

namespace {

// Sent by the destructor to end the watch; blocked like the others, so it
// reaches only the signal thread's sigwait().
constexpr int KEndSignal = SIGUSR2;

} // namespace

Interrupts::Interrupts(std::function<void(const wxString&)> warn) : m_warn(std::move(warn))
{
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    sigaddset(&m_signals, KEndSignal);
    // Before any thread is made: every thread made later (libcurl's
    // resolver among them) inherits the mask.
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] { Watch(); });
}

Interrupts::~Interrupts()
{
    pthread_kill(m_thread.native_handle(), KEndSignal);
    m_thread.join();
    for (int fd : m_wake)
        if (fd >= 0)
            close(fd);
    // The signals stay blocked: one that came after the watch ended would
    // otherwise end the process with its own status instead of the
    // command's, which ends right after this.
}

void Interrupts::SetGuarded(bool guarded)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_guarded = guarded;
    m_warned = false;
}

void Interrupts::Stop()
{
    m_stopped = true;
    plkutil::StopRequest::Raise();
    if (m_wake[1] >= 0) {
        const char byte = 1;
        if (write(m_wake[1], &byte, 1) < 0) {
            // Nobody waits on it then.
        }
    }
}

void Interrupts::Watch()
{
    for (;;) {
        int signal = 0;
        if (sigwait(&m_signals, &signal) != 0)
            continue;
        if (signal == KEndSignal)
            return;
        // Nothing is logged here: the toolkit holds log lines of other
        // threads than the main one for an event loop this program lacks.
        bool warn = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_guarded && !m_warned) {
                m_warned = true;
                warn = true;
            } else {
                m_stoppedGuarded = m_guarded;
            }
        }
        if (warn) {
            m_warn(_("Stopping now leaves the interface in recovery mode (its bootloader), so the firmware update "
                     "goes on. Press Ctrl-C again to stop it anyway."));
            continue;
        }
        Stop();
    }
}

} // namespace vxctl
