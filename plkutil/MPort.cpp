/*
 * Builds the CBuffer calls on the virtual byte calls, so they follow each port's own time-outs and
 * exceptions.
 */
#include "plkutil/MPort.h"

namespace plkutil {

int MPort::WriteL(const CBuffer& buffer) const
{
    return WriteL(reinterpret_cast<const char*>(buffer.getData()), static_cast<int>(buffer.getDataLen()));
}

unsigned MPort::ReadLine(CBuffer& buffer, char terminator)
{
    const size_t capacity = buffer.getDataLen();
    // Only 7-bit terminators are recognised.
    const bool useTerminator = static_cast<unsigned char>(terminator) < 0x80;
    unsigned stored = 0;
    while (stored < capacity) {
        char c;
        if (ReadL(&c, 1) <= 0)
            break;
        buffer.getData()[stored++] = static_cast<uint8_t>(c);
        if (useTerminator && c == terminator)
            break;
    }
    // Counts the terminator: "AB\n" gives 3. The buffer's length is not adjusted, so only this
    // count marks the valid bytes.
    return stored;
}

} // namespace plkutil
