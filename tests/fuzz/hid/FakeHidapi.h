// hid_* functions for the fuzz targets: defined in the fuzz executable, so
// they are bound instead of libhidapi's. Reports come from the fuzzer's
// input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fakehid {

struct Script {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    // What hid_enumerate reports.
    unsigned short vendorId = 0x0483;
    unsigned short productId = 0xA00F;
    // Payload bytes handed out by hid_read_timeout so far.
    size_t bytesRead = 0;

    bool More() const { return pos < size; }
    uint8_t Next() { return pos < size ? data[pos++] : 0; }
};

extern Script g_script;

} // namespace fakehid
