// The background job runner: one worker thread executes queued jobs one after
// another, in queue order; each outcome is delivered on the GUI thread by a
// command event posted through the toolkit's thread-safe pending-event queue.
#pragma once

#include <deque>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "plkutil/CPLKObject.h"
#include "plkutil/MFunctionPointer.h"
#include "plkutil/MProgressNotifier.h"

enum {
    ID_TASK_RESULT = 10000,   // a job has finished: int 0 = success, 1 = failure; client data = job
    ID_TASK_PROGRESS = 10503, // progress of a server job: string, extra long = max, int = pos
};

class TaskThread;

// Progress and cancellation state of a runner. Every field is read and written
// under one recursive mutex shared by all CTask objects.
class CTask : public MProgressNotifier, public plkutil::CPLKObject {
public:
    CTask();

    void setMax(int max) override;
    void setPos(int pos) override;
    void setPulse(bool pulse) override;
    void setMessage(const wxString& message) override;
    virtual void doTask() = 0;
    ~CTask() override;
    virtual void setDone();
    virtual void Cancel();

    int getPos() const;
    int getMax() const;
    bool isDone() const;
    bool isCanceled() const;
    bool isButtonPressed() const;
    bool isPulse() const;
    void getMessage(wxString& out) const;
    void setButtonPressed(bool pressed);

protected:
    static wxMutex& SharedMutex();

    bool m_done;
    bool m_canceled;
    int m_pos;
    int m_max;
    bool m_buttonPressed;
    bool m_pulse;
    wxString m_message;
    TaskThread* m_taskThread;

    friend class TaskThread;
};

// First-in first-out queue of jobs; a null entry is the stop marker.
// Results: 0 on success, 2 when the mutex or condition failed, 3 when
// PostIfEmpty() found the queue not empty.
class CJobQueue {
public:
    CJobQueue();
    int Post(MFunctionPointer* job);
    int PostIfEmpty(MFunctionPointer* job);
    int Receive(MFunctionPointer*& job);
    int Clear();
    // -1 when the mutex cannot be locked.
    long Count() const;

    // `job` waits in the queue, or Receive() handed it out and Finished() has
    // not been called since; true also when the mutex cannot be locked.
    bool Holds(const MFunctionPointer* job) const;
    // Drops the entries of `job` that wait; true when there was one.
    bool Remove(const MFunctionPointer* job);
    // The worker is through with the job Receive() handed out last.
    void Finished();
    // The job Receive() handed out and Finished() has not closed; null when
    // there is none or the mutex cannot be locked.
    const MFunctionPointer* Taken() const;

private:
    mutable wxMutex m_mutex;
    wxCondition m_condition;
    std::deque<MFunctionPointer*> m_jobs;
    // Under the queue's own mutex: a job that the worker moves from the
    // queue to execution is always seen as the one or the other.
    MFunctionPointer* m_taken;
};

class FutureTask : public wxEvtHandler, public CTask {
public:
    FutureTask();
    ~FutureTask() override;

    void Cancel() override;
    void setDone() override;
    void doTask() override;

    // Queues a job (GUI thread). force = false refuses, returning false, while
    // a job runs or waits; a null job is the stop marker.
    bool Call(MFunctionPointer* job, bool force);
    bool isBusy() const;
    bool HasPendingTasks() const;
    void setBusy(bool busy);
    void ClearPendingTasks();

    // `job` is queued or executing: from Call() until its result has been
    // posted (or it was withdrawn). For an owner that must know when the
    // worker is done with one job object, whatever else the runner holds.
    bool IsPending(const MFunctionPointer* job) const;
    // Takes `job` out of the queue if the worker has not started it; true
    // when it did, and then no result will come for it. A job that executes
    // is left alone.
    bool Withdraw(const MFunctionPointer* job);

    // The shut-down protocol (GUI thread): raises the process's stop request
    // (plkutil::StopRequest), keeps the event loop alive while queued jobs
    // run and their results arrive, queues the stop marker behind them and
    // returns once the worker loop has ended. All of it within KStopLimitMs
    // of the first call, whatever a job does: true when the worker ended,
    // false when it is still in a job (logged) and the queue was dropped.
    // `patient`: for a job that must not be cut short (a firmware update),
    // no stop request and no limit; the jobs end by their own bounds.
    bool DrainAndStop(bool patient = false);
    // The job the worker executes now, or null.
    const MFunctionPointer* Executing() const { return m_queue.Taken(); }

    // Exit must end the program within 3 s; this leaves the rest of that
    // time to closing the windows.
    static constexpr long KStopLimitMs = 2000;

    void OnWorkerEvent(wxCommandEvent& event);

private:
    bool m_busy;
    mutable wxMutex m_busyMutex;
    CJobQueue m_queue;
    // When the shut-down must be over (wxGetLocalTimeMillis); 0 before it
    // began.
    wxLongLong m_stopDeadline;

    wxDECLARE_EVENT_TABLE();
};

// The worker thread; Entry() runs the task's loop.
class TaskThread : public wxThread {
public:
    TaskThread(CTask& task, wxThreadKind kind);

protected:
    ExitCode Entry() override;

private:
    CTask& m_task;
};
