/*
 * Manages one heap array by pointer and length. Paths that copy bytes in allocate and fill a block
 * of the exact new size before they free the old one, while setData() adopts the caller's block
 * and Put() overwrites in place. A bad range or an append of a buffer to itself is thrown as an
 * Exception.
 */
#include "plkutil/CBuffer.h"

#include <cstring>

#include <wx/arrimpl.cpp>

#include "plkutil/Exception.h"

namespace plkutil {

// The macro comes from wx/arrimpl.cpp and needs the complete CBuffer type, since the array copies
// and deletes elements.
WX_DEFINE_OBJARRAY(TBufferList);

namespace {
[[noreturn]] void throwBufferError(const char* text)
{
    throw Exception(wxString::FromUTF8(text), -1);
}
} // namespace

CBuffer::CBuffer() : m_data(nullptr), m_length(0) {}

// The new bytes are uninitialised; the caller fills them.
CBuffer::CBuffer(size_t length) : m_data(length ? new uint8_t[length] : nullptr), m_length(length) {}

CBuffer::CBuffer(uint8_t* data, size_t length) : m_data(data), m_length(data ? length : 0) {}

CBuffer::CBuffer(const CBuffer& other) : CPLKObject(other), m_data(nullptr), m_length(0)
{
    if (other.m_data && other.m_length) {
        m_data = new uint8_t[other.m_length];
        std::memcpy(m_data, other.m_data, other.m_length);
        m_length = other.m_length;
    }
}

CBuffer& CBuffer::operator=(const CBuffer& other)
{
    // Equal pointers mean self-assignment or two empty buffers; neither needs a copy.
    if (other.m_data != m_data)
        copyData(other.m_data, other.m_length);
    return *this;
}

CBuffer::~CBuffer()
{
    delete[] m_data;
}

void CBuffer::copyData(const void* src, size_t length)
{
    if (src != nullptr && src == m_data)
        return;
    if (src == nullptr || length == 0) {
        Empty();
        return;
    }
    // Allocate before releasing, so a failed allocation keeps the old bytes.
    uint8_t* fresh = new uint8_t[length];
    std::memcpy(fresh, src, length);
    delete[] m_data;
    m_data = fresh;
    m_length = length;
}

// Takes ownership of data, which must come from new[]. Passing the present pointer changes only
// the length, since deleting first would free what is adopted.
void CBuffer::setData(uint8_t* data, size_t length)
{
    if (data == m_data) {
        m_length = data ? length : 0;
        return;
    }
    delete[] m_data;
    m_data = data;
    m_length = data ? length : 0;
}

uint8_t& CBuffer::operator[](unsigned index) const
{
    if (index >= m_length)
        throwBufferError("buffer index out of range");
    return m_data[index];
}

CBuffer& CBuffer::Put(size_t pos, const uint8_t* src, size_t length)
{
    if (src == nullptr || length == 0)
        return *this;
    if (src == m_data)
        throwBufferError("buffer cannot be appended to itself");
    // Subtracting avoids the wrap that pos + length could have. With 10 bytes and pos 8, 2 bytes
    // fit and 3 throw: Put() never grows the buffer.
    if (pos > m_length || length > m_length - pos)
        throwBufferError("invalid buffer space");
    std::memmove(m_data + pos, src, length);
    return *this;
}

CBuffer& CBuffer::Append(const uint8_t* src, size_t length)
{
    if (src == nullptr || length == 0)
        return *this;
    // `src` may point into our own bytes: copy before the old storage goes.
    uint8_t* fresh = new uint8_t[m_length + length];
    if (m_length)
        std::memcpy(fresh, m_data, m_length);
    std::memcpy(fresh + m_length, src, length);
    delete[] m_data;
    m_data = fresh;
    m_length += length;
    return *this;
}

CBuffer& CBuffer::Append(const CBuffer& other, size_t length, size_t pos)
{
    if (length == 0)
        return *this;
    if (&other == this || (other.m_data != nullptr && other.m_data == m_data))
        throwBufferError("buffer cannot be appended to itself");
    if (other.m_data == nullptr)
        return *this;
    if (pos > other.m_length || length > other.m_length - pos)
        throwBufferError("invalid buffer length specified");
    return Append(other.m_data + pos, length);
}

CBuffer& CBuffer::Append(const CBuffer& other)
{
    return Append(other, other.getDataLen(), 0);
}

void CBuffer::Empty()
{
    delete[] m_data;
    m_data = nullptr;
    m_length = 0;
}

// Zeroes the bytes but keeps storage and length, unlike Empty().
CBuffer& CBuffer::Erase()
{
    if (m_data)
        std::memset(m_data, 0, m_length);
    return *this;
}

bool CBuffer::Equals(const CBuffer& other) const
{
    if (m_length != other.m_length)
        return false;
    // memcmp must not be given null, so two nulls count as equal and one null as unequal.
    if (m_data == nullptr || other.m_data == nullptr)
        return m_data == other.m_data;
    return std::memcmp(m_data, other.m_data, m_length) == 0;
}

} // namespace plkutil
