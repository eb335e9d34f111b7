// A datagram on the discovery port, as anyone on the LAN may send it. The
// parser may read only the bytes that arrived (ASan sees the exact buffer),
// and an accepted answer must give an entry whose address part is the
// sender's.
#include <cstdlib>
#include <cstring>
#include <string>

#include "norvcode/Discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The program reads at most this much of one datagram.
    if (size > norvcode::kDiscoveryMaxDatagram)
        size = norvcode::kDiscoveryMaxDatagram;
    norvcode::TDiscoveryAnswer answer;
    const norvcode::EDiscoveryVerdict verdict = norvcode::ParseDiscoveryAnswer(data, size, answer);
    if (verdict != norvcode::EDiscoveryVerdict::EAccepted)
        return 0;
    if (size < norvcode::kDiscoveryMinAnswer || data[1] > size || data[2] != 0x04 || data[4] != 0)
        std::abort();
    const std::string sender = "10.77.0.10";
    const std::string entry = norvcode::FormatDiscoveryEntry(answer, sender);
    if (entry.compare(0, 2, "VX") != 0 || norvcode::IPFromDiscoveryEntry(entry) != sender)
        std::abort();
    return 0;
}
