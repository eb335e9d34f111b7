#include "norvcode/REV3Interface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/string.h>
#include <wx/utils.h>

#include "norvcode/CLinkException.h"
#include "plkutil/Exception.h"
#include "plkutil/Util.h"

using plkutil::CBuffer;
using plkutil::IOException;

namespace norvcode {

namespace {

// The device needs this long after a command before its answer is ready.
const unsigned KCommandPauseMs = 50;

const uint8_t KCmdReset = 0x01;
const uint8_t KCmdBLVersion = 0x02;
const uint8_t KCmdSerialNo = 0x04;
const uint8_t KCmdFWStatus = 0x09;
const uint8_t KCmdVersions = 0x14;
const uint8_t KCmdIdentify = 0x16;
const uint8_t KCmdPing = 0x58;
const uint8_t KCmdSDDetail = 0x63;
const uint8_t KCmdSetWifiConfig = 0xE0;
const uint8_t KCmdGetWifiConfig = 0xE1;
const uint8_t KCmdWifiDetail = 0xE2;
const uint8_t KCmdScan = 0xE3;

const uint8_t KReqOpenFile = 0x02;
const uint8_t KReqCloseFile = 0x03;
const uint8_t KReqWriteFile = 0x04;
const uint8_t KReqCBVersion = 0x05;
const uint8_t KReqRegistered = 0x0A;
const uint8_t KReqUpdateStatus = 0x0D;

// Device error numbers with a text of their own.
const int KErrDomainName = 15;
const int KErrPingUnavailable = 19;
// File status: the directory exists already.
const int KFileExists = 8;

const size_t KSerialAnswerLength = 8;

[[noreturn]] void throwIO(const wxString& text, int code = -1)
{
    throw IOException(text, code);
}

void appendHex(std::string& text, uint8_t byte, const char* format = "%.2X|")
{
    char digits[8];
    std::snprintf(digits, sizeof digits, format, byte);
    text += digits;
}

void appendHex(std::string& text, const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        appendHex(text, bytes[i]);
}

uint8_t xorOf(const uint8_t* bytes, size_t length, uint8_t start = 0)
{
    for (size_t i = 0; i < length; ++i)
        start ^= bytes[i];
    return start;
}

// A translated text in the narrow form of the current C locale, as the link
// exception's detail expects; UTF-8 where the locale cannot represent it.
std::string toNarrow(const wxString& text)
{
    const wxScopedCharBuffer local = text.mb_str(wxConvLibc);
    if (local.data() && (local.length() > 0 || text.empty()))
        return std::string(local.data(), local.length());
    return std::string(text.utf8_str().data());
}

// Bounds of one resynchronisation, and of a channel read that meets only
// frames of other channels: about the port's read time-out, or the bytes of
// the longest frame the link carries (a 16-bit length) and its header.
const long KDrainLimitMs = 5000;
const unsigned KDrainLimitBytes = 65540;
// Bytes of a drain that go into its log line, and out-of-band frames logged
// per channel read; past these only their number is told.
const unsigned KDrainLoggedBytes = 64;
const unsigned KOobLoggedFrames = 16;

// The log line of a drain: its first bytes, then how many there were.
class CDrainText {
public:
    void add(uint8_t byte)
    {
        if (m_count < KDrainLoggedBytes)
            appendHex(m_text, byte, "%X|");
        ++m_count;
    }
    unsigned count() const { return m_count; }
    std::string text() const
    {
        std::string line = "Extra bytes while draining stream: " + m_text;
        if (m_count > KDrainLoggedBytes)
            line += plkutil::Util::fmt(" ... %u bytes in all", m_count);
        return line;
    }

private:
    std::string m_text;
    unsigned m_count = 0;
};

} // namespace

REV3Interface::REV3Interface() : m_port(nullptr), m_trace(false), m_pingRemaining(0), m_pingCounted(0) {}

// ---------------------------------------------------------------- framing --

void REV3Interface::requirePortForWrite() const
{
    if (!m_port)
        throwIO("Port not initialized");
}

void REV3Interface::requirePortForRead() const
{
    if (!m_port)
        throwIO(_("Port not initialized"));
}

bool REV3Interface::sendCommand(const Command& command) const
{
    requirePortForWrite();
    const CBuffer& params = command.getParams();
    const size_t length = params.getDataLen() + 4;
    // A length byte that wrapped would make the device read a different frame.
    if (length > 0xFF)
        throwIO("Frame too long");
    CBuffer frame(length);
    uint8_t* f = frame.getData();
    f[0] = command.getChannel();
    f[1] = static_cast<uint8_t>(length);
    f[2] = command.getCode();
    if (params.getDataLen())
        std::memcpy(f + 3, params.getData(), params.getDataLen());
    f[length - 1] = xorOf(f, length - 1);
    if (m_trace)
        logBuffer("w:", frame);
    if (m_port->WriteL(reinterpret_cast<const char*>(f), static_cast<int>(length)) != static_cast<int>(length))
        throwIO("Write error");
    return true;
}

Response REV3Interface::readResponse(uint8_t expected) const
{
    requirePortForRead();
    uint8_t b[2];
    if (m_port->ReadL(reinterpret_cast<char*>(b), 2) != 2)
        throwIO("Timeout while reading");

    if (b[0] != expected) {
        // Stray bytes ahead of the frame (a previous answer read only in part,
        // or noise): skip to the expected channel byte and say what was lost.
        // A device that keeps sending bytes but never the answer would hold
        // this loop for good, each byte within the port's time-out; so the
        // drain as a whole has a bound and then fails as a drain that ran
        // into a time-out does.
        CDrainText drained;
        drained.add(b[0]);
        if (b[1] != expected) {
            drained.add(b[1]);
            const long start = plkutil::Util::getMillies();
            for (;;) {
                uint8_t c;
                if (drained.count() >= KDrainLimitBytes || plkutil::Util::getMillies() - start >= KDrainLimitMs ||
                    m_port->ReadL(reinterpret_cast<char*>(&c), 1) != 1) {
                    logMessage(drained.text().c_str());
                    throwIO("Read error(2)");
                }
                drained.add(c);
                if (c == expected)
                    break;
            }
        }
        b[0] = expected;
        // A time-out here leaves b[1] as it was; the next read reports it.
        m_port->ReadL(reinterpret_cast<char*>(&b[1]), 1);
        logMessage(drained.text().c_str());
    }

    std::string trace;
    if (m_trace) {
        trace = "r:";
        appendHex(trace, b, 2);
    }
    uint8_t code;
    if (m_port->ReadL(reinterpret_cast<char*>(&code), 1) != 1)
        throwIO("Read error(3)");
    if (m_trace)
        appendHex(trace, code);

    const unsigned length = b[1];
    if (length < 4)
        throwIO("Response read error");
    uint8_t data[256];
    const unsigned dataLength = length - 4;
    if (dataLength > 0) {
        if (m_port->ReadL(reinterpret_cast<char*>(data), dataLength) != static_cast<int>(dataLength)) {
            if (m_trace)
                logMessage(trace.c_str());
            throwIO("Response read error");
        }
        if (m_trace)
            appendHex(trace, data, dataLength);
    }
    uint8_t checksum;
    if (m_port->ReadL(reinterpret_cast<char*>(&checksum), 1) != 1) {
        if (m_trace)
            logMessage(trace.c_str());
        throwIO("Read error(4)");
    }
    const uint8_t x = xorOf(data, dataLength, static_cast<uint8_t>(b[0] ^ b[1] ^ code ^ checksum));
    if (m_trace) {
        appendHex(trace, checksum, "%.2X");
        trace += " chk = ";
        appendHex(trace, x, "%.2X");
        logMessage(trace.c_str());
    }
    if (x != 0)
        throwIO("Checksum failed");
    return Response(code, reinterpret_cast<const char*>(data), dataLength);
}

Response REV3Interface::exec(const Command& command) const
{
    sendCommand(command);
    wxMilliSleep(KCommandPauseMs);
    const uint8_t channel = command.getChannel();
    return readResponse(channel == EChannelMain ? static_cast<uint8_t>(EChannelMainAnswer) : channel);
}

bool REV3Interface::isError(const Response& response) const
{
    return response.getCode() == Response::ECodeError;
}

bool REV3Interface::isAck(const Response& response) const
{
    return response.getCode() == Response::ECodeAck;
}

void REV3Interface::writeChannel(TChannelID channel, const void* data, unsigned short length)
{
    requirePortForWrite();
    const bool wide = channel == EChannelData16;
    const size_t header = wide ? 3 : 2;
    const size_t frameLength = length + header + 1;
    if (frameLength > (wide ? 0xFFFFu : 0xFFu))
        throwIO("Frame too long");
    CBuffer frame(frameLength);
    uint8_t* f = frame.getData();
    f[0] = channel;
    f[1] = static_cast<uint8_t>(frameLength);
    if (wide)
        f[2] = static_cast<uint8_t>(frameLength >> 8);
    if (length)
        std::memcpy(f + header, data, length);
    f[frameLength - 1] = xorOf(f, frameLength - 1);
    m_port->WriteL(frame);
}

void REV3Interface::writeChannel(TChannelID channel, const CBuffer& data)
{
    if (data.getDataLen() > 0xFFFF)
        throwIO("Frame too long");
    writeChannel(channel, data.getData(), static_cast<unsigned short>(data.getDataLen()));
}

int REV3Interface::readChannel(std::deque<char>& queue, uint8_t channel, uint8_t* out, unsigned length,
                               bool waitForAll)
{
    requirePortForRead();
    if (queue.size() < length) {
        const unsigned headerSize = channel == EChannelData16 ? 3 : 2;
        uint8_t header[3];
        // Header bytes already in hand that begin the next header: a frame
        // shorter than the header met while reading channel 10.
        unsigned carried = 0;
        std::vector<uint8_t> body;
        // Frames that bring nothing for this channel (of other channels, or
        // too short to be one) are bounded together, as the drain of an
        // answer is: a device that sends only those gives no answer.
        long lastProgress = plkutil::Util::getMillies();
        unsigned strayBytes = 0;
        unsigned oobFrames = 0;
        const auto noteStray = [&](unsigned bytes) {
            strayBytes += bytes;
            if (strayBytes >= KDrainLimitBytes || plkutil::Util::getMillies() - lastProgress >= KDrainLimitMs) {
                wxLogError("No frame of ch%i among %u bytes of other frames", channel, strayBytes);
                throw CLinkException(CLinkException::ETimeout, nullptr);
            }
        };
        for (;;) {
            const unsigned missing = headerSize - carried;
            if (m_port->ReadL(reinterpret_cast<char*>(header + carried), missing) != static_cast<int>(missing))
                throw CLinkException(CLinkException::ETimeout, nullptr);
            carried = 0;

            if (header[0] == channel) {
                const unsigned frameLength = headerSize == 3 ? header[1] | (header[2] << 8) : header[1];
                if (frameLength <= headerSize) {
                    // No room for even the checksum: not a frame. Drop the
                    // header and look for the next one.
                    wxLogError("Frame too short on ch%i: %u bytes", channel, frameLength);
                    noteStray(headerSize);
                } else {
                    const unsigned rest = frameLength - headerSize; // payload and checksum
                    body.resize(rest);
                    const int got = m_port->ReadL(reinterpret_cast<char*>(body.data()), rest);
                    if (got != static_cast<int>(rest)) {
                        wxLogError("Read %d bytes, expected: %d", got, static_cast<int>(rest));
                        throwIO("Timeout while reading (2)");
                    }
                    if (xorOf(body.data(), rest, xorOf(header, headerSize)) != 0) {
                        if (m_trace) {
                            const std::string prefix = wxString::Format("r ch%i:", channel).ToStdString();
                            logBuffer(prefix.c_str(), body.data(), rest);
                        }
                        queue.clear();
                        throwIO("Checksum failed");
                    }
                    queue.insert(queue.end(), body.begin(), body.end() - 1);
                    lastProgress = plkutil::Util::getMillies();
                    strayBytes = 0;
                    if (!waitForAll)
                        break;
                }
            } else {
                // A frame of another channel in the middle of ours; it is
                // logged and dropped. Such frames have an 8-bit length, so
                // when reading channel 10 the third header byte is already
                // the first byte of its body, or, when the frame is shorter
                // than that, the first byte of the next header.
                ++oobFrames;
                const bool logged = oobFrames <= KOobLoggedFrames;
                if (logged)
                    wxLogError("OOB data received!");
                else if (oobFrames == KOobLoggedFrames + 1)
                    wxLogError("OOB data received! Further frames of other channels in this read are not logged.");
                const unsigned frameLength = header[1];
                const bool thirdInFrame = headerSize == 3 && frameLength >= 3;
                const unsigned rest = frameLength > headerSize ? frameLength - headerSize : 0;
                body.clear();
                if (thirdInFrame)
                    body.push_back(header[2]);
                if (rest) {
                    body.resize(body.size() + rest);
                    if (m_port->ReadL(reinterpret_cast<char*>(body.data() + body.size() - rest), rest) !=
                        static_cast<int>(rest))
                        throwIO("Timeout while reading (3)");
                }
                if (logged) {
                    const wxString prefix =
                        wxString::Format("OOB Data ch%i: %.2x|%.2x|", header[0], header[0], header[1]);
                    logBuffer(prefix.utf8_str().data(), body.data(), body.size());
                }
                // An error answer (the device refused the request) ends the
                // read at once instead of waiting out the port's time-out.
                // The whole frame has been read, so the stream is in step;
                // what the channel had queued belonged to the failed request.
                if (thirdInFrame && header[2] == Response::ECodeError) {
                    queue.clear();
                    throw CLinkException(CLinkException::ELinkError, nullptr);
                }
                if (headerSize == 2 && frameLength >= 4 && body[0] == Response::ECodeError) {
                    // body: code, data, checksum; the error number is data[1].
                    const int number = body.size() >= 4 ? body[2] : 0;
                    queue.clear();
                    throw CLinkException(CLinkException::ELinkError, getErrorDescription(number));
                }
                if (headerSize == 3 && !thirdInFrame) {
                    header[0] = header[2];
                    carried = 1;
                }
                noteStray(headerSize - carried + rest);
            }
            if (queue.size() >= length)
                break;
        }
    }

    const unsigned count =
        waitForAll || queue.size() >= length ? length : static_cast<unsigned>(queue.size());
    for (unsigned i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>(queue.front());
        queue.pop_front();
    }
    if (m_trace) {
        const std::string prefix = wxString::Format("r ch%i:", channel).ToStdString();
        logBuffer(prefix.c_str(), out, count);
    }
    return static_cast<int>(count);
}

Response REV3Interface::readChannelResponse(TChannelID channel)
{
    if (channel == EChannelMain)
        return readResponse(EChannelMainAnswer);
    if (channel != EChannelData && channel != EChannelData16)
        return readResponse(channel);
    uint8_t buffer[512];
    std::deque<char>& queue = channel == EChannelData ? m_ch4Queue : m_ch10Queue;
    const int count = readChannel(queue, channel, buffer, sizeof buffer, false);
    if (count < 1)
        throw CLinkException(CLinkException::ETimeout, nullptr);
    return Response(buffer[0], reinterpret_cast<const char*>(buffer + 1), static_cast<unsigned>(count - 1));
}

void REV3Interface::logMessage(const char* text) const
{
    wxLogMessage("%s", wxString(text));
}

void REV3Interface::logBuffer(const char* prefix, const CBuffer& bytes) const
{
    logBuffer(prefix, bytes.getData(), bytes.getDataLen());
}

void REV3Interface::logBuffer(const char* prefix, const void* bytes, size_t length) const
{
    std::string text(prefix ? prefix : "");
    if (bytes)
        appendHex(text, static_cast<const uint8_t*>(bytes), length);
    logMessage(text.c_str());
}

// ------------------------------------------------------------ error texts --

const char* REV3Interface::getErrorDescription(int number) const
{
    const char* english;
    switch (number) {
    case 1:
        english = wxTRANSLATE("Invalid link command");
        break;
    case 4:
        english = wxTRANSLATE("Receive timeout");
        break;
    case 9:
        english = wxTRANSLATE("Invalid sync byte");
        break;
    case KErrDomainName:
        english = wxTRANSLATE("Failed to resolve domain name");
        break;
    default:
        english = wxTRANSLATE("Unknown link error");
        break;
    }
    const wxString& translated = wxGetTranslation(english);
    if (translated == english)
        return english;
    thread_local std::string narrow;
    narrow = toNarrow(translated);
    return narrow.c_str();
}

const char* REV3Interface::getFileStatusText(int status)
{
    static const char* const texts[] = {
        "",
        "A hard error occured in the low level disk I/O layer",
        "Assertion failed",
        "The physical drive cannot work",
        "Could not find the file",
        "Could not find the path",
        "The path name format is invalid",
        "Acces denied due to prohibited access or directory full",
        "Access denied due to prohibited access",
        "The file/directory object is invalid",
        "The physical drive is write protected",
        "The logical drive number is invalid",
        "The volume has no work area",
        "There is no valid FAT volume on the physical drive",
        "The f_mkfs() aborted due to any parameter error",
        "Could not get a grant to access the volume within defined period",
        "The operation is rejected according to the file shareing policy",
        "LFN working buffer could not be allocated",
        "Number of open files > _FS_SHARE",
    };
    if (status >= 0 && status < static_cast<int>(sizeof texts / sizeof texts[0]))
        return texts[status];
    return "Unkown error";
}

// An error answer without its error number is still an error; it gets the
// text of an unknown number rather than a buffer error.
const char* REV3Interface::errorDetail(const Response& answer) const
{
    return getErrorDescription(answer.getDataLen() > 1 ? answer[1] : 0);
}

// The device's record is only as long as its answer: a short answer is
// refused rather than read past.
void REV3Interface::readRecord(const Response& answer, void* record, size_t size) const
{
    if (answer.getDataLen() < size)
        throw CLinkException(CLinkException::EInvalidResponse, nullptr);
    std::memcpy(record, answer.getData().getData(), size);
}

// ------------------------------------------------------ command operations --

Response REV3Interface::getSerialNo(std::string& serial)
{
    return checkSerialNo(exec(Command(KCmdSerialNo)), serial);
}

Response REV3Interface::checkSerialNo(const Response& answer, std::string& serial) const
{
    if (isError(answer))
        throw CLinkException(CLinkException::ELinkError, errorDetail(answer));
    if (answer.getCode() != KCmdSerialNo || answer.getDataLen() != KSerialAnswerLength)
        throw CLinkException(CLinkException::EInvalidResponse, nullptr);
    const uint8_t* d = answer.getData().getData();
    if (d[1] != 0) {
        wxLogError("Unsupported range: 0x%x", d[1]);
        throw CLinkException(CLinkException::EInvalidResponse, nullptr);
    }
    const unsigned number = (static_cast<unsigned>(d[2]) << 24) | (static_cast<unsigned>(d[3]) << 16) |
                            (static_cast<unsigned>(d[4]) << 8) | d[5];
    const unsigned suffix = (static_cast<unsigned>(d[6]) << 8) | d[7];
    char text[32];
    std::snprintf(text, sizeof text, "%.2u-%.6u-%.4X", static_cast<unsigned>(d[0]), number, suffix);
    serial = text;
    return answer;
}

void REV3Interface::getVersions(TVersionsTag* versions)
{
    checkVersions(exec(Command(KCmdVersions)), versions);
}

void REV3Interface::checkVersions(const Response& answer, TVersionsTag* versions) const
{
    if (answer.getCode() != KCmdVersions)
        throw CLinkException("Failed to get versions", -1);
    readRecord(answer, versions, sizeof *versions);
}

void REV3Interface::checkAck(const Response& answer, const char* failure) const
{
    if (!isAck(answer))
        throw CLinkException(failure, -1);
}

void REV3Interface::MAResetInterface()
{
    checkAck(exec(Command(KCmdReset)), "Failed to reset interface");
}

void REV3Interface::identify()
{
    checkIdentify(exec(Command(KCmdIdentify)));
}

void REV3Interface::checkIdentify(const Response& answer) const
{
    if (isError(answer))
        throw CLinkException(CLinkException::ELinkError, errorDetail(answer));
}

void REV3Interface::getSDDetail(TSDDetailTag* detail)
{
    checkSDDetail(exec(Command(KCmdSDDetail)), detail);
}

void REV3Interface::checkSDDetail(const Response& answer, TSDDetailTag* detail) const
{
    if (answer.getCode() != KCmdSDDetail || answer.getDataLen() < sizeof *detail)
        throw CLinkException("Failed to get SD details", -1);
    readRecord(answer, detail, sizeof *detail);
}

void REV3Interface::setWifiConfig(const TWifiConfigTag* config)
{
    // The device's own wording for a refused configuration.
    checkAck(exec(Command(KCmdSetWifiConfig, config, sizeof *config)), "Failed to reset interface");
}

void REV3Interface::getWifiConfig(TCurrentWifiConfigTag* config)
{
    checkWifiConfig(exec(Command(KCmdGetWifiConfig)), config);
}

void REV3Interface::checkWifiConfig(const Response& answer, TCurrentWifiConfigTag* config) const
{
    if (answer.getCode() != KCmdGetWifiConfig)
        throw CLinkException("Failed to get wifi config", -1);
    readRecord(answer, config, sizeof *config);
}

void REV3Interface::getWifiDetail(TWifiDetailTag* detail)
{
    checkWifiDetail(exec(Command(KCmdWifiDetail)), detail);
}

void REV3Interface::checkWifiDetail(const Response& answer, TWifiDetailTag* detail) const
{
    if (answer.getCode() != KCmdWifiDetail)
        throw CLinkException("Failed to get net details", -1);
    readRecord(answer, detail, sizeof *detail);
}

void REV3Interface::scanWiFi(std::vector<TScanResultTag>& networks)
{
    networks.clear();
    requirePortForWrite();
    // The device answers only when its scan is over.
    m_port->setTimeouts(10000, 0);
    const Response first = exec(Command(KCmdScan));
    m_port->setTimeouts(1000, 0);
    collectScanResults(first, networks);
}

void REV3Interface::collectScanResults(const Response& first, std::vector<TScanResultTag>& networks) const
{
    if (isError(first))
        throw CLinkException(CLinkException::ELinkError, errorDetail(first));
    // Each further network arrives as an answer of its own; a record without
    // a name still counts for the run.
    TScanResultTag record;
    readRecord(first, &record, sizeof record);
    if (record.ssid[0])
        networks.push_back(record);
    while (static_cast<int>(record.index) < static_cast<int>(record.total) - 1) {
        readRecord(readResponse(EChannelMainAnswer), &record, sizeof record);
        if (record.ssid[0])
            networks.push_back(record);
    }
    std::stable_sort(networks.begin(), networks.end(),
                     [](const TScanResultTag& a, const TScanResultTag& b) { return a.sortKey > b.sortKey; });
}

void REV3Interface::startPing(const TPingReqTag* request)
{
    checkPingStart(exec(Command(KCmdPing, request, sizeof *request)), request);
}

void REV3Interface::checkPingStart(const Response& answer, const TPingReqTag* request)
{
    if (isAck(answer)) {
        m_pingRemaining = request->count;
        m_pingCounted = request->counted;
        return;
    }
    const int number = answer.getDataLen() > 1 ? answer[1] : 0;
    if (number == KErrDomainName)
        throw CLinkException("Failed to resolve domain name", -1);
    if (number == KErrPingUnavailable)
        throw CLinkException("Ping request not available", -1);
    throw CLinkException("Failed to send ping", -1);
}

bool REV3Interface::readPing(TPingRspTag* reply)
{
    return checkPingReply(readResponse(EChannelMainAnswer), reply);
}

bool REV3Interface::checkPingReply(const Response& answer, TPingRspTag* reply)
{
    if (answer.getCode() != KCmdPing)
        return true;
    readRecord(answer, reply, sizeof *reply);
    if (m_pingCounted == 0)
        return true;
    --m_pingRemaining;
    return m_pingRemaining == 0;
}

// --------------------------------------------------------- bootloader ------

void REV3Interface::BLResetInterface()
{
    checkAck(exec(Command(KCmdReset, nullptr, 0, EChannelBootloader)), "Failed to reset interface");
}

void REV3Interface::getBLVersion(uint8_t* out)
{
    checkBLVersion(exec(Command(KCmdBLVersion, nullptr, 0, EChannelBootloader)), out);
}

void REV3Interface::checkBLVersion(const Response& answer, uint8_t* out) const
{
    if (answer.getCode() != KCmdBLVersion)
        throw CLinkException("Failed to get version (2)", -1);
    // Through the index operator: a short answer is a buffer error, and
    // nothing is stored unless all three bytes are there.
    const uint8_t version[3] = {answer[0], answer[1], answer[2]};
    std::memcpy(out, version, sizeof version);
}

uint8_t REV3Interface::getFWStatus()
{
    return checkFWStatus(exec(Command(KCmdFWStatus, nullptr, 0, EChannelBootloader)));
}

uint8_t REV3Interface::checkFWStatus(const Response& answer) const
{
    if (isError(answer))
        throw CLinkException(CLinkException::ELinkError, errorDetail(answer));
    if (answer.getCode() != KCmdFWStatus || answer.getDataLen() < 1)
        throw CLinkException(CLinkException::EInvalidResponse, nullptr);
    return answer[0];
}

// ---------------------------------------------------- channel 4 requests --

int REV3Interface::requestChannel4(const void* request, unsigned short length, uint8_t* answer,
                                   unsigned answerLength)
{
    writeChannel(EChannelData, request, length);
    return readChannel(m_ch4Queue, EChannelData, answer, answerLength, false);
}

void REV3Interface::getCBVersion(TCBVerResponseTag* version)
{
    uint8_t answer[sizeof *version];
    if (requestChannel4(&KReqCBVersion, 1, answer, sizeof answer) != sizeof answer || answer[0] != KReqCBVersion)
        throw CLinkException(CLinkException::EInvalidResponse, nullptr);
    std::memcpy(version, answer, sizeof answer);
}

void REV3Interface::getUpdateStatus(TUpdateStatusResponseTag* status)
{
    uint8_t answer[sizeof *status];
    if (requestChannel4(&KReqUpdateStatus, 1, answer, sizeof answer) != sizeof answer ||
        answer[0] != KReqUpdateStatus)
        throw CLinkException(CLinkException::EInvalidResponse, nullptr);
    std::memcpy(status, answer, sizeof answer);
}

bool REV3Interface::isRegistered()
{
    // The answer is read over the request: a device that sends only the code
    // leaves the request's 00, "not registered".
    uint8_t bytes[2] = {KReqRegistered, 0x00};
    requestChannel4(bytes, sizeof bytes, bytes, sizeof bytes);
    if (bytes[0] != KReqRegistered)
        throw CLinkException(CLinkException::EInvalidResponse, nullptr);
    return bytes[1] != 0;
}

void REV3Interface::openFile(TOpenFileTag* request)
{
    request->code = KReqOpenFile;
    uint8_t answer[2];
    if (requestChannel4(request, sizeof *request, answer, sizeof answer) != sizeof answer ||
        answer[0] != KReqOpenFile)
        throw CLinkException(CLinkException::EInvalidResponse, nullptr);
    const int status = answer[1];
    if (status == 0)
        return;
    logMessage(getFileStatusText(status));
    if (request->mode == TOpenFileTag::EModeCreateDirectory && status == KFileExists)
        return;
    throwIO(wxString::Format(_("Failed to open file: %d"), status), status);
}

unsigned REV3Interface::writeFile(const void* data, unsigned length)
{
    const unsigned n = std::min(length, EMaxWriteChunk);
    uint8_t request[1 + EMaxWriteChunk];
    request[0] = KReqWriteFile;
    if (n)
        std::memcpy(request + 1, data, n);
    uint8_t answer[3];
    if (requestChannel4(request, static_cast<unsigned short>(n + 1), answer, sizeof answer) != sizeof answer ||
        answer[0] != KReqWriteFile)
        throw CLinkException(CLinkException::EInvalidResponse, nullptr);
    if (answer[1] != 0)
        throwIO(wxString::Format(_("Failed to write file: %d"), answer[1]), answer[1]);
    // The caller advances by this count; more than was sent would skip data
    // and still look like a complete file.
    if (answer[2] > n)
        throw CLinkException(CLinkException::EInvalidResponse, nullptr);
    return answer[2];
}

void REV3Interface::closeFile()
{
    uint8_t answer[2];
    if (requestChannel4(&KReqCloseFile, 1, answer, sizeof answer) != sizeof answer || answer[0] != KReqCloseFile)
        throw CLinkException(CLinkException::EInvalidResponse, nullptr);
    if (answer[1] != 0)
        throwIO(wxString::Format(_("Failed to close file: %d"), answer[1]), answer[1]);
}

int REV3Interface::readCBData(uint8_t* out, unsigned length)
{
    return readChannel(m_ch4Queue, EChannelData, out, length, false);
}

} // namespace norvcode
