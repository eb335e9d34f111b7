/*
 * Runs queued jobs one at a time on a worker thread and delivers their outcomes through the event
 * loop. Call queues a job, doTask takes it out, executes it and posts an event carrying its
 * pointer, and OnWorkerEvent turns that event into Success or Fail. A null job passes through the
 * same queue as the stop marker, so jobs ahead of it still run. The progress and end flags share
 * one mutex among all tasks, while the queue and the busy flag have their own. The runner does not
 * delete jobs, so a job object must outlive the delivery of its result.
 */
#include "app/FutureTask.h"

#include <algorithm>
#include <exception>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "plkutil/StopRequest.h"

// ---------------------------------------------------------------- CTask

wxMutex& CTask::SharedMutex()
{
    // Recursive, so that a thread already holding the lock can still call the accessors below,
    // which take it again.
    static wxMutex mutex(wxMUTEX_RECURSIVE);
    return mutex;
}

CTask::CTask()
    : m_done(false), m_canceled(false), m_pos(0), m_max(100), m_buttonPressed(false), m_pulse(false),
      m_taskThread(nullptr)
{
    SharedMutex(); // created before any worker exists
}

CTask::~CTask() = default;

// The lock lasts to the end of the function body, so a getter's return value is copied while the
// mutex is still held.
#define TASK_LOCKED wxMutexLocker taskLock(SharedMutex())

void CTask::setMax(int max) { TASK_LOCKED; m_max = max; }
void CTask::setPos(int pos) { TASK_LOCKED; m_pos = pos; }
void CTask::setPulse(bool pulse) { TASK_LOCKED; m_pulse = pulse; }
// Clone copies the characters, so the caller's string and the stored one share no buffer between
// threads.
void CTask::setMessage(const wxString& message) { TASK_LOCKED; m_message = message.Clone(); }
void CTask::setDone() { TASK_LOCKED; m_done = true; }
void CTask::Cancel() { TASK_LOCKED; m_canceled = true; }
int CTask::getPos() const { TASK_LOCKED; return m_pos; }
int CTask::getMax() const { TASK_LOCKED; return m_max; }
bool CTask::isDone() const { TASK_LOCKED; return m_done; }
bool CTask::isCanceled() const { TASK_LOCKED; return m_canceled; }
bool CTask::isButtonPressed() const { TASK_LOCKED; return m_buttonPressed; }
bool CTask::isPulse() const { TASK_LOCKED; return m_pulse; }
void CTask::getMessage(wxString& out) const { TASK_LOCKED; out = m_message.Clone(); }
void CTask::setButtonPressed(bool pressed) { TASK_LOCKED; m_buttonPressed = pressed; }

#undef TASK_LOCKED

// ---------------------------------------------------------------- CJobQueue

CJobQueue::CJobQueue() : m_condition(m_mutex), m_taken(nullptr) {}

int CJobQueue::Post(MFunctionPointer* job)
{
    wxMutexLocker lock(m_mutex);
    if (!lock.IsOk())
        return 2;
    m_jobs.push_back(job);
    m_condition.Signal();
    return 0;
}

int CJobQueue::PostIfEmpty(MFunctionPointer* job)
{
    wxMutexLocker lock(m_mutex);
    if (!lock.IsOk())
        return 2;
    // Test and insertion happen under one lock, so two callers cannot both find the queue empty. A
    // job being executed has already left m_jobs and does not count here; Call asks isBusy about
    // that one.
    if (!m_jobs.empty())
        return 3;
    m_jobs.push_back(job);
    m_condition.Signal();
    return 0;
}

int CJobQueue::Receive(MFunctionPointer*& job)
{
    wxMutexLocker lock(m_mutex);
    if (!lock.IsOk() || !m_condition.IsOk())
        return 2;
    // Wait releases the mutex while it sleeps, which lets Post in. The test is repeated after
    // waking because a wake-up does not prove that an entry is there: Clear may have emptied the
    // queue in between.
    while (m_jobs.empty()) {
        if (m_condition.Wait() != wxCOND_NO_ERROR)
            return 2;
    }
    job = m_jobs.front();
    m_jobs.pop_front();
    m_taken = job;
    return 0;
}

