// The XModem sender over a real serial port: CSerialPort on the slave side
// of a pseudo-terminal, and a small XModem receiver on the master side in a
// thread of its own, as a device's boot loader would be.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "norvcode/CXModem.h"
#include "norvcode/crc16.h"
#include "plkutil/CSerialPort.h"
#include "tests/support/PtyFixture.h"

using norvcode::CXModem;
using plkutil::CSerialPort;
using Bytes = std::vector<uint8_t>;

namespace {

const uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, CTRLZ = 0x1A;

// Generous: only a broken sender comes near it.
const int kByteWaitMs = 10000;

Bytes pattern(size_t length)
{
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
    return b;
}

// The receiving end: speaks XModem on the pty master.
class LineReceiver {
public:
    struct Options {
        bool crcMode = true;
        int nakOnceAtBlock = 0;  // refuse this block's first copy (0: none)
        int cancelAtBlock = 0;   // answer this block with CAN CAN (0: never)
    };

    LineReceiver(int fd, Options options) : m_fd(fd), m_options(options) {}

    void run()
    {
        const uint8_t request = m_options.crcMode ? 'C' : NAK;
        // A receiver repeats its request until the first block starts.
        int first = -1;
        for (int attempt = 0; attempt < 6 && first < 0; ++attempt) {
            put(request);
            first = get(5000);
        }
        if (first < 0)
            return fail("no block after the start requests");

        const size_t blockSize = m_options.crcMode ? 133 : 132;
        uint8_t expected = 1;
        int blockIndex = 0;
        bool refused = false;
        for (int c = first;; c = get(kByteWaitMs)) {
            if (c == EOT) {
                put(ACK);
                done = true;
                return;
            }
            if (c != SOH)
                return fail("expected SOH or EOT, got " + std::to_string(c));
            Bytes block{SOH};
            while (block.size() < blockSize) {
                const int b = get(kByteWaitMs);
                if (b < 0)
                    return fail("block cut short");
                block.push_back(static_cast<uint8_t>(b));
            }
            if (!checkBlock(block))
                return fail("bad block " + std::to_string(blockIndex + 1));
            if (block[1] != expected)
                return fail("block number " + std::to_string(block[1]) + ", expected " + std::to_string(expected));
            if (blockIndex + 1 == m_options.cancelAtBlock) {
                put(CAN);
                put(CAN);
                // The sender acknowledges the cancel.
                ackAfterCancel = get(kByteWaitMs) == ACK;
                return;
            }
            if (blockIndex + 1 == m_options.nakOnceAtBlock && !refused) {
                refused = true;
                put(NAK);
                continue;
            }
            received.insert(received.end(), block.begin() + 3, block.begin() + 131);
            ++expected;
            ++blockIndex;
            put(ACK);
        }
    }

    Bytes received;
    bool done = false;
    bool ackAfterCancel = false;
    std::string error;

private:
    void fail(const std::string& what) { error = what; }

    bool checkBlock(const Bytes& block) const
    {
        if (block[1] + block[2] != 255)
            return false;
        if (m_options.crcMode) {
            const uint16_t crc = crc16_ccitt(block.data() + 3, 128);
            return block[131] == (crc >> 8) && block[132] == (crc & 0xFF);
        }
        unsigned sum = 0;
        for (int i = 3; i < 131; ++i)
            sum += block[i];
        return block[131] == (sum & 0xFF);
    }

    void put(uint8_t byte) { ASSERT_EQ(1, write(m_fd, &byte, 1)); }

    // The next byte, or -1 once `waitMs` passed without one.
    int get(int waitMs)
    {
        if (m_pos == m_buffer.size()) {
            m_buffer.clear();
            m_pos = 0;
            pollfd ready = {m_fd, POLLIN, 0};
            if (poll(&ready, 1, waitMs) != 1)
                return -1;
            uint8_t chunk[512];
            const ssize_t got = read(m_fd, chunk, sizeof chunk);
            if (got <= 0)
                return -1;
            m_buffer.assign(chunk, chunk + got);
        }
        return m_buffer[m_pos++];
    }

    int m_fd;
    Options m_options;
    Bytes m_buffer;
    size_t m_pos = 0;
};

class XModemOverSerial : public vxtest::PtyFixture {
protected:
    // Opens the port first: the receiver must not speak before the line is
    // raw, or the pty would echo its bytes back at it.
    int transfer(const Bytes& image, LineReceiver& receiver, CXModem& sender)
    {
        CSerialPort port(m_slavePath.c_str());
        port.OpenL();
        port.setTimeouts(3000, 0);
        std::thread line([&] { receiver.run(); });
        int result = 0;
        try {
            result = sender.Send(port, image.data(), static_cast<int>(image.size()), false);
        } catch (...) {
            line.join();
            throw;
        }
        line.join();
        return result;
    }

};

} // namespace

TEST_F(XModemOverSerial, ImageArrivesIntactInBothModes)
{
    // 300 blocks: the block number wraps on the way; one refused copy of a
    // block is sent again.
    const Bytes image = pattern(300 * 128 - 40);
    for (bool crcMode : {true, false}) {
        SCOPED_TRACE(crcMode ? "CRC-16" : "checksum");
        LineReceiver::Options options;
        options.crcMode = crcMode;
        options.nakOnceAtBlock = 257;
        LineReceiver receiver(m_master, options);
        CXModem sender;
        EXPECT_EQ(300 * 128, transfer(image, receiver, sender));
        EXPECT_EQ("", receiver.error);
        EXPECT_TRUE(receiver.done);

        ASSERT_EQ(300u * 128, receiver.received.size());
        const Bytes data(receiver.received.begin(), receiver.received.begin() + image.size());
        EXPECT_EQ(crc16_ccitt(image.data(), static_cast<int>(image.size())),
                  crc16_ccitt(data.data(), static_cast<int>(data.size())));
        EXPECT_EQ(image, data);
        EXPECT_EQ(CTRLZ, receiver.received[image.size()]);
        EXPECT_EQ(Bytes(39, 0), Bytes(receiver.received.begin() + image.size() + 1, receiver.received.end()));
    }
}

TEST_F(XModemOverSerial, ReceiverCancelsPartWay)
{
    LineReceiver::Options options;
    options.cancelAtBlock = 3;
    LineReceiver receiver(m_master, options);
    CXModem sender;
    EXPECT_EQ(CXModem::ECancelled, transfer(pattern(1000), receiver, sender));
    EXPECT_EQ("", receiver.error);
    EXPECT_TRUE(receiver.ackAfterCancel);
    EXPECT_EQ(256, sender.m_sentBytes);
}
