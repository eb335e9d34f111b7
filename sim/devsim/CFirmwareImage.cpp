/*
 * Judges the bytes of a finished or broken-off transfer and builds images that pass that
 * judgement. Check looks for the header first and, when it is there, goes by length and CRC alone;
 * otherwise it asks Trim whether anything is left besides filler. MakeImage writes the same layout
 * that Check reads.
 */
#include "sim/devsim/CFirmwareImage.h"

#include <cstring>

namespace devsim {

namespace {
constexpr size_t ms_block = 128;
constexpr uint8_t ms_ctrlZ = 0x1A;
const char ms_magic[4] = {'V', 'X', 'F', 'W'};
} // namespace

Bytes CFirmwareImage::Trim(const Bytes& received)
{
    if (received.empty())
        return received;
    // Subtracting 1 makes a full last block count as the last: 256 bytes give 128. If 200 data
    // bytes came in two blocks, the zeros are skipped back to the 0x1A at index 200 and 200 bytes
    // are returned.
    const size_t lastBlock = (received.size() - 1) / ms_block * ms_block;
    size_t end = received.size();
    while (end > lastBlock && received[end - 1] == 0)
        --end;
    if (end == lastBlock || received[end - 1] != ms_ctrlZ)
        return received;
    return Bytes(received.begin(), received.begin() + static_cast<long>(end - 1));
}

CFirmwareImage::TCheck CFirmwareImage::Check(const Bytes& received, bool complete)
{
    TCheck check;
    if (received.size() >= ms_headerSize && std::memcmp(received.data(), ms_magic, 4) == 0) {
        check.hasHeader = true;
        const uint8_t* h = received.data();
        const uint32_t length = GetLE32(h + 12);
        check.fwMajor = h[4];
        check.fwMinor = static_cast<uint16_t>(GetLE16(h + 5));
        check.cbMajor = h[7];
        check.cbMinor = static_cast<uint16_t>(GetLE16(h + 8));
        // The length is compared before Crc32 reads that many bytes; anything after the body is
        // ignored.
        check.valid = received.size() - ms_headerSize >= length
                      && Crc32(h + ms_headerSize, length) == GetLE32(h + 16);
        return check;
    }
    check.valid = complete && !Trim(received).empty();
    return check;
}

Bytes CFirmwareImage::MakeImage(uint8_t fwMajor, uint16_t fwMinor, uint8_t cbMajor, uint16_t cbMinor,
                                const Bytes& body)
{
    Bytes image(ms_headerSize, 0);
    std::memcpy(image.data(), ms_magic, 4);
    image[4] = fwMajor;
    PutLE16(&image[5], fwMinor);
    image[7] = cbMajor;
    PutLE16(&image[8], cbMinor);
    PutLE32(&image[12], static_cast<uint32_t>(body.size()));
    PutLE32(&image[16], Crc32(body.data(), body.size()));
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

} // namespace devsim