int CJobQueue::Clear()
{
    wxMutexLocker lock(m_mutex);
    if (!lock.IsOk() || !m_condition.IsOk())
        return 2;
    // The dropped jobs are neither deleted nor given a result event. The job in m_taken is not
    // affected.
    m_jobs.clear();
    return 0;
}

long CJobQueue::Count() const
{
    wxMutexLocker lock(m_mutex);
    if (!lock.IsOk())
        return -1;
    return static_cast<long>(m_jobs.size());
}

bool CJobQueue::Holds(const MFunctionPointer* job) const
{
    wxMutexLocker lock(m_mutex);
    if (!lock.IsOk())
        return true;
    return m_taken == job || std::find(m_jobs.begin(), m_jobs.end(), job) != m_jobs.end();
}

bool CJobQueue::Remove(const MFunctionPointer* job)
{
    wxMutexLocker lock(m_mutex);
    if (!lock.IsOk())
        return false;
    // Removes repeated entries too and keeps the order of the rest: with A, B, A queued, removing
    // A leaves B and returns true. If A is only executing, nothing matches and the result is
    // false.
    const auto end = std::remove(m_jobs.begin(), m_jobs.end(), job);
    const bool found = end != m_jobs.end();
    m_jobs.erase(end, m_jobs.end());
    return found;
}

void CJobQueue::Finished()
{
    wxMutexLocker lock(m_mutex);
    m_taken = nullptr;
}

const MFunctionPointer* CJobQueue::Taken() const
{
    wxMutexLocker lock(m_mutex);
    return lock.IsOk() ? m_taken : nullptr;
}

// ---------------------------------------------------------------- FutureTask

wxBEGIN_EVENT_TABLE(FutureTask, wxEvtHandler)
    EVT_BUTTON(ID_TASK_RESULT, FutureTask::OnWorkerEvent)
wxEND_EVENT_TABLE()

FutureTask::FutureTask() : m_busy(false), m_stopDeadline(0)
{
    // A new runner starts with no stop request from an earlier one in the
    // same process.
    plkutil::StopRequest::Reset();
}

FutureTask::~FutureTask() = default;

void FutureTask::Cancel()
{
    CTask::Cancel();
    m_queue.Clear();
    // The null entry wakes a worker sleeping in Receive, which would not notice the canceled flag
    // by itself. It goes in after Clear, which would otherwise remove it. A job already executing
    // runs to its end.
    m_queue.Post(nullptr);
}

void FutureTask::setDone()
{
    CTask::setDone();
}

bool FutureTask::Call(MFunctionPointer* job, bool force)
{
    // A forced call skips both tests, so a job or the stop marker can be lined up behind a running
    // job.
    if (force)
        return m_queue.Post(job) == 0;
    if (isBusy())
        return false;
    return m_queue.PostIfEmpty(job) == 0;
}

bool FutureTask::isBusy() const
{
    wxMutexLocker lock(m_busyMutex);
    return m_busy;
}

void FutureTask::setBusy(bool busy)
{
    wxMutexLocker lock(m_busyMutex);
    m_busy = busy;
}

bool FutureTask::HasPendingTasks() const
{
    // An unusable queue counts as pending, so that nobody waits on it forever
    // believing the worker idle.
    return m_queue.Count() != 0;
}

void FutureTask::ClearPendingTasks()
{
    m_queue.Clear();
}

bool FutureTask::IsPending(const MFunctionPointer* job) const
{
    return job != nullptr && m_queue.Holds(job);
}

bool FutureTask::Withdraw(const MFunctionPointer* job)
{
    return job != nullptr && m_queue.Remove(job);
}

