// Every device operation as a port-independent script: what the program must
// write and what the interface answers to it.
//
// Each case runs one operation (or a short sequence that belongs together) on
// a norvcode::REV3Interface and checks its result with gtest assertions. Its
// exchanges list, in order, the exact bytes the program must send and the
// bytes the device gives back once it has received them. Nothing here
// depends on the port: answers are delivered only in response to writes, and
// no case needs a read to time out, so the same table runs over an in-memory
// port, the USB HID port and the UDP port.
//
// OperationScript follows a case as the program writes, for whatever stands
// in for the device.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvcode/CLinkException.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"

namespace vxtest {

using OpBytes = std::vector<uint8_t>;

// A frame with an 8-bit length: channel, length, body, XOR checksum.
inline OpBytes Frame(uint8_t channel, const OpBytes& body)
{
    OpBytes f{channel, static_cast<uint8_t>(body.size() + 3)};
    f.insert(f.end(), body.begin(), body.end());
    uint8_t x = 0;
    for (uint8_t b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

// A channel 10 frame: the length in 16 bits, low byte first.
inline OpBytes Frame16(const OpBytes& body)
{
    const size_t length = body.size() + 4;
    OpBytes f{10, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    f.insert(f.end(), body.begin(), body.end());
    uint8_t x = 0;
    for (uint8_t b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

inline OpBytes CommandFrame(uint8_t channel, uint8_t code, const OpBytes& params = {})
{
    OpBytes body{code};
    body.insert(body.end(), params.begin(), params.end());
    return Frame(channel, body);
}

inline OpBytes Concat(std::initializer_list<OpBytes> parts)
{
    OpBytes all;
    for (const OpBytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

template <class T>
OpBytes RecordBytes(const T& record)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    return OpBytes(p, p + sizeof record);
}

// Runs `f`, which must throw E with exactly `text` and `code`.
template <class E, class F>
void ExpectThrows(F f, const char* text, int code)
{
    try {
        f();
        ADD_FAILURE() << "no exception; expected \"" << text << "\"";
    } catch (const E& e) {
        EXPECT_STREQ(text, e.getMessage());
        EXPECT_EQ(code, e.getErrorCode());
    }
}

} // namespace vxtest
