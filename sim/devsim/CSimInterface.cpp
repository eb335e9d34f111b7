/*
 * Plays the device side of the host protocol: bytes from a USB or LAN endpoint pass through that
 * endpoint's frame parser, complete frames are dispatched by channel, and answers are queued on
 * the event loop. The mode (off, bootloader or application) decides which requests are served, and
 * restarts move between the modes. Queued answers belong to the epoch they were made in, so a
 * restart drops whatever the earlier run still had pending. A firmware image takes over the USB
 * bytes while the bootloader waits for one, and its result decides what the next boot runs.
 */
#include "sim/devsim/CSimInterface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "norvcode/crc16.h"
#include "sim/devsim/CFirmwareImage.h"

namespace devsim {

namespace {

using std::chrono::milliseconds;

constexpr uint8_t ms_ch53 = CFrameParser::ms_channelMain;
constexpr uint8_t ms_ch4D = CFrameParser::ms_channelAnswer;
constexpr uint8_t ms_ch54 = CFrameParser::ms_channelBoot;
constexpr uint8_t ms_ch4 = CFrameParser::ms_channelData;
constexpr uint8_t ms_ch10 = CFrameParser::ms_channelRelay;

constexpr size_t ms_seenKept = 256;
// StartPing computes and queues all its answers at once, so this bounds the memory and timers that
// one request can take; its 16-bit count could ask for 65535.
constexpr unsigned ms_maxPings = 1000;

// Where the error answer to a request goes: the bootloader answers on its own
// channel, everything else on the main answer channel, where a host reading a
// data channel meets it as an out-of-band frame.
uint8_t ErrorChannel(uint8_t requestChannel)
{
    return requestChannel == ms_ch54 ? ms_ch54 : ms_ch4D;
}

// A field filled to its last byte needs no terminator: the scan stops at `maximum`. The caller
// guarantees that this many bytes are readable.
std::string ZeroTerminated(const uint8_t* p, size_t maximum)
{
    size_t n = 0;
    while (n < maximum && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Longer text is cut at the width, and shorter text leaves the rest of the field as it was, so
// callers start from a zeroed record. No terminator is added when the text fills the field, and
// the record must already be large enough.
void PutText(Bytes& record, size_t offset, size_t width, const std::string& text)
{
    const size_t n = std::min(width, text.size());
    std::copy_n(text.begin(), n, record.begin() + static_cast<long>(offset));
}

} // namespace

// The join timer starts at 0 because SetDefaults can end in StartJoin, which cancels whatever
// number it finds there. The defaults are set before the transport exists, so its identity
// callback finds the USB fields filled.
CSimInterface::CSimInterface(CEventLoop& loop, const TInterfaceConfig& config)
    : m_loop(loop), m_config(config), m_usbWanted(!config.unplugged), m_card(config.cardDir),
      m_receiver(
          loop, [this](const Bytes& b) { SendToUsb(b); },
          [this](CXModemReceiver::EEnd end, const Bytes& data) { OnTransferEnd(end, data); }),
      m_joinTimer(0)
{
    SetDefaults();
    if (!m_config.usbPath.empty()) {
        m_usb.reset(new CUsbTransport(
            loop, m_config.usbPath, [this]() { return UsbIdentity(); },
            [this](const std::shared_ptr<MEndpoint>& ep, const uint8_t* data, size_t length) {
                OnBytes(ep, data, length);
            }));
        m_usb->SetLinkUs(m_config.linkUs);
    }
}

CSimInterface::~CSimInterface()
{
    m_loop.Cancel(m_joinTimer);
}

void CSimInterface::SetDefaults()
{
    const int i = m_config.index;
    m_usbVid = 0x0483;
    m_usbPid = 0xA00F;
    m_usbManufacturer = "VX Diagnostics";
    m_usbProduct = "VX-417wifi";

    m_snPrefix = 1;
    m_snRange = 0;
    m_snNumber = 123455 + static_cast<uint32_t>(i);
    uint8_t checked[5] = {m_snPrefix};
    PutBE32(checked + 1, m_snNumber);
    // The check covers the prefix and the big-endian number but not the range byte. Interface 1
    // has number 123456, so the bytes are 01 00 01 E2 40.
    m_snCheck = crc16_ccitt(checked, 5);
    if (!m_config.serial.empty()) {
        std::string error;
        if (!Set("serial", m_config.serial, error))
            Log("ignoring --serial: " + error);
        else if (i > 1)
            m_snNumber += static_cast<uint32_t>(i - 1);
    }

    m_fwMajor = 0;
    m_fwMinor = 251;
    m_baseMajorA = 1;
    m_baseMinorA = 4;
    m_baseMajorB = 2;
    m_baseMinorB = 7;
    m_baseBuild = 5;
    m_cbMajor = 0;
    m_cbMinor = 64;
    m_datapack = 12;
    m_blVersion = {1, 3, 0};
    m_updateStatus.assign(10, 0);
    m_registered = false;
    // A negative value stands for "not set" in both fields: a headerless image then raises the
    // minor version by one, and FirmwareStatus reports the real state.
    m_nextFwMinor = -1;
    m_fwStatusOverride = -1;

    m_fwValid = !m_config.damaged;
    m_mode = m_fwValid ? EMode::EApp : EMode::EBoot;
    m_epoch = 1;
    m_neverBack = false;
    m_takeNothingCount = 0;
    m_takeNothingForever = false;
    m_restartMs = m_config.restartMs;
    m_resetDelayMs = 100;
    m_frameTimeoutMs = 500;
    m_cIntervalMs = 1000;
    m_damageNextImage = false;

    // On the namespace's LAN the interface's WiFi address is its LAN address;
    // without one it sits on a network of its own.
    m_ip = m_config.lanAddress;
    if (m_ip == 0)
        ParseIPv4("192.168.1." + std::to_string(19 + i), m_ip);
    m_netmask = 0x00FFFFFFu;
    m_gateway = (m_ip & m_netmask) | (1u << 24);
    m_dns1 = m_gateway;
    m_dns2 = 0;
    // The first byte, 0x02, marks a locally administered address, and the index in the last byte
    // keeps the interfaces of one simulation apart.
    m_mac = {0x02, 0x56, 0x58, 0x00, 0x00, static_cast<uint8_t>(i)};
    m_wifiByte26 = 0;
    m_moduleMajor = 4;
    m_moduleMinor = 0x22;
    m_joinMs = m_config.joinMs;
    m_scanMs = m_config.scanMs;
    m_scanGapMs = 50;
    m_pingAvailable = true;

    // The password of OldRouter is hexadecimal text, which ConfigJoinable turns into the five key
    // bytes 12 34 56 78 90; the other passwords are compared as plain text.
    m_scan = {
        {"Workshop", 2, 80, "vx417-demo", false},
        {"Garage-5G", 2, 62, "motorbike", false},
        {"OpenCafe", 0, 35, "", false},
        {"OldRouter", 1, 20, "1234567890", false},
        {"Backoffice", 2, 15, "hidden-net", true},
    };
    // This configuration matches the Workshop entry above in name, encryption (byte 46) and
    // passphrase (from byte 62), so a fresh interface can join. Changing one side alone leaves it
    // off its network.
    m_wifiConfig.assign(ms_wifiConfigSize, 0);
    PutText(m_wifiConfig, 0, 32, "Workshop");
    m_wifiConfig[32] = 0;
    m_wifiConfig[33] = 1;
    m_wifiConfig[46] = 2;
    PutText(m_wifiConfig, 62, 63, "vx417-demo");
    // The last four digits of the serial number end this name: 123456 gives VX417_3456.
    PutText(m_wifiConfig, 125, 16, "VX417_" + std::to_string(m_snNumber % 10000));
    m_lastWifiWritten.clear();

    m_ping.Clear();
    // The router's entry copies the gateway address, so it must be added after m_gateway is known.
    m_ping.Add({"router.lan", m_gateway, {2, 3}, ".", 0});
    uint32_t a = 0;
    ParseIPv4("93.184.216.34", a);
    m_ping.Add({"www.example.com", a, {24, 26, 25}, ".", 0});
    ParseIPv4("198.51.100.7", a);
    m_ping.Add({"lossy.example.net", a, {40}, "..x..", 0});
    ParseIPv4("203.0.113.9", a);
    // At 1500 ms this host is slower than the 1000 ms StartPing assumes when a request names no
    // time-out, so it counts as lost unless the request allows at least 1500.
    m_ping.Add({"slow.example.org", a, {1500}, ".", 0});

    // Bytes 17 to 20 need no value here, because SDRecord writes the card's present capacity there
    // for each answer.
    m_sdRecord.assign(ms_sdRecordSize, 0);
    m_sdRecord[1] = 3;
    PutText(m_sdRecord, 2, 2, "SD");
    PutText(m_sdRecord, 4, 6, "SC16G");
    m_sdRecord[10] = 0x80;
    PutBE32(&m_sdRecord[11], 0x12345678);
    m_sdRecord[15] = 6;
    m_sdRecord[16] = 19;
    m_sdRecord[30] = 10;
    m_writeLimit = ms_maxFileWrite;

    // Creating the entries at zero makes them present before their first event. The counters per
    // command, named "cmd." and the key, are not among them.
    for (const char* name :
         {"beeps", "commands", "usb-commands", "lan-commands", "restarts", "ma-resets", "bl-resets", "stray-bytes",
          "bad-checksums", "frame-timeouts", "errors-sent", "wifi-writes", "scans", "pings", "files-written",
          "xmodem-transfers", "silenced", "ignored"})
        m_counters[name] = 0;

    m_joined = false;
    // This comes last because joining compares m_wifiConfig with m_scan. The join is immediate
    // here, whereas a restart takes m_joinMs.
    if (m_mode == EMode::EApp)
        StartJoin(true);
}

// Without a USB path, or when configured as unplugged, there is nothing to plug and the start
// succeeds; `error` is left alone.
bool CSimInterface::Start(std::string& error)
{
    if (m_usb && m_usbWanted)
        return m_usb->Plug(error);
    return true;
}

void CSimInterface::Log(const std::string& text) const
{
    std::fprintf(stderr, "devsim[%d]: %s\n", m_config.index, text.c_str());
}

// Prefix 1 and number 123456 give "01-123456-" followed by the check as four hexadecimal digits.
// USB uses this text, while the protocol sends the same fields in binary through SerialRecord.
std::string CSimInterface::SerialText() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2u-%.6u-%.4X", static_cast<unsigned>(m_snPrefix),
                  static_cast<unsigned>(m_snNumber), static_cast<unsigned>(m_snCheck));
    return text;
}

// Built from the current fields at each call, so a new serial number or firmware version shows in
// the next identity asked for. Major version 3 gives release 0x0103.
CUsbTransport::TIdentity CSimInterface::UsbIdentity() const
{
    CUsbTransport::TIdentity id;
    id.vendorId = m_usbVid;
    id.productId = m_usbPid;
    id.release = static_cast<uint16_t>(0x0100 | (m_fwMajor & 0xFF));
    id.manufacturer = m_usbManufacturer;
    id.product = m_usbProduct;
    id.serial = SerialText();
    return id;
}

// The bootloader has no WiFi, so the LAN side is silent there, while the interface is off, and
// while a join is still pending.
bool CSimInterface::AnswersLan() const
{
    return m_mode == EMode::EApp && m_joined;
}

// ------------------------------------------------------------------ receiving

void CSimInterface::OnBytes(const std::shared_ptr<MEndpoint>& endpoint, const uint8_t* data, size_t length)
{
    // While off, bytes are dropped before they reach the parser, so they leave no half frame
    // behind for the next boot.
    if (m_mode == EMode::EOff)
        return;
    if (!endpoint->IsUsb() || m_mode != EMode::EBoot || !m_receiver.Armed()) {
        FeedParser(endpoint, data, length);
        return;
    }
    // The bootloader waiting for an image still answers its own channel, so
    // bytes go to the frame receiver until a SOH at a frame boundary starts
    // a transfer; from then on they are the XModem receiver's.
    size_t i = 0;
    // The mode is tested again for each byte because the end of a transfer can restart the
    // interface from inside Feed. What is left of the chunk is then dropped, as for any device
    // that is off.
    while (i < length && m_mode == EMode::EBoot) {
        if (m_receiver.Active()
            || (m_receiver.Armed() && endpoint->m_parser.AtBoundary() && data[i] == CXModemReceiver::ms_SOH)) {
            m_receiver.Feed(data[i++]);
            continue;
        }
        // Feeding single bytes keeps AtBoundary up to date for the next one. A larger piece could
        // run past the end of a frame and swallow the SOH behind it, while a 0x01 inside a frame,
        // such as the code of a reset command, must stay with the parser.
        FeedParser(endpoint, data + i, 1);
        ++i;
    }
}

void CSimInterface::FeedParser(const std::shared_ptr<MEndpoint>& endpoint, const uint8_t* data, size_t length)
{
    if (length == 0)
        return;
    std::vector<CFrameParser::TEvent> events;
    endpoint->m_parser.Feed(data, length, events);
    for (const CFrameParser::TEvent& e : events) {
        if (e.kind == CFrameParser::EKind::EStray) {
            Count("stray-bytes");
            // One error answer per run of noise, not one per byte. The
            // bootloader drops noise silently: its line also carries XModem,
            // whose leftovers (an ACK after a cancel) are no one's request.
            if (!endpoint->m_inStrayRun && m_mode == EMode::EApp) {
                endpoint->m_inStrayRun = true;
                AnswerError(endpoint, ms_ch4D, e.stray, EInvalidSync);
            }
            continue;
        }
        // A complete frame ends the run of noise, so the next stray byte earns an error answer of
        // its own.
        endpoint->m_inStrayRun = false;
        OnFrame(endpoint, e.frame);
    }
    ArmPartialTimer(endpoint);
}

// Each chunk replaces the timer, so the limit measures silence and not the age of the frame: at
// 500 ms, pieces arriving 400 ms apart still make a frame. When it runs out, the partial frame is
// dropped and the error carries code 0, since no complete command was received.
void CSimInterface::ArmPartialTimer(const std::shared_ptr<MEndpoint>& endpoint)
{
    m_loop.Cancel(endpoint->m_partialTimer);
    endpoint->m_partialTimer = 0;
    if (endpoint->m_parser.AtBoundary())
        return;
    // The timer must not keep a closed connection alive, so it holds a weak pointer and does
    // nothing when the endpoint has gone.
    std::weak_ptr<MEndpoint> weak = endpoint;
    endpoint->m_partialTimer = m_loop.After(milliseconds(m_frameTimeoutMs), [this, weak]() {
        auto ep = weak.lock();
        if (!ep || !ep->IsOpen())
            return;
        ep->m_partialTimer = 0;
        ep->m_parser.DropPartial();
        Count("frame-timeouts");
        AnswerError(ep, ms_ch4D, 0, EReceiveTimeout);
    });
}

void CSimInterface::OnFrame(const std::shared_ptr<MEndpoint>& endpoint, const TFrame& frame)
{
    const uint8_t channel = frame.channel;
    // Relies on the parser to deliver no frame with an empty payload.
    const uint8_t code = frame.payload[0];
    // Reset on the main channel gives "53:01". The same key goes into the list of recent commands
    // and into the counter's name.
    const std::string key = Hex2(channel) + ":" + Hex2(code);
    m_seen.push_back(key);
    if (m_seen.size() > ms_seenKept)
        m_seen.pop_front();
    Count("commands");
    Count(endpoint->IsUsb() ? "usb-commands" : "lan-commands");
    Count("cmd." + key);
    if (m_config.verbose)
        Log(endpoint->Describe() + " <- " + Hex2(channel) + " " + ToHex(frame.payload)
            + (frame.checksumOk ? "" : " (bad checksum)"));

    // This test comes before the configured faults, so a damaged frame does not use up a fault
    // meant for a sound request.
    if (!frame.checksumOk) {
        Count("bad-checksums");
        AnswerError(endpoint, ErrorChannel(channel), code, EInvalidCommand);
        return;
    }
    if (ApplyCommandFault(endpoint, channel, code))
        return;
    // The main and boot handlers receive the parameters without the code, the data and relay
    // handlers the whole payload. The same field is therefore params[0] in the former and
    // payload[1] in the latter.
    const Bytes params(frame.payload.begin() + 1, frame.payload.end());
    switch (channel) {
    case ms_ch53:
        OnMainCommand(endpoint, code, params);
        break;
    case ms_ch54:
        OnBootCommand(endpoint, code, params);
        break;
    case ms_ch4:
        OnDataRequest(endpoint, frame.payload);
        break;
    case ms_ch10:
        OnRelayRequest(endpoint, frame.payload);
        break;
    // An unknown channel gets no answer at all, though the frame has been counted above.
    default:
        break;
    }
}

// Applies the first fault set for this channel and code, and returns true when the request is
// thereby dealt with and must not be executed. A count of 2 hits two requests and then removes the
// fault; a count of 0 keeps it in force.
bool CSimInterface::ApplyCommandFault(const std::shared_ptr<MEndpoint>& endpoint, uint8_t channel, uint8_t code)
{
    for (auto it = m_commandFaults.begin(); it != m_commandFaults.end(); ++it) {
        if (it->channel != channel || it->code != code)
            continue;
        // Copied because the erase below invalidates the iterator while the fault's values are
        // still needed.
        const TCommandFault fault = *it;
        if (it->count > 0 && --it->count == 0)
            m_commandFaults.erase(it);
        if (fault.silent) {
            Count("silenced");
            return true;
        }
        AnswerError(endpoint, ErrorChannel(channel), code, fault.number);
        return true;
    }
    return false;
}

void CSimInterface::OnMainCommand(const std::shared_ptr<MEndpoint>& endpoint, uint8_t code, const Bytes& params)
{
    if (m_mode == EMode::EBoot) {
        // The bootloader knows who it is and how to restart, nothing more.
        switch (code) {
        case 0x04:
            Answer(endpoint, ms_ch4D, 0x04, SerialRecord());
            return;
        case 0x01:
            Count("ma-resets");
            Answer(endpoint, ms_ch4D, ms_codeAck, {});
            // The acknowledgement must be queued before this call, which reads the endpoint's
            // queue time to place the restart behind it.
            RestartAfterAnswers(endpoint, "reset command", false);
            return;
        case 0x06:
            Answer(endpoint, ms_ch4D, ms_codeAck, {});
            RestartAfterAnswers(endpoint, "firmware upload requested", true);
            return;
        default:
            AnswerError(endpoint, ms_ch4D, code, EInvalidCommand);
            return;
        }
    }

    switch (code) {
    case 0x04:
        Answer(endpoint, ms_ch4D, 0x04, SerialRecord());
        break;
    case 0x14:
        Answer(endpoint, ms_ch4D, 0x14, VersionsRecord());
        break;
    case 0x01:
        Count("ma-resets");
        Answer(endpoint, ms_ch4D, ms_codeAck, {});
        RestartAfterAnswers(endpoint, "reset command", false);
        break;
    case 0x06:
        Answer(endpoint, ms_ch4D, ms_codeAck, {});
        RestartAfterAnswers(endpoint, "firmware upload requested", true);
        break;
    case 0x16:
        Count("beeps");
        Log("beep (" + endpoint->Describe() + ")");
        Answer(endpoint, ms_ch4D, ms_codeAck, {});
        break;
    case 0x63:
        if (!m_card.IsPresent())
            AnswerError(endpoint, ms_ch4D, code, ENotAvailable);
        else
            Answer(endpoint, ms_ch4D, 0x63, SDRecord());
        break;
    case 0xE0:
        // Longer requests are accepted and the surplus bytes ignored; a shorter one changes
        // nothing.
        if (params.size() < ms_wifiConfigSize) {
            AnswerError(endpoint, ms_ch4D, code, EInvalidCommand);
            break;
        }
        m_lastWifiWritten.assign(params.begin(), params.begin() + ms_wifiConfigSize);
        m_wifiConfig = m_lastWifiWritten;
        Count("wifi-writes");
        Log("WiFi configuration written: \"" + ZeroTerminated(m_wifiConfig.data(), 32) + "\"");
        Answer(endpoint, ms_ch4D, ms_codeAck, {});
        // The interface leaves its network at once, even when the new configuration names the same
        // one, and is back after m_joinMs if ConfigJoinable accepts it. With a wrong key it stays
        // off the LAN, and only USB still reaches it.
        StartJoin(false);
        break;
    case 0xE1:
        Answer(endpoint, ms_ch4D, 0xE1, WifiConfigRecord());
        break;
    case 0xE2:
        Answer(endpoint, ms_ch4D, 0xE2, WifiDetailRecord());
        break;
    case 0xE3:
        StartScan(endpoint);
        break;
    case 0x58:
        StartPing(endpoint, params);
        break;
    default:
        AnswerError(endpoint, ms_ch4D, code, EInvalidCommand);
        break;
    }
}

void CSimInterface::OnBootCommand(const std::shared_ptr<MEndpoint>& endpoint, uint8_t code, const Bytes&)
{
    // The running application leaves the bootloader's channel to the
    // bootloader and refuses its requests.
    if (m_mode != EMode::EBoot) {
        AnswerError(endpoint, ms_ch54, code, EInvalidCommand);
        return;
    }
    switch (code) {
    case 0x01:
        Count("bl-resets");
        Answer(endpoint, ms_ch54, ms_codeAck, {});
        RestartAfterAnswers(endpoint, "bootloader reset", false);
        break;
    case 0x02:
        Answer(endpoint, ms_ch54, 0x02, Bytes(m_blVersion.begin(), m_blVersion.end()));
        break;
    case 0x09:
        Answer(endpoint, ms_ch54, 0x09, {FirmwareStatus()});
        break;
    default:
        AnswerError(endpoint, ms_ch54, code, EInvalidCommand);
        break;
    }
}

// The file counterpart of ApplyCommandFault, with the same counting. `status` is written only when
// the result is true; the caller then leaves the card untouched, so a forced "close" keeps the
// file open.
bool CSimInterface::ForcedFileStatus(const std::string& op, uint8_t& status)
{
    for (auto it = m_fileFaults.begin(); it != m_fileFaults.end(); ++it) {
        if (it->op != op)
            continue;
        status = it->status;
        if (it->count > 0 && --it->count == 0)
            m_fileFaults.erase(it);
        return true;
    }
    return false;
}

void CSimInterface::OnDataRequest(const std::shared_ptr<MEndpoint>& endpoint, const Bytes& payload)
{
    // The bootloader gives no answer on this channel, not even an error, so the host runs into its
    // own time-out.
    if (m_mode != EMode::EApp) {
        Count("ignored");
        return;
    }
    const uint8_t code = payload[0];
    switch (code) {
    case 0x05: {
        const Bytes record = CBVersionRecord();
        // The record starts with its own code byte 0x05, which Answer adds as well, so it is
        // skipped here.
        Answer(endpoint, ms_ch4, 0x05, Bytes(record.begin() + 1, record.end()));
        break;
    }
    case 0x0D:
        Answer(endpoint, ms_ch4, 0x0D, m_updateStatus);
        break;
    case 0x0A:
        Answer(endpoint, ms_ch4, 0x0A, {static_cast<uint8_t>(m_registered ? 1 : 0)});
        break;
    case 0x02: {
        // A request without a mode byte passes 0xFF, which is none of the card's modes.
        const uint8_t mode = payload.size() > 1 ? payload[1] : 0xFF;
        // The path field is 55 bytes; a shorter request ends it early.
        const size_t pathBytes = payload.size() > 2 ? std::min<size_t>(55, payload.size() - 2) : 0;
        const std::string path = pathBytes ? ZeroTerminated(&payload[2], pathBytes) : std::string();
        uint8_t status;
        if (!ForcedFileStatus("open", status))
            status = m_card.Open(path, mode);
        if (m_config.verbose || status != CMemoryCard::EOk)
            Log("open \"" + path + "\" mode " + std::to_string(mode) + ": status " + std::to_string(status));
        Answer(endpoint, ms_ch4, 0x02, {status});
        break;
    }
    case 0x04: {
        const size_t offered = payload.size() - 1;
        // The smallest of the three limits wins: with m_writeLimit at 64, a request carrying 200
        // bytes offers the card at most 64. The card may take fewer still, so the host must go on
        // from the count in the answer.
        const size_t n = std::min({offered, ms_maxFileWrite, static_cast<size_t>(m_writeLimit)});
        uint8_t status;
        size_t taken = 0;
        if (m_takeNothingForever || m_takeNothingCount > 0) {
            // Sound status, nothing taken: a writer that only counts on
            // progress waits for ever.
            if (!m_takeNothingForever)
                --m_takeNothingCount;
            status = CMemoryCard::EOk;
            Count("writes-refused");
        } else if (!ForcedFileStatus("write", status)) {
            status = m_card.Write(payload.data() + 1, n, taken);
        }
        Answer(endpoint, ms_ch4, 0x04, {status, static_cast<uint8_t>(taken)});
        break;
    }
    case 0x03: {
        // Only a file open for writing joins the written list when closed; a
        // file that was being read leaves it as it was.
        const size_t writtenBefore = m_card.Written().size();
        uint8_t status;
        if (!ForcedFileStatus("close", status))
            status = m_card.Close();
        // A forced status of EOk does not pass for a written file, because the card was not asked
        // to close and its list has not grown.
        if (status == CMemoryCard::EOk && m_card.Written().size() > writtenBefore) {
            const CMemoryCard::TWritten& w = m_card.Written().back();
            Count("files-written");
            Log("file written: " + w.path + " (" + std::to_string(w.size) + " bytes)");
            // A data pack announces its version in its first bytes.
            Bytes pack;
            if (w.path == "5.bin" && m_card.Get(w.path, pack) && pack.size() >= 6
                && std::memcmp(pack.data(), "VXDP", 4) == 0)
                m_datapack = static_cast<uint16_t>(GetLE16(&pack[4]));
        }
        Answer(endpoint, ms_ch4, 0x03, {status});
        break;
    }
    case 0x06: {
        // The answer's frame has an 8-bit length: after the header, the code,
        // status and count bytes and the checksum, 249 file bytes fit.
        constexpr size_t maxFileRead = 0xFF - 6;
        // A missing or zero count asks for as much as fits. A count of 255 is cut to 249, one of
        // 16 is kept.
        size_t maximum = payload.size() > 1 && payload[1] != 0 ? payload[1] : maxFileRead;
        maximum = std::min(maximum, maxFileRead);
        uint8_t status;
        Bytes data;
        if (!ForcedFileStatus("read", status))
            status = m_card.Read(maximum, data);
        Bytes answer = {status, static_cast<uint8_t>(data.size())};
        answer.insert(answer.end(), data.begin(), data.end());
        Answer(endpoint, ms_ch4, 0x06, answer);
        break;
    }
    default:
        AnswerError(endpoint, ms_ch4D, code, EInvalidCommand);
        break;
    }
}

void CSimInterface::OnRelayRequest(const std::shared_ptr<MEndpoint>& endpoint, const Bytes& payload)
{
    if (m_mode != EMode::EApp) {
        Count("ignored");
        return;
    }
    const uint8_t code = payload[0];
    switch (code) {
    case 0x01: {
        // The answer joins 8 serial bytes, 3 of the firmware version, 5 from the version record,
        // the registration flag and the firmware status: 18 bytes after the code.
        Bytes info = SerialRecord();
        info.push_back(m_fwMajor);
        info.push_back(static_cast<uint8_t>(m_fwMinor));
        info.push_back(static_cast<uint8_t>(m_fwMinor >> 8));
        const Bytes cb = CBVersionRecord();
        info.insert(info.end(), cb.begin() + 1, cb.end());
        info.push_back(m_registered ? 1 : 0);
        info.push_back(FirmwareStatus());
        Answer(endpoint, ms_ch10, 0x01, info);
        break;
    }
    case 0x02:
        if (payload.size() < 2) {
            AnswerError(endpoint, ms_ch4D, code, EInvalidCommand);
            break;
        }
        m_registered = payload[1] != 0;
        Log(m_registered ? "registered" : "registration cleared");
        Answer(endpoint, ms_ch10, 0x02, {static_cast<uint8_t>(m_registered ? 1 : 0)});
        break;
    case 0x03:
        // Eleven bytes are the code and the ten status bytes, which request 0x0D on the data
        // channel reports back unchanged.
        if (payload.size() < 11) {
            AnswerError(endpoint, ms_ch4D, code, EInvalidCommand);
            break;
        }
        m_updateStatus.assign(payload.begin() + 1, payload.begin() + 11);
        Answer(endpoint, ms_ch10, 0x03, {0});
        break;
    case 0x05:
        Answer(endpoint, ms_ch10, 0x05, {0});
        RestartAfterAnswers(endpoint, "restart relayed on channel 10", false);
        break;
    case 0x06:
        if (payload.size() < 3) {
            AnswerError(endpoint, ms_ch4D, code, EInvalidCommand);
            break;
        }
        m_datapack = static_cast<uint16_t>(GetLE16(&payload[1]));
        Answer(endpoint, ms_ch10, 0x06, {0});
        break;
    case 0x08:
        Answer(endpoint, ms_ch10, 0x08, Bytes(payload.begin() + 1, payload.end()));
        break;
    default:
        AnswerError(endpoint, ms_ch4D, code, EInvalidCommand);
        break;
    }
}

// Sends one answer per network, each with the total and its own index. An empty list still
// produces one record, with total 0, so the host learns that the scan is over. The first answer
// leaves after m_scanMs and the others follow at m_scanGapMs: with 50 ms, the third comes 100 ms
// after the first.
void CSimInterface::StartScan(const std::shared_ptr<MEndpoint>& endpoint)
{
    Count("scans");
    std::vector<TScanEntry> list = m_scan;
    const size_t total = list.empty() ? 1 : list.size();
    for (size_t i = 0; i < total; ++i) {
        Bytes record(37, 0);
        record[0] = static_cast<uint8_t>(list.size());
        record[1] = static_cast<uint8_t>(i);
        if (i < list.size()) {
            // A hidden network keeps its place in the count but is reported with an empty name.
            if (!list[i].hidden)
                PutText(record, 2, 32, list[i].ssid);
            record[35] = list[i].encryption;
            record[36] = list[i].sortKey;
        }
        Answer(endpoint, ms_ch4D, 0xE3, record, m_scanMs + static_cast<unsigned>(i) * m_scanGapMs);
    }
}

void CSimInterface::StartPing(const std::shared_ptr<MEndpoint>& endpoint, const Bytes& params)
{
    // The fields are the address at 0, the host name at 4 to 67, and 16-bit values at 68, 70, 72
    // and 74. Byte 76 is required but not read.
    if (params.size() < 77) {
        AnswerError(endpoint, ms_ch4D, 0x58, EInvalidCommand);
        return;
    }
    if (!m_pingAvailable || !m_joined) {
        AnswerError(endpoint, ms_ch4D, 0x58, ENotAvailable);
        return;
    }
    const uint32_t address = GetLE32(&params[0]);
    const std::string host = ZeroTerminated(&params[4], 64);
    unsigned timeout = GetLE16(&params[68]);
    if (timeout == 0)
        timeout = 1000;
    const unsigned interval = GetLE16(&params[70]);
    // A count of 0 still sends one ping, and 65535 is cut to 1000.
    const unsigned count = std::min(std::max(GetLE16(&params[72]), 1u), ms_maxPings);
    const unsigned size = GetLE16(&params[74]);

    CPingTable::TTarget* target = nullptr;
    uint32_t resolved = 0;
    // The name is resolved before anything is acknowledged, so the host sees either one error or
    // an acknowledgement followed by the ping records.
    if (!m_ping.Resolve(address, host, target, resolved)) {
        Log("ping: cannot resolve \"" + host + "\"");
        AnswerError(endpoint, ms_ch4D, 0x58, EResolveFailed);
        return;
    }
    Answer(endpoint, ms_ch4D, ms_codeAck, {});
    // `at` is the time of each answer, counted from the request: every ping adds its reply time,
    // or the whole time-out when lost, and then the interval. With times 24, 26 and 25 and an
    // interval of 100, the answers are due at 24, 150 and 275 ms.
    unsigned at = 0;
    for (unsigned seq = 0; seq < count; ++seq) {
        const CPingTable::TReply reply = CPingTable::Next(target, resolved, timeout);
        Count("pings");
        // 65535 in both time fields marks a lost reply. The maximum that CPingTable derives by
        // itself stops at 65534 and so cannot be mistaken for it.
        const unsigned time = reply.answered ? reply.time : 65535;
        Bytes record(14, 0);
        PutLE32(&record[0], reply.address);
        PutLE16(&record[4], seq);
        PutLE16(&record[6], reply.answered ? 1 : 0);
        PutLE16(&record[8], time);
        PutLE16(&record[10], reply.answered ? reply.timeMax : 65535);
        PutLE16(&record[12], size);
        at += reply.answered ? reply.time : timeout;
        uint8_t code = 0x58;
        // This fault counts single replies, not ping requests, so it can change the code of the
        // first few records and leave the rest of the same run as they are.
        if (m_out.pingReplyCount > 0) {
            --m_out.pingReplyCount;
            code = m_out.pingReplyCode;
        }
        Answer(endpoint, ms_ch4D, code, record, at);
        at += interval;
    }
}

// ------------------------------------------------------------------ answering

void CSimInterface::Answer(const std::shared_ptr<MEndpoint>& endpoint, uint8_t channel, uint8_t code,
                           const Bytes& data, unsigned delayMs)
{
    Bytes payload;
    payload.reserve(data.size() + 1);
    payload.push_back(code);
    payload.insert(payload.end(), data.begin(), data.end());
    SendFrame(endpoint, channel, payload, delayMs);
}

// The answer has the error code in place of the command's own; the refused command and the error
// number follow as data, so the host can tell which request failed.
void CSimInterface::AnswerError(const std::shared_ptr<MEndpoint>& endpoint, uint8_t channel, uint8_t code,
                                uint8_t number)
{
    Count("errors-sent");
    Answer(endpoint, channel, ms_codeError, {code, number});
}

// Builds the frame, applies the configured output faults and queues the result. The fault counts
// go down when the frame is made, not when it leaves, so a frame dropped by a restart has used
// them up all the same.
void CSimInterface::SendFrame(const std::shared_ptr<MEndpoint>& endpoint, uint8_t channel, const Bytes& payload,
                              unsigned delayMs)
{
    Bytes frame = CFrameParser::Frame(channel, payload);
    unsigned delay = delayMs;
    if (m_out.slowMs > 0 && (m_out.slowForever || m_out.slowCount > 0)) {
        delay += m_out.slowMs;
        if (!m_out.slowForever && --m_out.slowCount == 0)
            m_out.slowMs = 0;
    }
    if (m_out.badChecksumCount > 0) {
        --m_out.badChecksumCount;
        // The checksum is the last byte of the frame, and inverting all its bits makes it wrong
        // whatever it was.
        frame.back() ^= 0xFF;
    }
    Bytes oob;
    if (m_out.oobCount > 0) {
        --m_out.oobCount;
        oob = m_out.oobFrame;
        if (oob.empty()) {
            // Something the host did not ask for, on a channel it is not
            // reading: an unsolicited notice beside a data-channel answer, a
            // data-channel frame beside a command answer.
            const uint8_t notice[] = {0x20, 0x01};
            const uint8_t data[] = {0x20};
            oob = channel == ms_ch4 || channel == ms_ch10 ? CFrameParser::Frame(ms_ch4D, notice, 2)
                                                         : CFrameParser::Frame(ms_ch4, data, 1);
        }
    }
    if (m_out.strayCount > 0) {
        --m_out.strayCount;
        // Stray bytes become part of this buffer, while the out-of-band frame is sent separately
        // before it. With both faults active the host sees that frame, then the noise, then the
        // answer.
        frame.insert(frame.begin(), m_out.stray.begin(), m_out.stray.end());
    }

    const auto now = CEventLoop::Now();
    auto when = now + milliseconds(delay);
    // An answer leaves no earlier than the one queued before it on the same endpoint, so the order
    // of requests is kept. If a ping reply is due in 1000 ms, a beep requested now is acknowledged
    // after it. Other endpoints are not held up.
    if (endpoint->m_nextAnswer > when)
        when = endpoint->m_nextAnswer;
    endpoint->m_nextAnswer = when;
    std::weak_ptr<MEndpoint> weak = endpoint;
    const bool verbose = m_config.verbose;
    Schedule(when, [this, weak, oob, frame, verbose]() {
        auto ep = weak.lock();
        if (!ep || !ep->IsOpen())
            return;
        if (!oob.empty())
            ep->Send(oob);
        ep->Send(frame);
        if (verbose)
            Log(ep->Describe() + " -> " + ToHex(frame));
    });
}

// Runs the task only if no restart came in between. Restart and Boot both raise the epoch, so work
// from one run cannot reach the host in the next.
void CSimInterface::Schedule(CEventLoop::Clock::time_point when, CEventLoop::Task task)
{
    const uint64_t epoch = m_epoch;
    m_loop.At(when, [this, epoch, task]() {
        if (epoch == m_epoch)
            task();
    });
}

// XModem replies are raw bytes and go out at once, without a frame and without waiting for queued
// answers. Without a USB session they are dropped.
void CSimInterface::SendToUsb(const Bytes& bytes)
{
    if (!m_usb)
        return;
    if (auto session = m_usb->Session())
        session->Send(bytes);
}

// ------------------------------------------------------------------ records

Bytes CSimInterface::SerialRecord() const
{
    Bytes r(8, 0);
    r[0] = m_snPrefix;
    r[1] = m_snRange;
    // Number and check are big-endian, unlike the multi-byte fields of the other records: 123456
    // is sent as 00 01 E2 40.
    PutBE32(&r[2], m_snNumber);
    PutBE16(&r[6], m_snCheck);
    return r;
}

Bytes CSimInterface::VersionsRecord() const
{
    Bytes r(10, 0);
    r[0] = m_fwMajor;
    // Each version is a major byte and a 16-bit minor with the low byte first, so 251 is sent as
    // FB 00. The build number in byte 3 stands before the versions at 4 and 7.
    PutLE16(&r[1], m_fwMinor);
    r[3] = m_baseBuild;
    r[4] = m_baseMajorA;
    PutLE16(&r[5], m_baseMinorA);
    r[7] = m_baseMajorB;
    PutLE16(&r[8], m_baseMinorB);
    return r;
}

// Byte 0 is the record's code. Both users copy from byte 1 on, so a change of layout must keep
// that byte in front.
Bytes CSimInterface::CBVersionRecord() const
{
    Bytes r(6, 0);
    r[0] = 0x05;
    r[1] = m_cbMajor;
    PutLE16(&r[2], m_cbMinor);
    PutLE16(&r[4], m_datapack);
    return r;
}

Bytes CSimInterface::WifiDetailRecord() const
{
    Bytes r(29, 0);
    // Off its network the interface has no addresses at all.
    if (m_joined) {
        PutLE32(&r[0], m_ip);
        PutLE32(&r[4], m_netmask);
        PutLE32(&r[8], m_gateway);
        PutLE32(&r[12], m_dns1);
        PutLE32(&r[16], m_dns2);
    }
    // The hardware address and the module version are reported whether or not the interface has
    // joined.
    std::copy(m_mac.begin(), m_mac.end(), r.begin() + 20);
    r[26] = m_wifiByte26;
    r[27] = m_moduleMajor;
    r[28] = m_moduleMinor;
    return r;
}

Bytes CSimInterface::WifiConfigRecord() const
{
    // The first 47 bytes as configured; the keys never leave the device.
    Bytes r(65, 0);
    std::copy_n(m_wifiConfig.begin(), 47, r.begin());
    // Bytes 34 to 45 are blanked although they lie inside the copied part. The encryption in byte
    // 46 stays visible, and everything from byte 47 on remains zero.
    std::fill(r.begin() + 34, r.begin() + 46, 0);
    return r;
}

Bytes CSimInterface::SDRecord() const
{
    Bytes r = m_sdRecord;
    PutLE32(&r[17], m_card.CapacityKiB());
    return r;
}

// A configured override wins over the real state, but only in what is reported: Boot goes by
// m_fwValid alone.
uint8_t CSimInterface::FirmwareStatus() const
{
    if (m_fwStatusOverride >= 0)
        return static_cast<uint8_t>(m_fwStatusOverride);
    return m_fwValid ? 4 : 2;
}

// ------------------------------------------------------------------ life cycle

void CSimInterface::RestartAfterAnswers(const std::shared_ptr<MEndpoint>& endpoint, const char* why,
                                        bool intoUpload)
{
    // The restart waits for this endpoint's last queued answer and then m_resetDelayMs more;
    // answers queued later than that, on any endpoint, are lost. Two reset requests in quick
    // succession cause one restart, since the first raises the epoch under which the second was
    // scheduled.
    auto when = CEventLoop::Now();
    if (endpoint->m_nextAnswer > when)
        when = endpoint->m_nextAnswer;
    when += milliseconds(m_resetDelayMs);
    const std::string reason = why;
    Schedule(when, [this, reason, intoUpload]() { Restart(reason.c_str(), intoUpload, m_restartMs); });
}

void CSimInterface::Restart(const char* why, bool intoUpload, unsigned offMs)
{
    Log(std::string("restart: ") + why + (intoUpload ? " (into firmware upload)" : ""));
    Count("restarts");
    // Raising the epoch first invalidates all scheduled answers and restarts. The join timer is
    // not tied to the epoch and has to be cancelled by hand.
    ++m_epoch;
    m_receiver.Disarm();
    m_loop.Cancel(m_joinTimer);
    m_joinTimer = 0;
    m_joined = false;
    m_mode = EMode::EOff;
    if (m_usb)
        m_usb->Unplug(true);
    // Taken after the increment, so that only a further restart during the off time changes it.
    // That restart then brings the interface back, and this one's boot is skipped.
    const uint64_t epoch = m_epoch;
    m_loop.After(milliseconds(offMs), [this, epoch, intoUpload]() {
        if (epoch != m_epoch)
            return;
        // Works once: the interface stays off and unplugged, but a later restart boots it
        // normally.
        if (m_neverBack) {
            m_neverBack = false;
            Log("restart: the interface does not come back");
            return;
        }
        Boot(intoUpload);
    });
}

// Starts the application only when the firmware is valid and no upload was requested. The mode and
// the receiver are set before USB is plugged, so the host's first bytes meet a device that is
// ready for them. A failed plug is only logged, and the LAN side goes on without it.
void CSimInterface::Boot(bool intoUpload)
{
    ++m_epoch;
    m_mode = m_fwValid && !intoUpload ? EMode::EApp : EMode::EBoot;
    Log(m_mode == EMode::EApp ? "running firmware " + std::to_string(m_fwMajor) + "." + std::to_string(m_fwMinor)
                              : std::string(intoUpload ? "bootloader: waiting for an image"
                                                       : "bootloader: firmware damaged"));
    // With damaged firmware alone the receiver stays unarmed; the bootloader then waits for an
    // upload request, which restarts it into this branch.
    if (intoUpload)
        m_receiver.Arm(m_cIntervalMs);
    StartJoin(false);
    if (m_usb && m_usbWanted) {
        std::string error;
        if (!m_usb->Plug(error))
            Log(error);
    }
}

bool CSimInterface::ConfigJoinable() const
{
    const std::string ssid = ZeroTerminated(m_wifiConfig.data(), 32);
    if (ssid.empty())
        return false;
    const TScanEntry* network = nullptr;
    // Hidden networks can be joined by name as well. If two entries share a name, the last one
    // decides.
    for (const TScanEntry& e : m_scan)
        if (e.ssid == ssid)
            network = &e;
    // The encryption must match exactly, so a correct passphrase stored under the wrong type does
    // not join.
    if (!network || m_wifiConfig[46] != network->encryption)
        return false;
    switch (network->encryption) {
    // The configuration holds the raw key in bytes 47 to 60 and its length in byte 61, hence the
    // limit of 14. For OldRouter the length must be 5. The sizes are compared before the bytes, so
    // a key that is merely a prefix is refused.
    case 1: {
        Bytes key;
        const size_t length = m_wifiConfig[61];
        return FromHex(network->password, key) && length <= 14 && key.size() == length
               && std::equal(key.begin(), key.end(), m_wifiConfig.begin() + 47);
    }
    case 2:
        return ZeroTerminated(&m_wifiConfig[62], 63) == network->password;
    default:
        return true;
    }
}

// Drops the current connection and any join still under way before trying the present
// configuration, so only the latest attempt can succeed. Outside the application it merely clears
// the state, which is why Boot can call it in either mode.
void CSimInterface::StartJoin(bool immediately)
{
    m_loop.Cancel(m_joinTimer);
    m_joinTimer = 0;
    m_joined = false;
    if (m_mode != EMode::EApp)
        return;
    if (!ConfigJoinable()) {
        Log("WiFi: cannot join \"" + ZeroTerminated(m_wifiConfig.data(), 32) + "\"");
        return;
    }
    if (immediately) {
        m_joined = true;
        return;
    }
    m_joinTimer = m_loop.After(milliseconds(m_joinMs), [this]() {
        m_joinTimer = 0;
        m_joined = true;
        Log("WiFi: joined \"" + ZeroTerminated(m_wifiConfig.data(), 32) + "\" as " + IPv4ToString(m_ip));
    });
}

// Records what arrived and then settles the fate of the firmware. A complete or cut transfer is
// checked and leads to a restart; one that was cancelled or timed out leaves the bootloader
// running.
void CSimInterface::OnTransferEnd(CXModemReceiver::EEnd end, const Bytes& data)
{
    Count("xmodem-transfers");
    m_image.present = true;
    m_image.rawSize = data.size();
    m_image.image = CFirmwareImage::Trim(data);
    m_image.stats = m_receiver.Stats();

    const bool complete = end == CXModemReceiver::EEnd::EComplete;
    if (complete || end == CXModemReceiver::EEnd::ECut) {
        const CFirmwareImage::TCheck check = CFirmwareImage::Check(data, complete);
        // The request to damage an image is used up by the next one checked, even if that image
        // was already invalid. A cancelled transfer does not consume it.
        const bool valid = check.valid && !m_damageNextImage;
        m_damageNextImage = false;
        m_image.hasHeader = check.hasHeader;
        if (valid) {
            if (check.hasHeader) {
                m_fwMajor = check.fwMajor;
                m_fwMinor = check.fwMinor;
                m_cbMajor = check.cbMajor;
                m_cbMinor = check.cbMinor;
            } else {
                // An image without a header names no version, so the minor number is the
                // configured one or the next in line: 251 becomes 252.
                m_fwMinor = static_cast<uint16_t>(m_nextFwMinor >= 0 ? m_nextFwMinor : m_fwMinor + 1);
            }
        }
        // Must be set before the restart, because Boot reads it to choose between application and
        // bootloader.
        m_fwValid = valid;
        m_image.result = std::string(complete ? "" : "cut-") + (valid ? "installed" : "damaged");
        Log("image received: " + std::to_string(m_image.image.size()) + " bytes, " + m_image.result);
        if (complete) {
            // The EOT's acknowledgement goes out before the device leaves.
            const uint64_t epoch = m_epoch;
            m_loop.After(milliseconds(m_resetDelayMs), [this, epoch]() {
                // If a reset command has restarted the interface during the delay, the new
                // firmware is already picked up and no second restart follows.
                if (epoch == m_epoch)
                    Restart("new firmware", false, m_restartMs);
            });
        } else {
            Restart("transfer cut off", false, m_restartMs);
        }
        return;
    }

    // A transfer that broke off has overwritten part of the old firmware.
    // The bootloader does not ask again by itself: a sender that gave up
    // flushes its input until the line is quiet, and a new upload starts
    // with a new request (0x53 0x06).
    if (!data.empty())
        m_fwValid = false;
    // A transfer that ended before its first data leaves the old firmware valid, so the next plain
    // reset runs it again. Otherwise a reset returns to the bootloader.
    m_image.result = end == CXModemReceiver::EEnd::ECancelledBySender ? "cancelled-by-sender"
                     : end == CXModemReceiver::EEnd::ETimeout       ? "timeout"
                                                                    : "cancelled";
    Log("image transfer ended: " + m_image.result);
}

} // namespace devsim
