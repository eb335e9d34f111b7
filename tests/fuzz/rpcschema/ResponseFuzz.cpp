// Service answers: any body either fails to parse or parses into a response
// whose re-serialized bytes parse again and serialize to the same bytes, so
// what the transport reads is exactly what it could send on.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "vx417_upgradesRPC.pb.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every rejected body would otherwise log a line.
    static google::protobuf::LogSilencer silence;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > INT_MAX)
        return 0;
    norvcoderpc::pbResponse first;
    if (!first.ParseFromArray(data, static_cast<int>(size)))
        return 0;
    if (!first.has_type())
        std::abort();

    std::string once(first.ByteSizeLong(), '\0');
    if (!first.SerializeToArray(once.data(), static_cast<int>(once.size())))
        std::abort();
    norvcoderpc::pbResponse second;
    if (!second.ParseFromArray(once.data(), static_cast<int>(once.size())))
        std::abort();
    std::string twice(second.ByteSizeLong(), '\0');
    if (!second.SerializeToArray(twice.data(), static_cast<int>(twice.size())) || twice != once)
        std::abort();
    return 0;
}
