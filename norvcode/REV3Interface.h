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
    // The device takes at most this many file bytes per write request.
    static constexpr unsigned EMaxWriteChunk = 250;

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
    // Reads and decodes the serial number; returns the device's answer.
    virtual Response getSerialNo(std::string& serial);
    virtual void BLResetInterface();
    virtual void logBuffer(const char* prefix, const plkutil::CBuffer& bytes) const;
    virtual void logBuffer(const char* prefix, const void* bytes, size_t length) const;
    // Hands out up to `length` bytes of `channel` through `queue`; with
    // `waitForAll` it reads frames until `length` bytes are there, otherwise
    // it stops after the first frame of the channel. Returns the count.
    // Frames of other channels are logged and dropped, except an error
    // answer, which ends the read with a CLinkException (the device's error
    // text on channels with an 8-bit length) and empties `queue`.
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

    // Main-application commands.
    void getVersions(TVersionsTag* versions);
    void MAResetInterface();
    void identify();
    void getSDDetail(TSDDetailTag* detail);
    void setWifiConfig(const TWifiConfigTag* config);
    void getWifiConfig(TCurrentWifiConfigTag* config);
    void getWifiDetail(TWifiDetailTag* detail);
    // The networks the device sees, strongest sortKey first.
    void scanWiFi(std::vector<TScanResultTag>& networks);
    void startPing(const TPingReqTag* request);
    // Reads one answer; true when the run of counted replies is complete or
    // the answer was not a ping reply.
    bool readPing(TPingRspTag* reply);

    // Bootloader commands.
    void getBLVersion(uint8_t* out);
    uint8_t getFWStatus();

    // Channel 4 requests.
    void getCBVersion(TCBVerResponseTag* version);
    void getUpdateStatus(TUpdateStatusResponseTag* status);
    bool isRegistered();
    void openFile(TOpenFileTag* request);
    // Writes at most EMaxWriteChunk bytes; returns how many the device took.
    unsigned writeFile(const void* data, unsigned length);
    void closeFile();
    int readCBData(uint8_t* out, unsigned length);

    // The memory card's file-status text; empty for 0 (success).
    static const char* getFileStatusText(int status);

    // What the operations above do with an answer once it has arrived. Each
    // throws as its operation does; they are public so that an answer can be
    // checked without a command round trip.
    Response checkSerialNo(const Response& answer, std::string& serial) const;
    void checkVersions(const Response& answer, TVersionsTag* versions) const;
    void checkAck(const Response& answer, const char* failure) const;
    void checkIdentify(const Response& answer) const;
    void checkSDDetail(const Response& answer, TSDDetailTag* detail) const;
    void checkWifiConfig(const Response& answer, TCurrentWifiConfigTag* config) const;
    void checkWifiDetail(const Response& answer, TWifiDetailTag* detail) const;
    void checkPingStart(const Response& answer, const TPingReqTag* request);
    bool checkPingReply(const Response& answer, TPingRspTag* reply);
    void checkBLVersion(const Response& answer, uint8_t* out) const;
    uint8_t checkFWStatus(const Response& answer) const;
    // Takes the first scan answer and reads the rest of the run from 0x4D.
    void collectScanResults(const Response& first, std::vector<TScanResultTag>& networks) const;

private:
    void requirePortForWrite() const;
    void requirePortForRead() const;
    void readRecord(const Response& answer, void* record, size_t size) const;
    const char* errorDetail(const Response& answer) const;
    int requestChannel4(const void* request, unsigned short length, uint8_t* answer, unsigned answerLength);

    plkutil::MPort* m_port;
    bool m_trace;
    std::deque<char> m_ch4Queue;
    std::deque<char> m_ch10Queue;
    uint16_t m_pingRemaining;
    uint16_t m_pingCounted;
};

} // namespace norvcode
