// Reading of a USB HID report descriptor, as far as the HID port needs it:
// how large the device's input reports can be.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norv {

class HidReportDescriptor {
public:
    // Size in bytes of the largest input report that `descriptor` declares,
    // counting the leading report-id byte of numbered reports (the bytes one
    // read of the hidraw node returns). 0 when the descriptor declares no
    // input report or is malformed (an item running past its end).
    static size_t maxInputReportSize(const uint8_t* descriptor, size_t length);
};

} // namespace norv
