// One answer of the interface: its code and data bytes.
#pragma once

#include <cstdint>

#include "plkutil/CBuffer.h"
#include "plkutil/CPLKObject.h"

namespace norvcode {

class Response : public plkutil::CPLKObject {
public:
    // The device's error answer; its data byte 1 carries the error number.
    static constexpr uint8_t ECodeError = 0xFF;
    static constexpr uint8_t ECodeAck = 0xFE;

    Response();
    Response(uint8_t code, const char* data, unsigned length);

    uint8_t getCode() const { return m_code; }
    const plkutil::CBuffer& getData() const { return m_data; }
    unsigned getDataLen() const { return static_cast<unsigned>(m_data.getDataLen()); }

    // A data byte; throws "buffer index out of range" past the end.
    uint8_t& operator[](unsigned index) const { return m_data[index]; }

private:
    uint8_t m_code;
    plkutil::CBuffer m_data;
};

} // namespace norvcode
