// CHIDPort::ReadL (and WriteL) over hostile reports and report sizes.
#include <cstdint>
#include <vector>

#include "FakeHidapi.h"
#include "norvcode/CHIDPort.h"
#include "plkutil/Exception.h"

namespace {
// Drives a CHIDPort over the fake hidapi with one fuzzer input. The first three bytes choose the
// device ids and report size; the rest is a single stream that both the step loop and
// hid_read_timeout consume. Each step reads or writes a block, and a wrong count traps while an
// IOException is tolerated.
class FuzzPort : public norv::CHIDPort {
public:
    void SetReportSize(int size) { m_inReportSize = m_outReportSize = size; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    fakehid::Script& script = fakehid::g_script;
    // The script is global and outlives a run, so it is reset to keep inputs independent.
    script = fakehid::Script();
    const bool raw = data[0] & 1;
    script.vendorId = raw ? 0x03EB : 0x0483;
    // Bytes 0xFF and 0x01 give 1 + 511 = 512.
    const int reportSize = 1 + (data[1] | ((data[2] & 1) << 8)); // 1 .. 512

    FuzzPort port;
    port.m_vid = script.vendorId;
    port.m_pid = script.productId;
    port.OpenL();
    port.SetReportSize(reportSize);

    // Set after OpenL, so opening the port consumes none of the input.
    script.data = data + 3;
    script.size = size - 3;
    size_t delivered = 0;
    for (int step = 0; step < 64 && script.More(); ++step) {
        const uint8_t op = script.Next();
        try {
            if (op & 0x80) {
                // For example, op 0x83 writes 3 * 128 = 384 bytes.
                const int length = (op & 0x7F) << 7; // up to 16256 bytes
                std::vector<char> block(static_cast<size_t>(length), 'w');
                const int written = port.WriteL(block.data(), length);
                if (written != length)
                    __builtin_trap();
            } else {
                const unsigned length = op;
                std::vector<char> destination(length);
                const int got = port.ReadL(destination.data(), length);
                // A read gives nothing or the full length, never a part.
                if (got != 0 && got != static_cast<int>(length))
                    __builtin_trap();
                delivered += static_cast<size_t>(got);
            }
        } catch (const plkutil::IOException&) {
        }
        // Reads hand out no byte that did not arrive.
        if (delivered > script.bytesRead)
            __builtin_trap();
    }
    port.Close();
    return 0;
}
