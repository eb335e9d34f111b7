// What the bootloader makes of the bytes an XModem transfer delivered: the
// image without the sender's end-of-data filler, and whether it may run.
//
// An image may begin with a 20-byte header (little-endian):
//   0  4  "VXFW"
//   4  1  firmware version, first number      5  2  second number
//   7  1  code-block version, first number    8  2  second number
//  10  2  zero
//  12  4  length of the body that follows the header
//  16  4  CRC-32 (zlib) of that body
// With a header the image is sound exactly when the whole body arrived and
// its CRC matches, so even a transfer cut off after the last block can be
// judged; the versions come from the header. Without one the bootloader
// cannot judge the bytes and takes any non-empty image that ended with EOT.
#pragma once

#include <cstdint>

#include "sim/devsim/ByteUtil.h"

namespace devsim {

class CFirmwareImage {
public:
    static constexpr size_t ms_headerSize = 20;

    struct TCheck {
        bool valid = false;
        bool hasHeader = false;
        uint8_t fwMajor = 0;
        uint16_t fwMinor = 0;
        uint8_t cbMajor = 0;
        uint16_t cbMinor = 0;
    };

    // The bytes without the filler of the last block: the XModem sender
    // follows the data with one CTRL-Z and zeros. A last block that does not
    // end that way is kept whole.
    static Bytes Trim(const Bytes& received);

    // `complete`: the transfer ended with EOT.
    static TCheck Check(const Bytes& received, bool complete);

    // A header for `body`, for tests and the service simulator.
    static Bytes MakeImage(uint8_t fwMajor, uint16_t fwMinor, uint8_t cbMajor, uint16_t cbMinor, const Bytes& body);
};

} // namespace devsim
