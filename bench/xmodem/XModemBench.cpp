// Throughput of the CRC and of a whole XModem transfer with a receiver that
// acknowledges at once, i.e. the sender's own cost per image.
#include <benchmark/benchmark.h>

#include <vector>

#include "norvcode/CXModem.h"
#include "norvcode/crc16.h"
#include "tests/support/MemoryPort.h"

namespace {

// Byte i is i * 131 + 17 modulo 256, which starts 17, 148, 23. As 131 is odd, each run of 256
// bytes holds every value once, and the data is the same on every run.
std::vector<uint8_t> image(size_t length)
{
    std::vector<uint8_t> b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>(i * 131 + 17);
    return b;
}

void BM_Crc16Ccitt512KiB(benchmark::State& state)
{
    const std::vector<uint8_t> data = image(512 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc16_ccitt(data.data(), static_cast<int>(data.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Crc16Ccitt512KiB);

void BM_XModemSend64KiB(benchmark::State& state)
{
    const std::vector<uint8_t> data = image(64 * 1024);
    vxtest::MemoryPort port;
    // Each write is answered at once with an ACK, so the sender has no wait for the receiver.
    port.SetResponder([](vxtest::MemoryPort& p, const vxtest::MemoryPort::Bytes&) { p.Feed(vxtest::MemoryPort::Bytes{0x06}); });
    norvcode::CXModem xmodem;
    for (auto _ : state) {
        // The receiver's 'C' asks for CRC mode and must be queued before each Send.
        port.Feed(vxtest::MemoryPort::Bytes{'C'});
        const int sent = xmodem.Send(port, data.data(), static_cast<int>(data.size()), false);
        // 65536 / 128 is 512 blocks; with one more, a good transfer returns 513 * 128 = 65664.
        if (sent != (64 * 1024 / 128 + 1) * 128)
            state.SkipWithError("transfer failed");
        // The recorded writes are dropped off the clock, so they do not pile up over the
        // iterations.
        state.PauseTiming();
        port.ClearWrites();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_XModemSend64KiB)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
