// The report descriptor parser on arbitrary bytes.
#include <cstdint>

#include "norvcode/HidReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t largest = norv::HidReportDescriptor::maxInputReportSize(data, size);
    // Saturated at 2^40 bits, plus the report-id byte.
    if (largest > (size_t(1) << 37) + 1)
        __builtin_trap();
    return 0;
}
