// One XModem block and its acknowledgement through the real hidapi calls of
// the shim to a scripted device: the fastest a USB job can go in tests.
#include <benchmark/benchmark.h>

#include <vector>

#include "norvcode/CHIDPort.h"
#include "tests/support/HidScriptedPeer.h"

namespace {

void BM_XModemBlockRoundTrip(benchmark::State& state)
{
    vxtest::HidScriptedPeer peer;
    peer.SetRecording(false);
    peer.SetResponder([](const vxtest::HidScriptedPeer::Bytes&) { return vxtest::HidScriptedPeer::Bytes{0x06}; });
    peer.Export();
    norv::CHIDPort port;
    port.OpenL();
    port.setTimeouts(30000, 0);
    const std::vector<char> block(133, 'x');
    for (auto _ : state) {
        port.WriteL(block.data(), static_cast<int>(block.size()));
        char ack = 0;
        if (port.ReadL(&ack, 1) != 1 || ack != 0x06) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 133);
}
BENCHMARK(BM_XModemBlockRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
