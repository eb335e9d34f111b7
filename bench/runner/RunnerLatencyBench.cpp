// The job runner's own cost: from queueing a job on the GUI thread to its
// Success() there, for a job that does nothing, with the worker waiting and
// with a queue already holding jobs. The GUI thread is stood in for by this
// thread, which spins on the runner's pending events: the figure is the
// runner's part (queue, worker wake-up, result event), without the event
// loop's own wake-up from its poll.
#include <benchmark/benchmark.h>

#include <chrono>

#include <wx/app.h>
#include <wx/init.h>

#include "app/FutureTask.h"

namespace {

class EmptyJob : public MFunctionPointer {
public:
    bool Exec() override { return true; }
    void Success() override { ++done; }
    void Fail() override { ++done; }
    int done = 0;
};

struct Runner {
    Runner() : thread(new TaskThread(task, wxTHREAD_JOINABLE))
    {
        thread->Create();
        thread->Run();
    }
    ~Runner()
    {
        task.Cancel();
        thread->Wait();
        delete thread;
    }
    // Dispatches results until `job` has completed `count` runs in all.
    void WaitFor(EmptyJob& job, int count)
    {
        while (job.done < count)
            wxAppConsole::GetInstance()->ProcessPendingEvents();
    }
    FutureTask task;
    TaskThread* thread;
};

// One job at a time: queue, run on the worker, result back.
void BM_RunnerRoundTrip(benchmark::State& state)
{
    Runner runner;
    EmptyJob job;
    int expected = 0;
    for (auto _ : state) {
        runner.task.Call(&job, true);
        runner.WaitFor(job, ++expected);
    }
    state.counters["jobs"] = expected;
}
BENCHMARK(BM_RunnerRoundTrip)->UseRealTime();

// A burst of jobs queued at once, as a window's several requests may be:
// the time per job when the worker does not wait between them.
void BM_RunnerBurst(benchmark::State& state)
{
    Runner runner;
    const int burst = static_cast<int>(state.range(0));
    std::vector<EmptyJob> jobs(burst);
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (EmptyJob& job : jobs)
            runner.task.Call(&job, true);
        runner.WaitFor(jobs.back(), round);
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_RunnerBurst)->Arg(16)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