void FutureTask::doTask()
{
    for (;;) {
        if (isDone() || isCanceled())
            break;
        MFunctionPointer* job = nullptr;
        if (m_queue.Receive(job) != 0)
            continue;
        if (job == nullptr) {
            // Whatever was queued behind the stop marker is dropped without being run; the test at
            // the top of the loop then ends it.
            m_queue.Clear();
            setDone();
            continue;
        }
        setBusy(true);
        // A job that throws has failed: its owner still gets the result it
        // waits for (an owner that queues a job once at a time would
        // otherwise never queue it again), and the runner goes on.
        bool ok = false;
        try {
            ok = job->Exec();
        } catch (const std::exception& e) {
            wxLogError("Call caused an uncaught exception in task: %s", wxString::FromUTF8(e.what()));
        } catch (...) {
            wxLogError("Call caused an uncaught exception in task!");
        }
        try {
            // These two still run on the worker, before the result event is posted. An exception
            // from them is logged but does not change the outcome in ok.
            if (ok)
                job->ThreadSuccess();
            else
                job->ThreadFail();
        } catch (...) {
            wxLogError("Call caused an uncaught exception in task!");
        }
        wxCommandEvent result(wxEVT_BUTTON, ID_TASK_RESULT);
        result.SetInt(ok ? 0 : 1);
        result.SetClientData(job);
        // Idle before the result goes out: its Success()/Fail() may start
        // the next job at once (the weekly update check follows a device
        // read so), and must not find the runner busy with the job that has
        // just ended.
        setBusy(false);
        QueueEvent(result.Clone());
        // Comes after the event is queued, so that IsPending does not report the job as finished
        // before its result is on the way.
        m_queue.Finished();
        setBusy(false);
    }
    setDone();
}

void FutureTask::OnWorkerEvent(wxCommandEvent& event)
{
    MFunctionPointer* job = static_cast<MFunctionPointer*>(event.GetClientData());
    if (job == nullptr)
        return;
    try {
        if (event.GetInt() == 1)
            job->Fail();
        else
            job->Success();
    } catch (...) {
        wxLogError("Result call caused an uncaught exception in task!");
    }
}

namespace {
// Not wxTheApp: that is a wxApp in GUI builds, and the runner also serves
// console programs and tests.
void yieldToEventLoop()
{
    // With true, a call made while the application is already yielding returns quietly instead of
    // raising an assertion.
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->Yield(true);
}
} // namespace

bool FutureTask::DrainAndStop(bool patient)
{
    if (!patient) {
        plkutil::StopRequest::Raise();
        // Set only once, so repeated calls share one limit: a first call at 10000 ms sets 12000,
        // and a second at 11500 has 500 ms left. A patient call sets no deadline but keeps one
        // that an earlier call set.
        if (m_stopDeadline == 0)
            m_stopDeadline = wxGetLocalTimeMillis() + KStopLimitMs;
    }
    const auto inTime = [this] { return m_stopDeadline == 0 || wxGetLocalTimeMillis() < m_stopDeadline; };
    // Only waiting jobs count here; the one being executed is awaited by the second loop, after
    // the stop marker is queued.
    while (HasPendingTasks() && inTime()) {
        yieldToEventLoop();
        wxMilliSleep(10);
    }
    if (HasPendingTasks()) {
        wxLogMessage("Shut-down: %ld queued jobs dropped", m_queue.Count());
        ClearPendingTasks();
    }
    // Forced, because an ordinary call is refused while a job is still running.
    Call(nullptr, true);
    while (!isDone() && inTime()) {
        wxMilliSleep(10);
        yieldToEventLoop();
    }
    // Results posted just before the worker ended are delivered now.
    yieldToEventLoop();
    if (isDone())
        return true;
    const MFunctionPointer* job = Executing();
    wxLogMessage("Shut-down: the worker is still in %s after %ld ms", job ? job->getClassName() : "no job",
                 KStopLimitMs);
    return false;
}

// ---------------------------------------------------------------- TaskThread

TaskThread::TaskThread(CTask& task, wxThreadKind kind) : wxThread(kind), m_task(task)
{
    // Takes the mutex that guards the other CTask fields, since the task may already be in use by
    // another thread.
    wxMutexLocker lock(CTask::SharedMutex());
    task.m_taskThread = this;
}

wxThread::ExitCode TaskThread::Entry()
{
    // Names it in debuggers, ps and /proc.
    SetName("vx-worker");
    m_task.doTask();
    return 0;
}
