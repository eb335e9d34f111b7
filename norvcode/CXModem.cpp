#include "norvcode/CXModem.h"

#include <cstring>

#include <wx/log.h>

#include "norvcode/crc16.h"

namespace norvcode {

namespace {
const char SOH = 0x01;
const char EOT = 0x04;
const char ACK = 0x06;
const char NAK = 0x15;
const char CAN = 0x18;
const uint8_t CTRLZ = 0x1A;

const int kStartAttempts = 16;
const int kBlockTries = 25;
const int kEndAttempts = 10;
const int kHeaderSize = 3;
const int kCrcBlockSize = kHeaderSize + CXModem::ms_blockDataSize + 2;
const int kSumBlockSize = kHeaderSize + CXModem::ms_blockDataSize + 1;
} // namespace

CXModem::CXModem() : m_sentBytes(0), m_abortOnGarbage(false), m_notifier(nullptr) {}

void CXModem::write_byte(plkutil::MPort& port, char c)
{
    port.WriteL(&c, 1);
    if (m_notifier)
        m_notifier->byteTxed();
}

int CXModem::read_byte(plkutil::MPort& port, unsigned short /*timeout*/)
{
    char c;
    if (port.ReadL(&c, 1) != 1)
        return -1;
    if (m_notifier)
        m_notifier->byteRxed();
    return static_cast<signed char>(c);
}

void CXModem::flushinput(plkutil::MPort& port)
{
    while (read_byte(port, 0) >= 0) {
    }
}

void CXModem::cancel(plkutil::MPort& port)
{
    for (int i = 0; i < 3; ++i)
        write_byte(port, CAN);
    flushinput(port);
}

int CXModem::Send(plkutil::MPort& port, const uint8_t* data, int length, bool flushAtEnd)
{
    m_sentBytes = 0;

    // The receiver chooses the block check: "C" (and the "D"/"F" variants
    // some receivers send) for CRC-16, NAK for the plain checksum.
    bool crcMode = false;
    bool started = false;
    for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
        const int c = read_byte(port, 0);
        switch (c) {
        case NAK:
            started = true;
            break;
        case 'C':
        case 'D':
        case 'F':
            crcMode = true;
            started = true;
            break;
        case CAN:
            // A lone CAN may be line noise; only a pair cancels. The byte
            // after it is used up either way.
            if (read_byte(port, 0) == CAN) {
                write_byte(port, ACK);
                flushinput(port);
                return ECancelled;
            }
            break;
        default:
            break;
        }
    }
    if (!started) {
        cancel(port);
        return ENoStart;
    }

    uint8_t block[kCrcBlockSize];
    const int blockSize = crcMode ? kCrcBlockSize : kSumBlockSize;
    uint8_t* const field = block + kHeaderSize;
    uint8_t blockNumber = 1;

    // The receiver finds the end of the image at the CTRL-Z after the last
    // data byte, so an image that fills its last block exactly is followed
    // by one more block that starts with CTRL-Z.
    for (;;) {
        const int remaining = length - m_sentBytes;
        if (remaining < 0)
            break;

        std::memset(field, 0, ms_blockDataSize);
        const int count = remaining < ms_blockDataSize ? remaining : ms_blockDataSize;
        if (count > 0)
            std::memcpy(field, data + m_sentBytes, count);
        if (count < ms_blockDataSize)
            field[count] = CTRLZ;

        block[0] = SOH;
        block[1] = blockNumber;
        block[2] = static_cast<uint8_t>(255 - blockNumber);
        if (crcMode) {
            const uint16_t crc = crc16_ccitt(field, ms_blockDataSize);
            block[kHeaderSize + ms_blockDataSize] = static_cast<uint8_t>(crc >> 8);
            block[kHeaderSize + ms_blockDataSize + 1] = static_cast<uint8_t>(crc & 0xFF);
        } else {
            unsigned sum = 0;
            for (int i = 0; i < ms_blockDataSize; ++i)
                sum += field[i];
            block[kHeaderSize + ms_blockDataSize] = static_cast<uint8_t>(sum & 0xFF);
        }

        bool acked = false;
        for (int tries = 0; tries < kBlockTries && !acked; ++tries) {
            // One write per block: the HID port cuts it into reports, which
            // is far quicker than a report per byte.
            if (port.WriteL(reinterpret_cast<const char*>(block), blockSize) != blockSize)
                return EBlockRefused;
            if (m_notifier) {
                for (int i = 0; i < blockSize; ++i)
                    m_notifier->byteTxed();
            }

            int c = read_byte(port, 0);
            if (c < 0)
                c = read_byte(port, 0);
            if (c < 0)
                continue;

            switch (c) {
            case ACK:
                acked = true;
                break;
            case NAK:
                wxLogMessage("Xfer received NAK");
                break;
            case CAN:
                wxLogMessage("Xfer received CAN");
                if (read_byte(port, 0) == CAN) {
                    write_byte(port, ACK);
                    flushinput(port);
                    return ECancelled;
                }
                break;
            default:
                wxLogMessage("Xfer received garbage: %x (%c)", c, static_cast<char>(c));
                if (m_abortOnGarbage)
                    return EEndNotAcked;
                break;
            }
        }
        if (!acked) {
            cancel(port);
            return EBlockRefused;
        }
        m_sentBytes += ms_blockDataSize;
        ++blockNumber; // wraps from 255 to 0, as the receiver expects
    }

    int answer = -1;
    for (int attempt = 0; attempt < kEndAttempts && answer != ACK; ++attempt) {
        write_byte(port, EOT);
        answer = read_byte(port, 0);
    }
    if (flushAtEnd)
        flushinput(port);
    return answer == ACK ? m_sentBytes : EEndNotAcked;
}

} // namespace norvcode
