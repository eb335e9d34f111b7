// Framing costs of the device link: building and writing command and channel
// frames, and parsing answers and channel frames from an in-memory stream.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "norvcode/REV3Interface.h"
#include "plkutil/MPort.h"
#include "tests/support/OperationCases.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Serves one byte image over and over with all-or-nothing reads; writes are
// counted and dropped.
class ReplayPort : public plkutil::MPort {
public:
    // The empty default serves the benchmarks that only write; a read from it returns 0.
    explicit ReplayPort(Bytes image = {}) : m_image(std::move(image)) {}
    const char* getPortDescription() const override { return "Replay Port"; }
    void setTimeouts(int, int) override {}
    void OpenL() override {}
    void Close() override {}
    int ReadL(char* destination, unsigned length) override
    {
        // The position wraps only when the image has been read to its exact end. A request that
        // reaches past the end returns 0 and moves nothing, so a reader has to take whole frames
        // for the replay to go on.
        if (m_pos == m_image.size())
            m_pos = 0;
        if (m_image.size() - m_pos < length)
            return 0;
        std::memcpy(destination, m_image.data() + m_pos, length);
        m_pos += length;
        return static_cast<int>(length);
    }
    using MPort::WriteL;
    int WriteL(const char* data, int length) const override
    {
        benchmark::DoNotOptimize(data);
        m_written += length;
        return length;
    }

    // Mutable because WriteL is const in the port's interface.
    mutable size_t m_written = 0;

private:
    Bytes m_image;
    size_t m_pos = 0;
};

// Takes the place of the default log target, so that log lines cost their formatting but no
// output.
class DiscardLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

using vxtest::Frame;
using vxtest::Frame16;

// The body is 0xE2 followed by dataLength filler bytes, so an argument of 29 makes a body of 30
// bytes before Frame wraps it.
Bytes Answer(size_t dataLength)
{
    Bytes body(1 + dataLength, 0x5A);
    body[0] = 0xE2;
    return Frame(0x4D, body);
}

void BM_SendCommand(benchmark::State& state)
{
    ReplayPort port;
    norvcode::REV3Interface dev;
    dev.setPort(&port);
    const Bytes params(static_cast<size_t>(state.range(0)), 0x11);
    const norvcode::Command command(0xE0, params.data(), params.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(dev.sendCommand(command));
    // Counts what reached the port, so the rate covers the framing as well as the parameters.
    state.SetBytesProcessed(static_cast<int64_t>(port.m_written));
}
BENCHMARK(BM_SendCommand)->Arg(0)->Arg(77)->Arg(141);

void BM_WriteChannel(benchmark::State& state)
{
    ReplayPort port;
    norvcode::REV3Interface dev;
    dev.setPort(&port);
    const uint8_t channel = static_cast<uint8_t>(state.range(0));
    // The size is narrowed to unsigned short in the call below; the largest argument, 16384, fits.
    const Bytes data(static_cast<size_t>(state.range(1)), 0x22);
    for (auto _ : state)
        dev.writeChannel(channel, data.data(), static_cast<unsigned short>(data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(port.m_written));
}
BENCHMARK(BM_WriteChannel)->Args({4, 251})->Args({10, 1024})->Args({10, 16384});

void BM_ReadResponse(benchmark::State& state)
{
    const Bytes frame = Answer(static_cast<size_t>(state.range(0)));
    ReplayPort port(frame);
    norvcode::REV3Interface dev;
    dev.setPort(&port);
    // The cases {29, 0} and {29, 1} differ in this switch alone, so their difference is the cost
    // of tracing.
    dev.setTrace(state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(dev.readResponse(0x4D));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ReadResponse)->Args({0, 0})->Args({29, 0})->Args({65, 0})->Args({251, 0})->Args({29, 1});

// Two stray bytes ahead of every answer: the drain path and its log line.
void BM_ReadResponseAfterStrayBytes(benchmark::State& state)
{
    Bytes stream{0x00, 0x11};
    const Bytes frame = Answer(29);
    // The stray bytes are part of the image, so they come back ahead of the frame each time the
    // port wraps.
    stream.insert(stream.end(), frame.begin(), frame.end());
    ReplayPort port(stream);
    norvcode::REV3Interface dev;
    dev.setPort(&port);
    for (auto _ : state)
        benchmark::DoNotOptimize(dev.readResponse(0x4D));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ReadResponseAfterStrayBytes);

void BM_ReadChannelResponse(benchmark::State& state)
{
    const uint8_t channel = static_cast<uint8_t>(state.range(0));
    const Bytes body(static_cast<size_t>(state.range(1)), 0x33);
    // Channel 10 has a frame form of its own. The image must have the form that
    // readChannelResponse expects for the channel, or the loop would time a failed parse.
    const Bytes frame = channel == 10 ? Frame16(body) : Frame(channel, body);
    ReplayPort port(frame);
    norvcode::REV3Interface dev;
    dev.setPort(&port);
    for (auto _ : state)
        benchmark::DoNotOptimize(dev.readChannelResponse(channel));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ReadChannelResponse)->Args({4, 6})->Args({4, 251})->Args({10, 512});

} // namespace

int main(int argc, char** argv)
{
    wxInitializer toolkit;
    // SetActiveTarget hands back the previous target, which the caller then owns, hence the
    // delete. The new target stays installed until the toolkit shuts down.
    delete wxLog::SetActiveTarget(new DiscardLog);
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program before any benchmark has run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
