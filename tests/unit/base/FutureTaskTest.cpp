/*
 * Runs the background task runner with a real worker thread: jobs are queued from the GUI thread,
 * executed one after another on the worker, and their results come back as events on the GUI
 * thread. Test jobs write what happened into a locked journal, and a gate can hold a job inside
 * Exec while the test examines a busy runner. Results arrive only while the GUI thread handles
 * events, as it does during WaitFor or DrainAndStop. The runner gets plain pointers to jobs on the
 * test's stack, so a test waits for the results or for the worker's end before leaving.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/log.h>
#include <wx/thread.h>

#include "app/FutureTask.h"
#include "plkutil/StopRequest.h"
#include "tests/support/WxTestUtil.h"

using vxtest::WaitFor;

namespace {

// Collects every record the toolkit hands to the active target.
class CapturingLog : public wxLog {
public:
    // Needs no lock: the toolkit buffers records logged on other threads and hands them to the
    // target from the main thread.
    std::vector<std::string> errors;
    std::vector<std::string> messages;

protected:
    // Overriding at this level receives the bare message, before a time stamp or level prefix is
    // added, so tests can compare exact text. Other levels are dropped.
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level == wxLOG_Error)
            errors.push_back(msg.ToStdString());
        else if (level == wxLOG_Message)
            messages.push_back(msg.ToStdString());
    }
};

// A gate a job can be held at until the test opens it.
class Gate {
public:
    // The gate stays open, so a job that reaches it later passes straight through.
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Announced before the wait, so that Entered() tells the test the job is inside Exec and
        // held there. It stays true after the gate opens.
        m_entered = true;
        m_cv.notify_all();
        // The condition covers both a spurious wake-up and a gate opened before the job arrived.
        m_cv.wait(lock, [&] { return m_open; });
    }
    bool Entered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_entered = false;
};

// Shared journal of what happened, in order, and on which thread.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<int> running{0};
    // Highest number of Exec calls seen at the same time; it stays 1 if jobs never overlap.
    std::atomic<int> maxRunning{0};
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    // Returns a copy, so a caller can walk through it while the worker goes on adding events.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

class TestJob : public MFunctionPointer {
public:
    enum Behaviour { Succeed, FailResult, ThrowInExec, ThrowOtherInExec, ThrowInSuccess };
    TestJob(Journal& journal, std::string name, Behaviour behaviour = Succeed, Gate* gate = nullptr)
        : m_journal(journal), m_name(std::move(name)), m_behaviour(behaviour), m_gate(gate)
    {
    }

    bool Exec() override
    {
        const int now = ++m_journal.running;
        int seen = m_journal.maxRunning.load();
        // Raises the maximum to `now` unless it is already that high. A failed exchange reloads
        // `seen`, so the loop compares again with the current value: with now = 2 and seen = 1 it
        // stores 2, and with seen = 2 it stops.
        while (now > seen && !m_journal.maxRunning.compare_exchange_weak(seen, now)) {
        }
        m_execOnMain = wxThread::IsMain();
        m_journal.Add("exec " + m_name);
        if (m_gate)
            m_gate->Pass();
        // Comes after the gate, so a held job counts as running, and before the throws, so a
        // throwing job does not stay counted.
        --m_journal.running;
        if (m_behaviour == ThrowInExec)
            throw std::runtime_error("boom");
        if (m_behaviour == ThrowOtherInExec)
            throw 7;
        return m_behaviour != FailResult;
    }
    void ThreadSuccess() override { m_threadHookOnMain = wxThread::IsMain(); }
    void ThreadFail() override { m_threadHookOnMain = wxThread::IsMain(); }
    void Success() override
    {
        // Set before the event is added, so a test that has seen the event can rely on the flag.
        m_callbackOnMain = wxThread::IsMain();
        m_journal.Add("success " + m_name);
        if (m_behaviour == ThrowInSuccess)
            throw 42;
    }
    void Fail() override
    {
        m_callbackOnMain = wxThread::IsMain();
        m_journal.Add("fail " + m_name);
    }

    // Each flag starts at the opposite of what the tests expect, so a method that was never called
    // fails the check as well.
    bool m_execOnMain = true;
    bool m_threadHookOnMain = true;
    bool m_callbackOnMain = false;

private:
    Journal& m_journal;
    std::string m_name;
    Behaviour m_behaviour;
    Gate* m_gate;
};

class FutureTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The capturing target is in place before the worker starts, so that no record of the
        // worker goes elsewhere.
        m_log = new CapturingLog;
        m_previousLog = wxLog::SetActiveTarget(m_log);
        // Joinable here, so that each test can wait for its worker to end
        // before the runner goes away; the program's own worker is detached.
        m_thread = new TaskThread(m_task, wxTHREAD_JOINABLE);
        ASSERT_EQ(wxTHREAD_NO_ERROR, m_thread->Create());
        ASSERT_EQ(wxTHREAD_NO_ERROR, m_thread->Run());
    }
    void TearDown() override
    {
        // The order matters. Cancel lets the worker leave its loop and Join waits for that before
        // the thread object is deleted. Buffered records are then flushed while the capturing
        // target still exists, and the previous target is put back before this one is deleted.
        m_task.Cancel();
        Join();
        delete m_thread;
        wxLog::FlushActive();
        wxLog::SetActiveTarget(m_previousLog);
        delete m_log;
    }

    // A joinable thread may be waited for only once. Some tests join by themselves and TearDown
    // joins again, so the flag turns the second call into a no-op.
    void Join()
    {
        if (!m_joined) {
            m_thread->Wait();
            m_joined = true;
        }
    }

    size_t Count(const std::string& event)
    {
        const auto events = m_journal.Events();
        return std::count(events.begin(), events.end(), event);
    }

    FutureTask m_task;
    TaskThread* m_thread = nullptr;
    bool m_joined = false;
    Journal m_journal;
    CapturingLog* m_log = nullptr;
    wxLog* m_previousLog = nullptr;
};

} // namespace

TEST_F(FutureTaskTest, JobsRunInQueueOrderOneAtATimeWithCallbacksOnTheGuiThread)
{
    TestJob a(m_journal, "a"), b(m_journal, "b", TestJob::FailResult), c(m_journal, "c");
    ASSERT_TRUE(m_task.Call(&a, true));
    ASSERT_TRUE(m_task.Call(&b, true));
    ASSERT_TRUE(m_task.Call(&c, true));
    // Results are delivered in queue order, so those of a and b are in once c has succeeded.
    ASSERT_TRUE(WaitFor([&] { return Count("success c") == 1; }));

    const auto events = m_journal.Events();
    std::vector<std::string> execs;
    // Only the "exec" entries have a fixed order among themselves. The worker may start b before
    // the GUI thread has handled a's result, so callbacks can fall anywhere in between.
    for (const auto& e : events)
        if (e.rfind("exec ", 0) == 0)
            execs.push_back(e);
    EXPECT_EQ((std::vector<std::string>{"exec a", "exec b", "exec c"}), execs);
    EXPECT_EQ(1u, Count("success a"));
    EXPECT_EQ(1u, Count("fail b"));
    EXPECT_EQ(0u, Count("success b"));
    EXPECT_EQ(1, m_journal.maxRunning.load());
    for (TestJob* job : {&a, &b, &c}) {
        EXPECT_FALSE(job->m_execOnMain);
        EXPECT_FALSE(job->m_threadHookOnMain);
        EXPECT_TRUE(job->m_callbackOnMain);
    }
}

TEST_F(FutureTaskTest, UnforcedCallIsRefusedWhileBusyOrQueued)
{
    Gate gate;
    TestJob slow(m_journal, "slow", TestJob::Succeed, &gate);
    TestJob periodic(m_journal, "periodic"), queued(m_journal, "queued");

    ASSERT_TRUE(m_task.Call(&slow, false)); // idle: accepted
    // Without this wait the job might still be in the queue, and the next refusal would not show
    // that a running job alone is enough to cause it.
    ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
    EXPECT_TRUE(m_task.isBusy());
    EXPECT_FALSE(m_task.Call(&periodic, false)); // a job runs

    ASSERT_TRUE(m_task.Call(&queued, true));
    EXPECT_TRUE(m_task.HasPendingTasks());
    EXPECT_FALSE(m_task.Call(&periodic, false)); // a job waits

    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return Count("success queued") == 1 && !m_task.isBusy(); }));
    // The refused calls must leave nothing behind that runs later.
    EXPECT_EQ(0u, Count("exec periodic"));
    EXPECT_FALSE(m_task.HasPendingTasks());
    EXPECT_TRUE(m_task.Call(&periodic, false)); // idle again
    ASSERT_TRUE(WaitFor([&] { return Count("success periodic") == 1; }));
}

TEST_F(FutureTaskTest, OnlyRunningJobIsNotPending)
{
    Gate gate;
    TestJob slow(m_journal, "slow", TestJob::Succeed, &gate);
    ASSERT_TRUE(m_task.Call(&slow, true));
    // Once the job is inside Exec it has left the queue. Until then it would rightly count as
    // pending.
    ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
    EXPECT_FALSE(m_task.HasPendingTasks());
    EXPECT_TRUE(m_task.isBusy());
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return Count("success slow") == 1; }));
}

TEST_F(FutureTaskTest, ExceptionInExecEndsTheJobAsFailedAndTheNextJobRuns)
{
    struct Case {
        TestJob::Behaviour behaviour;
        const char* logged;
    };
    const Case cases[] = {
        {TestJob::ThrowInExec, "Call caused an uncaught exception in task: boom"},
        {TestJob::ThrowOtherInExec, "Call caused an uncaught exception in task!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        m_log->errors.clear();
        TestJob bad(m_journal, "bad", c.behaviour), next(m_journal, "next");
        // The journal is shared by all rows, so counts are compared with their value before the
        // row: in the second row "fail bad" goes from 1 to 2.
        const size_t failsBefore = Count("fail bad");
        const size_t nextBefore = Count("success next");
        ASSERT_TRUE(m_task.Call(&bad, true));
        ASSERT_TRUE(m_task.Call(&next, true));
        ASSERT_TRUE(WaitFor([&] { return Count("success next") == nextBefore + 1; }));
        // The owner hears of the failure, on the GUI thread, before the
        // next job's result.
        EXPECT_EQ(failsBefore + 1, Count("fail bad"));
        EXPECT_TRUE(bad.m_callbackOnMain);
        EXPECT_FALSE(bad.m_threadHookOnMain);
        EXPECT_EQ(0u, Count("success bad"));
        // Comparing the whole list shows that exactly one error is logged for each exception.
        EXPECT_EQ((std::vector<std::string>{c.logged}), m_log->errors);
        EXPECT_FALSE(m_task.IsPending(&bad));
        EXPECT_FALSE(m_task.isBusy());
    }
}

TEST_F(FutureTaskTest, ExceptionInSuccessIsLoggedAndEventsGoOn)
{
    TestJob bad(m_journal, "bad", TestJob::ThrowInSuccess), next(m_journal, "next");
    ASSERT_TRUE(m_task.Call(&bad, true));
    ASSERT_TRUE(m_task.Call(&next, true));
    // The exception leaves a callback on the GUI thread. The next result still arriving shows that
    // it was caught there and did not stop event handling.
    ASSERT_TRUE(WaitFor([&] { return Count("success next") == 1; }));
    EXPECT_EQ((std::vector<std::string>{"Result call caused an uncaught exception in task!"}), m_log->errors);
}

TEST_F(FutureTaskTest, StopMarkerRunsEarlierJobsAndNeverLaterOnes)
{
    Gate gate;
    TestJob first(m_journal, "first", TestJob::Succeed, &gate), second(m_journal, "second");
    TestJob late(m_journal, "late");
    ASSERT_TRUE(m_task.Call(&first, true));
    ASSERT_TRUE(m_task.Call(&second, true));
    // A null job is the stop marker: the worker ends when it takes it from the queue.
    ASSERT_TRUE(m_task.Call(nullptr, true));
    // The gate keeps the worker at the first job, so that `late` is certainly queued behind the
    // marker before the marker is reached.
    ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
    m_task.Call(&late, true); // behind the marker
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return m_task.isDone(); }));
    // The worker can be done while its last result still waits as an event, so the GUI thread has
    // to go on handling events.
    ASSERT_TRUE(WaitFor([&] { return Count("success second") == 1; }));
    Join();

    EXPECT_EQ(1u, Count("exec first"));
    EXPECT_EQ(1u, Count("exec second"));
    EXPECT_EQ(0u, Count("exec late"));
    m_task.Call(&late, true); // queues to no effect
    EXPECT_EQ(0u, Count("exec late"));
}

TEST_F(FutureTaskTest, CancelEndsAfterTheRunningJobAndDropsTheQueue)
{
    Gate gate;
    TestJob running(m_journal, "running", TestJob::Succeed, &gate), dropped(m_journal, "dropped");
    ASSERT_TRUE(m_task.Call(&running, true));
    ASSERT_TRUE(m_task.Call(&dropped, true));
    ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
    // Cancel does not interrupt the job at the gate; it only stops the worker from taking the next
    // one. That job is still queued here because the gate is closed.
    m_task.Cancel();
    EXPECT_TRUE(m_task.isCanceled());
    gate.Open();
    Join();
    EXPECT_TRUE(m_task.isDone());
    EXPECT_EQ(0u, Count("exec dropped"));
}

TEST_F(FutureTaskTest, DrainAndStopDeliversEveryQueuedResultFirst)
{
    TestJob a(m_journal, "a"), b(m_journal, "b", TestJob::FailResult), c(m_journal, "c");
    ASSERT_TRUE(m_task.Call(&a, true));
    ASSERT_TRUE(m_task.Call(&b, true));
    ASSERT_TRUE(m_task.Call(&c, true));
    // No WaitFor is needed: the call itself handles the result events on this thread until the
    // worker has finished.
    m_task.DrainAndStop();
    EXPECT_TRUE(m_task.isDone());
    EXPECT_EQ((std::vector<std::string>{"exec a", "success a", "exec b", "fail b", "exec c", "success c"}),
              [&] {
                  // The worker may run ahead of the GUI thread: compare per job.
                  auto events = m_journal.Events();
                  std::vector<std::string> ordered;
                  // Groups the entries by their last character, the job name, and keeps their
                  // order within a job. "exec a", "exec b", "success a" becomes "exec a", "success
                  // a", "exec b".
                  for (const char* name : {"a", "b", "c"})
                      for (const auto& e : events)
                          if (e.size() > 2 && e.substr(e.size() - 1) == name)
                              ordered.push_back(e);
                  return ordered;
              }());
}

// A job in a call that no stop request reaches (a device read): it returns
// when the test lets it, or by itself after half a minute.
class StuckJob : public MFunctionPointer {
public:
    // The shut-down message names the job by this text.
    const char* getClassName() const override { return "StuckJob"; }
    bool Exec() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_cv.notify_all();
        m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
        return true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    bool Entered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_entered = false;
    bool m_released = false;
};

// A job that pauses the way the relay does, on the stop request.
class PausingJob : public MFunctionPointer {
public:
    bool Exec() override
    {
        // True means the full 60 seconds went by, false that a stop request ended the pause.
        m_paused = plkutil::StopRequest::Wait(60000);
        return true;
    }
    void Success() override { m_delivered = true; }
    // Atomic because the worker writes it. It starts true, so a job that never ran fails the test.
    // m_delivered needs no such care, as Success runs on the GUI thread.
    std::atomic<bool> m_paused{true};
    bool m_delivered = false;
};

TEST_F(FutureTaskTest, DrainAndStopEndsAPauseOnTheStopRequest)
{
    PausingJob job;
    ASSERT_TRUE(m_task.Call(&job, true));
    // The test does not wait for the job to start, so the request may come before or during the
    // pause and must end it in both cases.
    EXPECT_TRUE(m_task.DrainAndStop());
    EXPECT_TRUE(m_task.isDone());
    EXPECT_FALSE(job.m_paused) << "the pause ran its course";
    EXPECT_TRUE(job.m_delivered);
    // The request is shared by the whole process; left raised, it would cut short pauses in later
    // tests.
    plkutil::StopRequest::Reset();
}

TEST_F(FutureTaskTest, DrainAndStopGivesUpOnAStuckJobAndDropsTheQueue)
{
    StuckJob stuck;
    TestJob behind(m_journal, "behind");
    ASSERT_TRUE(m_task.Call(&stuck, true));
    // Makes sure the stuck job is the one executing and the next one stays in the queue.
    ASSERT_TRUE(WaitFor([&] { return stuck.Entered(); }));
    ASSERT_TRUE(m_task.Call(&behind, true));

    // False reports that the worker did not end within the time limit, which the logged message
    // gives as 2000 ms.
    EXPECT_FALSE(m_task.DrainAndStop()) << "waited for the stuck job";
    EXPECT_FALSE(m_task.isDone());
    EXPECT_EQ(&stuck, m_task.Executing());
    EXPECT_TRUE(plkutil::StopRequest::IsRaised());
    const auto& said = m_log->messages;
    EXPECT_NE(said.end(), std::find(said.begin(), said.end(), "Shut-down: the worker is still in StuckJob after 2000 ms"))
        << ::testing::PrintToString(said);

    // The worker is still using the job, so it has to be released and the worker joined before the
    // job goes out of scope.
    stuck.Release();
    Join();
    EXPECT_TRUE(m_task.isDone());
    EXPECT_EQ(0u, Count("exec behind")) << "the queue was run after all";
    plkutil::StopRequest::Reset();
}

TEST(JobQueue, ResultCodes)
{
    CJobQueue queue;
    struct Nop : MFunctionPointer {
        bool Exec() override { return true; }
    } job;
    // 0 means accepted. PostIfEmpty answers 3 when something is already queued, while Post appends
    // regardless, even a null job.
    EXPECT_EQ(0, queue.PostIfEmpty(&job));
    EXPECT_EQ(3, queue.PostIfEmpty(&job));
    EXPECT_EQ(0, queue.Post(nullptr));
    EXPECT_EQ(2, queue.Count());
    MFunctionPointer* out = nullptr;
    EXPECT_EQ(0, queue.Receive(out));
    EXPECT_EQ(&job, out);
    // A null entry comes out in its turn with code 0 like any other, so a receiver recognises it
    // by the pointer and not by the result code.
    EXPECT_EQ(0, queue.Receive(out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, queue.Post(&job));
    EXPECT_EQ(0, queue.Clear());
    EXPECT_EQ(0, queue.Count());
}

namespace {
// A runner that notes, as each result leaves the worker, whether it still
// called itself busy then.
class BusyAtResultTask : public FutureTask {
public:
    // Runs on the thread that posts the event, so isBusy() is sampled at the very moment the
    // result leaves the worker. The base call must follow, or the result would never be delivered.
    void QueueEvent(wxEvent* event) override
    {
        if (event->GetId() == ID_TASK_RESULT)
            busyAtResult.push_back(isBusy());
        FutureTask::QueueEvent(event);
    }
    std::vector<bool> busyAtResult;
};
} // namespace

// A job's completion handler may queue the next job with the unforced form,
// which a busy runner refuses; so the runner is idle by the time the result
// is posted, for success and failure alike.
TEST(FutureTaskBusy, RunnerIsIdleWhenTheResultIsPosted)
{
    BusyAtResultTask task;
    TaskThread* thread = new TaskThread(task, wxTHREAD_JOINABLE);
    ASSERT_EQ(wxTHREAD_NO_ERROR, thread->Create());
    ASSERT_EQ(wxTHREAD_NO_ERROR, thread->Run());
    Journal journal;
    TestJob ok(journal, "ok"), failing(journal, "failing", TestJob::FailResult);
    ASSERT_TRUE(task.Call(&ok, true));
    ASSERT_TRUE(task.Call(&failing, true));
    ASSERT_TRUE(WaitFor([&] {
        const auto events = journal.Events();
        return std::count(events.begin(), events.end(), "fail failing") == 1;
    }));
    // The worker writes busyAtResult without a lock; waiting for its end makes it fine to read the
    // vector below.
    task.Cancel();
    thread->Wait();
    delete thread;
    // One entry for the successful job and one for the failing one.
    EXPECT_EQ((std::vector<bool>{false, false}), task.busyAtResult);
}
