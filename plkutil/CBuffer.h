// Owned heap byte array: frames, payloads and serialised messages travel in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <wx/dynarray.h>

#include "plkutil/CPLKObject.h"

namespace plkutil {

// Either empty (m_data null, m_length 0) or the sole owner of exactly
// m_length bytes. Copies are deep; storage is never shared. Every growth
// allocates exactly the new size: buffers hold one frame or record at a time.
class CBuffer : public CPLKObject {
public:
    CBuffer();
    explicit CBuffer(size_t length);
    // Adopts `data`, which must come from new[].
    CBuffer(uint8_t* data, size_t length);
    CBuffer(const CBuffer& other);
    CBuffer& operator=(const CBuffer& other);
    ~CBuffer() override;

    void copyData(const void* src, size_t length);
    void setData(uint8_t* data, size_t length);

    uint8_t* getData() const { return m_data; }
    size_t getDataLen() const { return m_length; }

    uint8_t& operator[](unsigned index) const;

    CBuffer& Put(size_t pos, const uint8_t* src, size_t length);
    CBuffer& Append(const uint8_t* src, size_t length);
    CBuffer& Append(const CBuffer& other, size_t length, size_t pos);
    CBuffer& Append(const CBuffer& other);

    void Empty();
    CBuffer& Erase();
    bool Equals(const CBuffer& other) const;

private:
    uint8_t* m_data;
    size_t m_length;
};

WX_DECLARE_OBJARRAY(CBuffer, TBufferList);

} // namespace plkutil
