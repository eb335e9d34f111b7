// Data channel frames: readChannel and readChannelResponse over a hostile
// stream, mixing out-of-band frames, queues carried between calls and both
// frame-length forms. The output buffer is exactly as long as asked, so an
// overrun shows.
#include <cstdlib>
#include <deque>
#include <vector>

#include "FuzzPort.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vxfuzz::InitOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    vxfuzz::ChooseLogLevel(data[0] & 0x40);
    const unsigned length = 1 + data[1] * 3u; // up to 766: beyond one 512-byte answer
    vxfuzz::FuzzPort port(data + 2, size - 2);
    norvcode::REV3Interface dev;
    dev.setPort(&port);
    dev.setTrace(flags & 1);
    const uint8_t channel = (flags & 2) ? 10 : 4;
    const bool waitForAll = flags & 4;
    std::deque<char> queue;
    for (unsigned round = 0; port.Remaining(); ++round) {
        const size_t before = port.Remaining();
        const size_t queued = queue.size();
        try {
            if ((flags & 8) && round % 2) {
                const norvcode::Response r = dev.readChannelResponse(channel);
                if (r.getDataLen() > 511)
                    std::abort();
            } else {
                std::vector<uint8_t> out(length);
                const int n = dev.readChannel(queue, channel, out.data(), length, waitForAll);
                if (n < 0 || static_cast<unsigned>(n) > length || (waitForAll && static_cast<unsigned>(n) != length))
                    std::abort();
            }
        } catch (const plkutil::IOException&) {
        }
        if (port.Remaining() == before && queue.size() == queued)
            break;
    }
    return 0;
}
