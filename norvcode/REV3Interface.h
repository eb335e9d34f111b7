// The interface's framed byte protocol and the operations built on it.
//
// Frames are: channel byte, length, body, XOR checksum. Commands go out on
// 0x53 (main application, answered on 0x4D) or 0x54 (bootloader, answered on
// the same channel); data channel 4 carries an 8-bit frame length, channel 10
// a 16-bit one. Bytes of a data frame that a read did not ask for wait in that
// channel's queue for the next read.
//
// An object lives inside one job, on one thread, and never owns its port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "norvcode/Command.h"
#include "norvcode/DeviceRecords.h"
#include "norvcode/Response.h"
#include "plkutil/CBuffer.h"
#include "plkutil/MPort.h"

namespace norvcode {

typedef uint8_t TChannelID;

class REV3Interface {
public:
    enum : uint8_t {
        EChannelMain = 0x53,       // main-application commands
        EChannelMainAnswer = 0x4D, // their answers, and unsolicited ones
        EChannelBootloader = 0x54, // bootloader commands and answers
        EChannelData = 4,          // 8-bit frame length
        EChannelData16 = 10,       // 16-bit frame length
    };

    REV3Interface();

    void setPort(plkutil::MPort* port) { m_port = port; }
    plkutil::MPort* getPort() const { return m_port; }
    void setTrace(bool on) { m_trace = on; }
    bool getTrace() const { return m_trace; }

    // The device's error number (byte 1 of an error answer) as text, in the
    // current locale's narrow encoding. The text stays valid until the next
    // call on the same thread.
    virtual const char* getErrorDescription(int number) const;
    virtual bool isError(const Response& response) const;
    virtual bool isAck(const Response& response) const;
    virtual void logBuffer(const char* prefix, const plkutil::CBuffer& bytes) const;
    virtual void logBuffer(const char* prefix, const void* bytes, size_t length) const;
    // Hands out up to `length` bytes of `channel` through `queue`; with
    // `waitForAll` it reads frames until `length` bytes are there, otherwise
    // it stops after the first frame of the channel. Returns the count.
    virtual int readChannel(std::deque<char>& queue, uint8_t channel, uint8_t* out, unsigned length,
                            bool waitForAll);

    // Framing.
    bool sendCommand(const Command& command) const;
    Response readResponse(uint8_t channel) const;
    // sendCommand, the pause the device needs before it answers, readResponse.
    Response exec(const Command& command) const;
    void writeChannel(TChannelID channel, const void* data, unsigned short length);
    void writeChannel(TChannelID channel, const plkutil::CBuffer& data);
    Response readChannelResponse(TChannelID channel);
    void logMessage(const char* text) const;

private:
    void requirePortForWrite() const;
    void requirePortForRead() const;

    plkutil::MPort* m_port;
    bool m_trace;
    std::deque<char> m_ch4Queue;
    std::deque<char> m_ch10Queue;
    uint16_t m_pingRemaining;
    uint16_t m_pingCounted;
};

} // namespace norvcode
