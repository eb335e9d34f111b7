// CXModem::Send against a hostile receiver. The input sets the image length
// and options and then supplies the receiver's bytes, all at once or a chunk
// after each write. Every block on the wire must be well formed and carry the
// right slice of the image, and the result must be one the caller can trust.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "norvcode/CXModem.h"
#include "norvcode/crc16.h"
#include "tests/support/MemoryPort.h"

using Bytes = vxtest::MemoryPort::Bytes;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Block `b` (its position in the transfer, from 0) as the image gives it.
Bytes expectedField(const Bytes& image, int length, size_t b)
{
    Bytes field(128, 0);
    const long start = static_cast<long>(b) * 128;
    const long remaining = length - start;
    const long count = remaining < 128 ? remaining : 128;
    for (long i = 0; i < count; ++i)
        field[i] = image[start + i];
    if (count < 128)
        field[count] = 0x1A;
    return field;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wxInitialize();
    // The sender's message-level log lines would only slow the fuzzer down.
    wxLog::SetLogLevel(wxLOG_Warning);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t flags = input[0];
    int length = (input[1] | (input[2] << 8)) % 1500;
    if (flags & 0x04)
        length = -length;
    const bool upFront = flags & 0x08;
    const uint8_t* stream = input + 3;
    const size_t streamSize = size - 3;

    Bytes image(length > 0 ? length : 0);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 13 + 5);

    vxtest::MemoryPort port;
    size_t next = 0;
    auto feedChunk = [&](vxtest::MemoryPort& p) {
        if (next >= streamSize)
            return;
        const size_t count = 1 + stream[next++] % 4;
        for (size_t i = 0; i < count && next < streamSize; ++i)
            p.Feed(Bytes{stream[next++]});
    };
    if (upFront) {
        port.Feed(Bytes(stream, stream + streamSize));
    } else {
        feedChunk(port);
        port.SetResponder([&](vxtest::MemoryPort& p, const Bytes&) { feedChunk(p); });
    }

    norvcode::CXModem xmodem;
    xmodem.m_abortOnGarbage = flags & 0x01;
    const int result = xmodem.Send(port, image.data(), length, flags & 0x02);

    const int complete = length >= 0 ? (length / 128 + 1) * 128 : 0;
    check(xmodem.m_sentBytes >= 0 && xmodem.m_sentBytes % 128 == 0 && xmodem.m_sentBytes <= complete);
    if (result >= 0)
        check(result == complete && result == xmodem.m_sentBytes);
    else
        check(result == -1 || result == -2 || result == -4 || result == -5);

    // Blocks go out in order: each is a resend of the previous one or the next.
    size_t position = 0;
    bool first = true;
    int blockSize = 0;
    for (const Bytes& w : port.Writes()) {
        if (w.size() == 1)
            continue;
        check(w.size() == 132 || w.size() == 133);
        check(blockSize == 0 || static_cast<int>(w.size()) == blockSize);
        blockSize = static_cast<int>(w.size());
        check(w[0] == 0x01 && w[1] + w[2] == 255);
        if (!first && w[1] != static_cast<uint8_t>(position + 1))
            ++position;
        first = false;
        check(w[1] == static_cast<uint8_t>(position + 1));
        const Bytes field(w.begin() + 3, w.begin() + 131);
        check(length >= 0 && field == expectedField(image, length, position));
        if (w.size() == 133) {
            const uint16_t crc = crc16_ccitt(field.data(), 128);
            check(w[131] == (crc >> 8) && w[132] == (crc & 0xFF));
        } else {
            unsigned sum = 0;
            for (uint8_t x : field)
                sum += x;
            check(w[131] == (sum & 0xFF));
        }
    }
    return 0;
}
