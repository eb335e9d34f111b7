// Answer frames: readResponse over a hostile stream, again and again until
// the stream stops moving. Only the link's own IOExceptions may come out.
#include <cstdlib>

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
    if (size < 1)
        return 0;
    vxfuzz::FuzzPort port(data + 1, size - 1);
    vxfuzz::ChooseLogLevel(data[0] & 0x40);
    norvcode::REV3Interface dev;
    dev.setPort(&port);
    dev.setTrace(data[0] & 1);
    const uint8_t expected = (data[0] & 2) ? 0x54 : 0x4D;
    while (port.Remaining()) {
        const size_t before = port.Remaining();
        try {
            const norvcode::Response r = dev.readResponse(expected);
            if (r.getDataLen() > 251)
                std::abort();
        } catch (const plkutil::IOException&) {
        }
        if (port.Remaining() == before)
            break;
    }
    return 0;
}
