#include "app/CrashReport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <glib.h>

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/debugrpt.h>
#include <wx/log.h>

namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kFatalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

// How long a crashing thread waits for the GUI thread to take its request.
// The GUI thread answers as soon as the signal is delivered; this only
// covers a GUI thread that has the signal blocked.
constexpr int kRequestAnswerMs = 10000;

// The states of a request for the preview, from the crashing thread to the
// GUI thread.
enum Request : int {
    kNoRequest,
    kAsked,     // set by the crashing thread
    kShowing,   // the GUI thread took it
    kAccepted,  // ... and the user kept the report
    kDeclined,  // ... and the user dropped it
    kBusy,      // the GUI thread was not idle
    kWithdrawn, // the crashing thread gave up waiting
};

pid_t s_guiTid = 0;
thread_local bool t_onGuiThread = false;
// Written only by the GUI thread, read only by its own signal handlers.
std::atomic<int> s_guiWaiting{0};
GPollFunc s_chainedPoll = nullptr;

wxLog* s_logTarget = nullptr;
unsigned s_watchdogSeconds = kCrashWatchdogSeconds;
int s_wakePipe[2] = {-1, -1};
int s_answerPipe[2] = {-1, -1};

std::atomic<int> s_crashing{0};
std::atomic<int> s_request{kNoRequest};
wxDebugReport* s_requestReport = nullptr;

char s_reportFolder[PATH_MAX];
std::atomic<bool> s_haveReportFolder{false};

struct sigaction s_previousFatal[kFatalCount];
struct sigaction s_previousRequest;
bool s_installed = false;

int requestSignal()
{
    // glibc keeps the first real-time signals for itself; SIGRTMIN is past them.
    return SIGRTMIN + 1;
}

