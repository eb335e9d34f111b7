// Cost of the HID port's framing alone: hid_* are defined here and do no I/O.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <hidapi/hidapi.h>

#include "norvcode/CHIDPort.h"

// hidapi leaves this type incomplete and hands out pointers to it, so a definition is needed here
// before g_device can exist.
struct hid_device_ {
    int unused;
};

namespace {
hid_device_ g_device;
char g_path[] = "bench:device";
hid_device_info g_info;
// One pass of the read benchmark takes 2 + 5 = 7 bytes, the number in the second byte, so a change
// to either read size must be matched here.
unsigned char g_inReport[64] = {0x01, 7, 1, 1, 0x53, 0x05, 1, 2, 3, 4, 5};
size_t g_bytesWritten = 0;
} // namespace

extern "C" {
int hid_init(void) { return 0; }
int hid_exit(void) { return 0; }
hid_device_info* hid_enumerate(unsigned short vid, unsigned short pid)
{
    // The reset also nulls the link to a next entry, so the list ends after this one. The record
    // is static, which is why freeing the enumeration does nothing.
    g_info = hid_device_info();
    g_info.path = g_path;
    g_info.vendor_id = vid;
    g_info.product_id = pid;
    return &g_info;
}
void hid_free_enumeration(hid_device_info*) {}
hid_device* hid_open_path(const char*) { return &g_device; }
void hid_close(hid_device*) {}
int hid_write(hid_device*, const unsigned char* data, size_t length)
{
    benchmark::DoNotOptimize(data);
    g_bytesWritten += length;
    return static_cast<int>(length);
}
int hid_read_timeout(hid_device*, unsigned char* data, size_t length, int)
{
    // Never copies past the 64-byte report, and returns at once because the timeout is ignored.
    const size_t count = length < sizeof g_inReport ? length : sizeof g_inReport;
    std::memcpy(data, g_inReport, count);
    return static_cast<int>(count);
}
const wchar_t* hid_error(hid_device*) { return L"Success"; }
}

namespace {

// One XModem CRC block (3 + 128 + 2) in one write: three 64-byte reports.
void BM_WriteXModemBlock(benchmark::State& state)
{
    norv::CHIDPort port;
    port.OpenL();
    const std::vector<char> block(133, 'x');
    // Zeroed after OpenL so that only the loop's writes are counted.
    g_bytesWritten = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(port.WriteL(block.data(), static_cast<int>(block.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * 133);
    // Three full reports per block add 192 bytes, and 192 / 64 gives 3.
    state.counters["reports/write"] = double(g_bytesWritten) / 64 / double(state.iterations());
}
BENCHMARK(BM_WriteXModemBlock);

// A frame header and then its rest, as the device protocol reads a frame.
void BM_ReadFrameFromOneReport(benchmark::State& state)
{
    norv::CHIDPort port;
    port.OpenL();
    char header[2];
    char rest[5];
    for (auto _ : state) {
        benchmark::DoNotOptimize(port.ReadL(header, 2));
        benchmark::DoNotOptimize(port.ReadL(rest, 5));
    }
}
BENCHMARK(BM_ReadFrameFromOneReport);

} // namespace

BENCHMARK_MAIN();
