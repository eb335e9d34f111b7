// The maximum input report size of an open HID device, the Linux way.
#pragma once

namespace norv {

class HidReportSize {
public:
    // What a full-speed device's interrupt endpoint carries; used whenever
    // the size cannot be learnt from the device.
    static constexpr int ms_defaultSize = 64;

    // The largest input report the report descriptor of the hidraw node at
    // `devicePath` declares (HIDIOCGRDESC). ms_defaultSize when the path is
    // not a hidraw node, the descriptor cannot be read, or it declares no
    // usable input report. Never throws.
    static int query(const char* devicePath);
};

} // namespace norv