// Ends the process with `sig` as its status; async-signal-safe.
[[noreturn]] void endWithSignal(int sig)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void writeByte(int fd, unsigned char byte)
{
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

void drain(int fd)
{
    unsigned char bytes[16];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

long long monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Counts the GUI thread's time in the event loop's poll; nested loops (a
// modal dialog inside a handler) nest the count.
gint pollMarkingIdle(GPollFD* fds, guint count, gint timeout)
{
    if (!t_onGuiThread)
        return s_chainedPoll(fds, count, timeout);
    s_guiWaiting.fetch_add(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const gint result = s_chainedPoll(fds, count, timeout);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s_guiWaiting.fetch_sub(1, std::memory_order_relaxed);
    return result;
}

bool guiThreadIdle()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return s_guiWaiting.load(std::memory_order_relaxed) > 0;
}

CrashPreview showPreview(wxDebugReport& report)
{
    wxDebugReportPreviewStd preview;
    return preview.Show(report) ? CrashPreview::Accepted : CrashPreview::Declined;
}

// The crashing thread's side of a request for the preview.
CrashPreview askGuiThread(wxDebugReport& report)
{
    drain(s_answerPipe[0]);
    s_requestReport = &report;
    s_request.store(kAsked);
    if (tgkill(getpid(), s_guiTid, requestSignal()) != 0)
        return CrashPreview::NotShown;
    const long long deadline = monotonicMs() + kRequestAnswerMs;
    for (;;) {
        int state = s_request.load();
        switch (state) {
        case kAccepted: return CrashPreview::Accepted;
        case kDeclined: return CrashPreview::Declined;
        case kBusy: return CrashPreview::NotShown;
        default: break;
        }
        // While the preview is up, the watchdog is the only bound.
        int timeout = -1;
        if (state == kAsked) {
            const long long left = deadline - monotonicMs();
            if (left <= 0) {
                if (s_request.compare_exchange_strong(state, kWithdrawn))
                    return CrashPreview::NotShown;
                continue; // taken just now
            }
            timeout = static_cast<int>(left);
        }
        pollfd answer = {s_answerPipe[0], POLLIN, 0};
        poll(&answer, 1, timeout);
        drain(s_answerPipe[0]);
    }
}

// The GUI thread's side.
extern "C" void onPreviewRequest(int, siginfo_t*, void*)
{
    if (!t_onGuiThread)
        return;
    const int savedErrno = errno;
    int expected = kAsked;
    const bool idle = guiThreadIdle();
    if (s_request.compare_exchange_strong(expected, idle ? kShowing : kBusy)) {
        writeByte(s_answerPipe[1], 1);
        if (idle) {
            const CrashPreview answer = showPreview(*s_requestReport);
            s_request.store(answer == CrashPreview::Accepted ? kAccepted : kDeclined);
            writeByte(s_answerPipe[1], 1);
        }
    }
    errno = savedErrno;
}

// Without malloc (the crashed code may hold its lock) and without the
// toolkit: the folder holds the few flat files of one report.
void removeReportFolder()
{
    if (!s_haveReportFolder.load())
        return;
    const int dir = open(s_reportFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    alignas(dirent64) char entries[4096];
    for (;;) {
        const ssize_t size = getdents64(dir, entries, sizeof entries);
        if (size <= 0)
            break;
        for (ssize_t offset = 0; offset < size;) {
            const dirent64* entry = reinterpret_cast<const dirent64*>(entries + offset);
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlinkat(dir, entry->d_name, 0);
            offset += entry->d_reclen;
        }
    }
    close(dir);
    rmdir(s_reportFolder);
}

// The toolkit's default assertion handler shows a message box, which is the
// last thing a crashing process should attempt.
void logAssertion(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    wxLogError("Assertion \"%s\" failed in %s (%s:%d) while reporting a crash: %s", cond, func, file, line, msg);
}

extern "C" void onFatalSignal(int sig, siginfo_t*, void*)
{
    // A report that was not kept goes with the process.
    if (s_crashing.exchange(1) != 0) {
        removeReportFolder();
        endWithSignal(sig);
    }
    writeByte(s_wakePipe[1], static_cast<unsigned char>(sig));
    // Records of other threads are otherwise queued for the GUI thread to
    // write, which may never happen now.
    if (!t_onGuiThread && s_logTarget)
        wxLog::SetThreadActiveTarget(s_logTarget);
    wxSetAssertHandler(logAssertion);
    wxLogError("Fatal signal %d.", sig);
    if (wxTheApp)
        wxTheApp->OnFatalException();
    endWithSignal(sig);
}

void* watchdog(void*)
{
    unsigned char sig = 0;
    for (;;) {
        const ssize_t n = read(s_wakePipe[0], &sig, 1);
        if (n == 1)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        return nullptr;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += s_watchdogSeconds;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    static const char message[] = "The crash report did not finish in time; ending the process.\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    }
    removeReportFolder();
    endWithSignal(sig);
}

unsigned watchdogSeconds()
{
    const char* value = std::getenv("VX_TEST_CRASH_WATCHDOG_SECONDS");
    if (!value || !*value)
        return kCrashWatchdogSeconds;
    char* end = nullptr;
    const unsigned long seconds = std::strtoul(value, &end, 10);
    if (*end != '\0' || seconds < 1 || seconds > kCrashWatchdogSeconds)
        return kCrashWatchdogSeconds;
    return static_cast<unsigned>(seconds);
}

bool startWatchdog()
{
    if (pipe2(s_wakePipe, O_CLOEXEC) != 0)
        return false;
    // Every signal blocked, so that none is delivered to a thread that is
    // only waiting.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, watchdog, nullptr) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started)
        pthread_setname_np(thread, "vx-watchdog");
    return started;
}

} // namespace

void vxInstallCrashHandler()
{
    if (s_installed)
        return;
    s_guiTid = gettid();
    t_onGuiThread = true;
    s_logTarget = wxLog::GetActiveTarget();
    s_watchdogSeconds = watchdogSeconds();
    // Without its watchdog the handler could hang the process: then fatal
    // signals keep their default action.
    if (pipe2(s_answerPipe, O_CLOEXEC | O_NONBLOCK) != 0 || !startWatchdog()) {
        wxLogError("Crash reports are not available.");
        return;
    }

    GMainContext* context = g_main_context_default();
    s_chainedPoll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, pollMarkingIdle);

    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    sigemptyset(&act.sa_mask);
    act.sa_sigaction = onFatalSignal;
    act.sa_flags = SA_SIGINFO | SA_NODEFER;
    for (size_t i = 0; i < kFatalCount; ++i)
        sigaction(kFatalSignals[i], &act, &s_previousFatal[i]);

    act.sa_sigaction = onPreviewRequest;
    act.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(requestSignal(), &act, &s_previousRequest);
    sigset_t request;
    sigemptyset(&request);
    sigaddset(&request, requestSignal());
    pthread_sigmask(SIG_UNBLOCK, &request, nullptr);
    s_installed = true;
}

void vxRemoveCrashHandler()
{
    if (!s_installed)
        return;
    // The watchdog stays: it waits for a signal that no handler sends now.
    for (size_t i = 0; i < kFatalCount; ++i)
        sigaction(kFatalSignals[i], &s_previousFatal[i], nullptr);
    sigaction(requestSignal(), &s_previousRequest, nullptr);
    g_main_context_set_poll_func(g_main_context_default(), s_chainedPoll);
    s_logTarget = nullptr;
    s_installed = false;
}

CrashPreview vxPreviewCrashReport(wxDebugReport& report)
{
    CrashPreview answer;
    if (t_onGuiThread)
        answer = guiThreadIdle() ? showPreview(report) : CrashPreview::NotShown;
    else
        answer = askGuiThread(report);
    if (answer == CrashPreview::NotShown)
        wxLogMessage("The report is written without a preview: the GUI thread was not idle.");
    return answer;
}

void vxNoteCrashReportFolder(const wxString& folder)
{
    s_haveReportFolder.store(false);
    const wxCharBuffer name = folder.fn_str();
    if (folder.empty() || !name.data() || std::strlen(name.data()) >= sizeof s_reportFolder)
        return;
    std::strcpy(s_reportFolder, name.data());
    s_haveReportFolder.store(true);
}
