// One command to the interface: a code and its parameter bytes, sent on a
// command channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plkutil/CBuffer.h"
#include "plkutil/CPLKObject.h"

namespace norvcode {

class Command : public plkutil::CPLKObject {
public:
    // Copies `length` bytes of `params` (none when null).
    Command(uint8_t code, const void* params = nullptr, size_t length = 0, uint8_t channel = 0x53);

    void setParams(const void* params, size_t length);

    uint8_t getCode() const { return m_code; }
    uint8_t getChannel() const { return m_channel; }
    const plkutil::CBuffer& getParams() const { return m_params; }

private:
    uint8_t m_code;
    uint8_t m_channel;
    plkutil::CBuffer m_params;
};

} // namespace norvcode
