// Classic XModem sender (128-byte blocks, CRC-16 or arithmetic checksum as the
// receiver asks) over any byte-stream port; firmware images travel this way.
#pragma once

#include <cstdint>

#include "plkutil/CPLKObject.h"
#include "plkutil/MPort.h"

namespace norvcode {

class CXModem : public plkutil::CPLKObject {
public:
    // Negative results of Send().
    enum EResult {
        ECancelled = -1,     // the receiver sent CAN CAN
        ENoStart = -2,       // no start request in 16 attempts
        EBlockRefused = -4,  // a block refused 25 times, or written short
        EEndNotAcked = -5,   // EOT never acknowledged, or garbage with m_abortOnGarbage
    };

    // Data bytes per block, and per acknowledged block in m_sentBytes.
    static constexpr int ms_blockDataSize = 128;

    CXModem();

    void setIONotifier(plkutil::MIONotifier* notifier) { m_notifier = notifier; }

    // Sends `length` bytes and returns how many data bytes the receiver
    // acknowledged (128 per block, the closing CTRL-Z block included) or an
    // EResult. Port exceptions propagate; m_sentBytes still tells how far the
    // receiver got.
    int Send(plkutil::MPort& port, const uint8_t* data, int length, bool flushAtEnd);

    void write_byte(plkutil::MPort& port, char c);
    // One byte within the port's read time-out, as a signed 8-bit value; -1
    // when nothing came. Bytes of 0x80 and above are therefore negative too,
    // and every caller treats them like silence.
    int read_byte(plkutil::MPort& port, unsigned short timeout);
    // Discards input until the port is quiet (or a byte of 0x80 or above).
    void flushinput(plkutil::MPort& port);

    int m_sentBytes;
    bool m_abortOnGarbage;

protected:
    plkutil::MIONotifier* m_notifier;

private:
    void cancel(plkutil::MPort& port);
};

} // namespace norvcode
