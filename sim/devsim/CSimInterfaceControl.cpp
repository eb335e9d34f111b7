// The control channel's view of one interface: its state to set and read,
// its faults, and what it observed. sim/README.md lists every request.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "norvcode/crc16.h"
#include "sim/devsim/CControlAnswer.h"
#include "sim/devsim/CControlLine.h"
#include "sim/devsim/CSimInterface.h"

namespace devsim {

namespace {

// Takes exact lower-case words only, so "On" fails. A failed parse leaves value untouched, and the
// caller has to look at the result.
bool ParseBool(const std::string& text, bool& value)
{
    if (text == "1" || text == "on" || text == "true" || text == "yes") {
        value = true;
        return true;
    }
    if (text == "0" || text == "off" || text == "false" || text == "no") {
        value = false;
        return true;
    }
    return false;
}

// Parses at full width and narrows only after the range check, so maximum must fit T: 0xFF for a
// uint8_t, 0xFFFF for a uint16_t. On failure out keeps its old value.
template <typename T>
bool ParseNumber(const std::string& text, unsigned long long maximum, T& out)
{
    unsigned long long v = 0;
    if (!ParseUnsigned(text, maximum, v))
        return false;
    out = static_cast<T>(v);
    return true;
}

// "A.B": a first number of 8 bits and a second of 16.
bool ParseVersion(const std::string& text, uint8_t& major, uint16_t& minor)
{
    // Splits at the first dot and checks each side against its own width: "3.260" gives major 3
    // and minor 260, while "260.3" fails because 260 does not fit 8 bits.
    const size_t dot = text.find('.');
    return dot != std::string::npos && ParseNumber(text.substr(0, dot), 0xFF, major)
           && ParseNumber(text.substr(dot + 1), 0xFFFF, minor);
}

// Keeps empty parts, since the callers count parts to check a format. Empty text gives no parts at
// all.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    // getline reports no empty part after a final separator, so it is added here: "1-2-" gives
    // "1", "2" and "", three parts instead of two.
    if (!text.empty() && text.back() == separator)
        parts.push_back(std::string());
    return parts;
}

std::string Version(unsigned major, unsigned minor)
{
    return std::to_string(major) + "." + std::to_string(minor);
}

// Reads a fixed-size field that is zero-terminated only when the text is shorter than the field.
// The bound matters for a full one: a 32-byte SSID has no zero after it.
std::string ZeroTerminatedText(const uint8_t* p, size_t maximum)
{
    size_t n = 0;
    while (n < maximum && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The precision pads with zeros to at least `digits` places: 0x1A2 with 4 digits gives "0x01A2". A
// wider value is not cut.
std::string Hex0x(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%.*X", digits, value);
    return text;
}

} // namespace

// Applies one key=value pair to the interface. False comes with a text in error, which Control
// passes on as the failure of the whole request.
bool CSimInterface::Set(const std::string& key, const std::string& value, std::string& error)
{
    bool flag = false;
    uint32_t address = 0;
    Bytes bytes;
    // Lets each branch refuse its value in one statement: it fills error with the key and value
    // and returns the false that Set has to return.
    auto bad = [&]() {
        error = "bad value for " + key + ": " + value;
        return false;
    };

    if (key == "serial") {
        // PP-NNNNNN-CCCC as the utility shows it: decimal, decimal, hex.
        const std::vector<std::string> parts = Split(value, '-');
        unsigned long long prefix, number, check;
        // The check part is written without a prefix, so "0x" is put before it to have it read as
        // hexadecimal: "00FF" becomes 255. All three parts go to locals first, so a bad serial
        // changes none of the identity fields.
        if (parts.size() != 3 || !ParseUnsigned(parts[0], 0xFF, prefix) || !ParseUnsigned(parts[1], 0xFFFFFFFF, number)
            || !ParseUnsigned("0x" + parts[2], 0xFFFF, check))
            return bad();
        m_snPrefix = static_cast<uint8_t>(prefix);
        m_snNumber = static_cast<uint32_t>(number);
        m_snCheck = static_cast<uint16_t>(check);
    } else if (key == "prefix") {
        if (!ParseNumber(value, 0xFF, m_snPrefix))
            return bad();
    } else if (key == "number") {
        if (!ParseNumber(value, 0xFFFFFFFF, m_snNumber))
            return bad();
    } else if (key == "check") {
        if (!ParseNumber(value, 0xFFFF, m_snCheck))
            return bad();
    } else if (key == "range") {
        if (!ParseNumber(value, 0xFF, m_snRange))
            return bad();
    } else if (key == "fw") {
        if (!ParseVersion(value, m_fwMajor, m_fwMinor))
            return bad();
    } else if (key == "cb") {
        if (!ParseVersion(value, m_cbMajor, m_cbMinor))
            return bad();
    } else if (key == "base") {
        // "A.B-C.D-E", the order of the utility's "Base System version".
        const std::vector<std::string> parts = Split(value, '-');
        // The order is version A, version B, build: "1.20-2.5-7" sets A to 1.20, B to 2.5 and the
        // build to 7. Status prints the same form, so its text can be given back here.
        if (parts.size() != 3 || !ParseVersion(parts[0], m_baseMajorA, m_baseMinorA)
            || !ParseVersion(parts[1], m_baseMajorB, m_baseMinorB) || !ParseNumber(parts[2], 0xFF, m_baseBuild))
            return bad();
    } else if (key == "datapack") {
        if (!ParseNumber(value, 0xFFFF, m_datapack))
            return bad();
    } else if (key == "bl") {
        const std::vector<std::string> parts = Split(value, '.');
        if (parts.size() != 3)
            return bad();
        for (size_t i = 0; i < 3; ++i)
            if (!ParseNumber(parts[i], 0xFF, m_blVersion[i]))
                return bad();
    } else if (key == "registered") {
        if (!ParseBool(value, m_registered))
            return bad();
    } else if (key == "update-status") {
        // The record has a fixed length of 10 bytes, so other lengths are refused even when the
        // hexadecimal is good.
        if (!FromHex(value, bytes) || bytes.size() != 10)
            return bad();
        m_updateStatus = bytes;
    } else if (key == "next-fw") {
        // The number is parsed as 16 bits and then widened into an int member. That keeps -1, the
        // mark for "auto", outside the range a request can give.
        uint16_t minor = 0;
        if (value == "auto")
            m_nextFwMinor = -1;
        else if (ParseNumber(value, 0xFFFF, minor))
            m_nextFwMinor = minor;
        else
            return bad();
    } else if (key == "fw-status") {
        // Same scheme as next-fw: a status of 0 to 255 never meets -1, which means that no
        // override is set.
        uint8_t status = 0;
        if (value == "auto")
            m_fwStatusOverride = -1;
        else if (ParseNumber(value, 0xFF, status))
            m_fwStatusOverride = status;
        else
            return bad();
    } else if (key == "damaged") {
        // Takes effect at once, as if the interface had just failed to start
        // its firmware (or, cleared, had just started it).
        if (!ParseBool(value, flag))
            return bad();
        // Kept even while the interface is off; only the switch of mode below needs it to be
        // powered.
        m_fwValid = !flag;
        if (m_mode != EMode::EOff) {
            // Counts as a restart, because Schedule drops tasks that were queued before one.
            // Disarming the receiver ends a pending upload, so a damaged interface shows as "boot"
            // in Status and not as "upload".
            ++m_epoch;
            m_receiver.Disarm();
            m_mode = flag ? EMode::EBoot : EMode::EApp;
            StartJoin(true);
        }
    } else if (key == "ssid") {
        // The SSID field is the first 32 bytes of the configuration. A name of exactly 32 bytes is
        // allowed and leaves no terminating zero.
        if (value.size() > 32)
            return bad();
        // The whole field is cleared before the copy. Otherwise a shorter name would keep the tail
        // of the old one: "Lab" written over "Office" would read "Labice".
        std::fill(m_wifiConfig.begin(), m_wifiConfig.begin() + 32, 0);
        std::copy(value.begin(), value.end(), m_wifiConfig.begin());
    } else if (key == "passphrase") {
        // The passphrase has the 63 bytes from offset 62 to 124. A longer one would run into the
        // device name, which starts at 125.
        if (value.size() > 63)
            return bad();
        std::fill(m_wifiConfig.begin() + 62, m_wifiConfig.begin() + 125, 0);
        std::copy(value.begin(), value.end(), m_wifiConfig.begin() + 62);
    } else if (key == "encryption") {
        // Byte 46 of the configuration is the encryption, 32 the WiFi mode and 33 the IP
        // assignment. Status and wifi-written read the same offsets, so a change of layout has to
        // reach all three places.
        if (!ParseNumber(value, 0xFF, m_wifiConfig[46]))
            return bad();
    } else if (key == "wifi-mode") {
        if (!ParseNumber(value, 0xFF, m_wifiConfig[32]))
            return bad();
    } else if (key == "ip-assignment") {
        if (!ParseNumber(value, 0xFF, m_wifiConfig[33]))
            return bad();
    } else if (key == "joined") {
        if (!ParseBool(value, flag))
            return bad();
        // A join still under way is cancelled first, or its timer could later overwrite the state
        // forced here. Timer id 0 stands for no join pending.
        m_loop.Cancel(m_joinTimer);
        m_joinTimer = 0;
        // Only running firmware can be on a network. With joined=1 in boot mode or while off, the
        // request succeeds but the state stays not joined.
        m_joined = flag && m_mode == EMode::EApp;
    } else if (key == "ip" || key == "netmask" || key == "gateway" || key == "dns1" || key == "dns2") {
        if (!ParseIPv4(value, address))
            return bad();
        // The condition above admits just these five keys, so the last alternative can only be
        // dns2. A key added there needs its own case here.
        uint32_t* field = key == "ip" ? &m_ip : key == "netmask" ? &m_netmask : key == "gateway" ? &m_gateway
                        : key == "dns1" ? &m_dns1 : &m_dns2;
        *field = address;
    } else if (key == "mac") {
        if (!FromHex(value, bytes) || bytes.size() != 6)
            return bad();
        // The size check above is what keeps this copy inside the 6-byte array.
        std::copy(bytes.begin(), bytes.end(), m_mac.begin());
    } else if (key == "module") {
        // Shown by the utility as "%X.%X", so given in hexadecimal here.
        const size_t dot = value.find('.');
        // Both halves are read as hexadecimal: "2.1F" gives major 2 and minor 31.
        if (dot == std::string::npos || !ParseNumber("0x" + value.substr(0, dot), 0xFF, m_moduleMajor)
            || !ParseNumber("0x" + value.substr(dot + 1), 0xFF, m_moduleMinor))
            return bad();
    } else if (key == "join-ms") {
        // The times in milliseconds share this upper limit of 3600000, which is one hour.
        if (!ParseNumber(value, 3600000, m_joinMs))
            return bad();
    } else if (key == "scan-ms") {
        if (!ParseNumber(value, 3600000, m_scanMs))
            return bad();
    } else if (key == "scan-gap-ms") {
        if (!ParseNumber(value, 3600000, m_scanGapMs))
            return bad();
    } else if (key == "restart-ms") {
        if (!ParseNumber(value, 3600000, m_restartMs))
            return bad();
    } else if (key == "reset-delay-ms") {
        if (!ParseNumber(value, 3600000, m_resetDelayMs))
            return bad();
    } else if (key == "frame-timeout-ms") {
        if (!ParseNumber(value, 3600000, m_frameTimeoutMs) || m_frameTimeoutMs == 0)
            return bad();
    } else if (key == "c-interval-ms") {
        if (!ParseNumber(value, 3600000, m_cIntervalMs) || m_cIntervalMs == 0)
            return bad();
    } else if (key == "xmodem-timeout-ms") {
        // Parsed into a local, so that a timeout of 0 is refused before the receiver gets to see
        // it.
        unsigned ms = 0;
        if (!ParseNumber(value, 3600000, ms) || ms == 0)
            return bad();
        m_receiver.SetIdleTimeoutMs(ms);
    } else if (key == "link-us") {
        unsigned us = 0;
        if (!ParseNumber(value, 1000000, us))
            return bad();
        // Stored in the configuration, which Status reports, and also handed to the transport,
        // which would otherwise go on with the old delay. Without USB only the stored value
        // changes. The limit is one second.
        m_config.linkUs = us;
        if (m_usb)
            m_usb->SetLinkUs(us);
    } else if (key == "link-slots") {
        // This setting lives in the transport alone, so an interface without USB refuses it, with
        // the same "bad value" text as for a word that is no boolean.
        if (!ParseBool(value, flag) || !m_usb)
            return bad();
        m_usb->SetLinkSlots(flag);
    } else if (key == "card") {
        if (!ParseBool(value, flag))
            return bad();
        m_card.SetPresent(flag);
    } else if (key == "card-protect") {
        if (!ParseBool(value, flag))
            return bad();
        m_card.SetWriteProtected(flag);
    } else if (key == "card-capacity-kib") {
        uint32_t kib = 0;
        if (!ParseNumber(value, 0xFFFFFFFF, kib))
            return bad();
        m_card.SetCapacityKiB(kib);
    } else if (key == "sd-record") {
        if (!FromHex(value, bytes) || bytes.size() != ms_sdRecordSize)
            return bad();
        // The capacity in KiB sits at bytes 17 to 20, lowest byte first: 00 00 10 00 is 1048576
        // KiB, or 1 GiB. It is passed to the card so that record and card agree. The size check
        // above makes the read at 17 valid.
        m_sdRecord = bytes;
        // The capacity field stays the card's own.
        m_card.SetCapacityKiB(GetLE32(&bytes[17]));
    } else if (key == "write-limit") {
        if (!ParseNumber(value, ms_maxFileWrite, m_writeLimit) || m_writeLimit == 0)
            return bad();
    } else if (key == "ping-available") {
        if (!ParseBool(value, m_pingAvailable))
            return bad();
    } else if (key == "vid") {
        if (!ParseNumber(value, 0xFFFF, m_usbVid))
            return bad();
    } else if (key == "pid") {
        if (!ParseNumber(value, 0xFFFF, m_usbPid))
            return bad();
    } else if (key == "product") {
        m_usbProduct = value;
    } else if (key == "manufacturer") {
        m_usbManufacturer = value;
    } else {
        // An unknown key is an error and not ignored, so a mistyped setting in a test script shows
        // up at once.
        error = "unknown setting: " + key;
        return false;
    }
    return true;
}

void CSimInterface::Status(CControlAnswer& a) const
{
    // "upload" is not a mode of its own: it is boot mode with the receiver armed. EApp and EOff
    // are tested first, so the receiver's state counts in boot mode only.
    const char* mode = m_mode == EMode::EApp ? "app" : m_mode == EMode::EOff ? "off"
                       : m_receiver.Armed()  ? "upload"
                                             : "boot";
    a.Add("interface", m_config.index);
    a.Add("mode", mode);
    a.Add("usb", m_usb ? m_usb->Path() : std::string());
    // Without USB there is no transport to ask, so the USB flags report false instead of being
    // left out of the answer.
    a.Add("plugged", m_usb && m_usb->Plugged());
    a.Add("session", m_usb && m_usb->Session() != nullptr);
    a.Add("lan", m_config.lanAddress ? IPv4ToString(m_config.lanAddress) : std::string());
    a.Add("serial", SerialText());
    a.Add("range", static_cast<unsigned>(m_snRange));
    a.Add("fw", Version(m_fwMajor, m_fwMinor));
    a.Add("base", Version(m_baseMajorA, m_baseMinorA) + "-" + Version(m_baseMajorB, m_baseMinorB) + "-"
                      + std::to_string(m_baseBuild));
    a.Add("cb", Version(m_cbMajor, m_cbMinor));
    a.Add("datapack", static_cast<unsigned>(m_datapack));
    a.Add("bl", std::to_string(m_blVersion[0]) + "." + std::to_string(m_blVersion[1]) + "."
                    + std::to_string(m_blVersion[2]));
    a.Add("fw-valid", m_fwValid);
    a.Add("fw-status", static_cast<unsigned>(FirmwareStatus()));
    a.Add("registered", m_registered);
    a.Add("update-status", ToHex(m_updateStatus));
    // The name ends at its first zero or after 32 bytes. The hexadecimal copy covers the same
    // bytes and shows a name exactly when it holds bytes that do not print as text.
    const std::string ssid = ZeroTerminatedText(m_wifiConfig.data(), 32);
    a.Add("ssid", ssid);
    a.Add("ssid-hex", ToHex(reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size()));
    a.Add("encryption", static_cast<unsigned>(m_wifiConfig[46]));
    a.Add("wifi-mode", static_cast<unsigned>(m_wifiConfig[32]));
    a.Add("ip-assignment", static_cast<unsigned>(m_wifiConfig[33]));
    a.Add("joined", m_joined);
    a.Add("ip", IPv4ToString(m_ip));
    a.Add("netmask", IPv4ToString(m_netmask));
    a.Add("gateway", IPv4ToString(m_gateway));
    a.Add("mac", ToHex(m_mac.data(), m_mac.size()));
    a.Add("card", m_card.IsPresent());
    a.Add("card-protect", m_card.IsWriteProtected());
    a.Add("card-capacity-kib", static_cast<unsigned long long>(m_card.CapacityKiB()));
    a.Add("write-limit", m_writeLimit);
    a.Add("ping-available", m_pingAvailable);
    a.Add("link-us", m_config.linkUs);
    a.Add("link-slots", m_usb && m_usb->LinkSlots());
    a.Add("restart-ms", m_restartMs);
    a.Add("join-ms", m_joinMs);
    a.Add("scan-ms", m_scanMs);
    a.Add("never-back", m_neverBack);
}

// The first word picks the kind, the pairs carry its parameters. Each kind parses its values into
// locals and stores them only when all are good, so a refused request leaves the faults as they
// were.
bool CSimInterface::AddFault(const CControlLine& line, std::string& error)
{
    if (line.Words().empty()) {
        error = "fault needs a kind";
        return false;
    }
    const std::string kind = line.Words()[0];
    unsigned long long n = 0;
    // Reads an optional number: the fallback when the key is absent, otherwise a value checked
    // against maximum. A bad value fills error, so the branches below need only return false. The
    // fallback itself is not checked.
    auto number = [&](const char* key, unsigned long long fallback, unsigned long long maximum,
                      unsigned long long& out) {
        if (!line.Has(key)) {
            out = fallback;
            return true;
        }
        if (ParseUnsigned(line.Get(key), maximum, out))
            return true;
        error = std::string("bad ") + key + ": " + line.Get(key);
        return false;
    };
    // What an absent count means depends on the kind. For slow, error, silent and take-nothing it
    // is 0, which lasts until cleared; for stray, bad-checksum, oob, file-status and ping-reply it
    // is 1, a single use.
    unsigned long long count = 0;

    // Returns every kind of fault to its initial state, so a new kind must be reset here too.
    // Settings made with "set", such as damaged, stay, and an interface that is off is not started
    // by this.
    if (kind == "clear") {
        m_out = TOutputFaults();
        m_commandFaults.clear();
        m_fileFaults.clear();
        m_receiver.m_faults = CXModemReceiver::TFaults();
        m_neverBack = false;
        m_takeNothingCount = 0;
        m_takeNothingForever = false;
        m_damageNextImage = false;
        if (m_usb)
            m_usb->SetRefuseOpens(false);
        return true;
    }
    if (kind == "slow") {
        if (!number("ms", 1000, 3600000, n) || !number("count", 0, 1000000, count))
            return false;
        m_out.slowMs = static_cast<unsigned>(n);
        m_out.slowCount = static_cast<unsigned>(count);
        // An explicit flag is needed because slowCount also gets to 0 by counting down: with
        // count=3 the fault ends after three answers, without a count it goes on.
        m_out.slowForever = count == 0;
        return true;
    }
    if (kind == "stray") {
        Bytes bytes = {0x00, 0x11};
        // The default bytes stand only when the key is absent. Given but empty is an error, as
        // there would be nothing to send.
        if (line.Has("bytes") && (!FromHex(line.Get("bytes"), bytes) || bytes.empty())) {
            error = "bad bytes";
            return false;
        }
        if (!number("count", 1, 1000000, count))
            return false;
        m_out.stray = bytes;
        m_out.strayCount = static_cast<unsigned>(count);
        return true;
    }
    if (kind == "bad-checksum") {
        if (!number("count", 1, 1000000, count))
            return false;
        m_out.badChecksumCount = static_cast<unsigned>(count);
        return true;
    }
    if (kind == "oob") {
        Bytes frame;
        // An empty oobFrame means "use a default that suits the next answer". An empty frame in
        // the request is refused, so that meaning is left to requests that name no frame.
        if (line.Has("frame") && (!FromHex(line.Get("frame"), frame) || frame.empty())) {
            error = "bad frame";
            return false;
        }
        if (!number("count", 1, 1000000, count))
            return false;
        m_out.oobFrame = frame;
        m_out.oobCount = static_cast<unsigned>(count);
        return true;
    }
    if (kind == "error" || kind == "silent") {
        unsigned long long channel, code, errorNumber;
        // The command code has no sensible default, so it is required; the fallback of 0 for cmd
        // below is therefore not reached.
        if (!line.Has("cmd")) {
            error = "fault " + kind + " needs cmd=CODE";
            return false;
        }
        if (!number("channel", CFrameParser::ms_channelMain, 0xFF, channel) || !number("cmd", 0, 0xFF, code)
            || !number("number", EInvalidCommand, 0xFF, errorNumber) || !number("count", 0, 1000000, count))
            return false;
        // Keeps at most one fault for a pair of channel and code, so the latest request wins: an
        // error fault with count=2 followed by silent for the same command leaves only the silent
        // one.
        m_commandFaults.erase(std::remove_if(m_commandFaults.begin(), m_commandFaults.end(),
                                             [&](const TCommandFault& f) {
                                                 return f.channel == channel && f.code == code;
                                             }),
                              m_commandFaults.end());
        // Both kinds share this record. For silent the error number is stored as well, but has no
        // meaning as no answer is sent.
        m_commandFaults.push_back(TCommandFault{static_cast<uint8_t>(channel), static_cast<uint8_t>(code),
                                                kind == "silent", static_cast<uint8_t>(errorNumber),
                                                static_cast<unsigned>(count)});
        return true;
    }
    if (kind == "file-status") {
        const std::string op = line.Get("op", "open");
        if (op != "open" && op != "write" && op != "close" && op != "read") {
            error = "bad op: " + op;
            return false;
        }
        unsigned long long status;
        // Without parameters this is one refused open: op defaults to open, the status to EDenied
        // and the count to 1.
        if (!number("status", CMemoryCard::EDenied, 0xFF, status) || !number("count", 1, 1000000, count))
            return false;
        // Appended without replacing, unlike the command faults, so several entries for the same
        // operation can stand in the list in the order they were requested.
        m_fileFaults.push_back(TFileFault{op, static_cast<uint8_t>(status), static_cast<unsigned>(count)});
        return true;
    }
    if (kind == "xmodem") {
        CXModemReceiver::TFaults& f = m_receiver.m_faults;
        unsigned long long naks, garbage, byte, cancelAt, cutAt, cutAck, damage;
        // The present values are the fallbacks, so a request changes only what it names and
        // requests add up: naks=2 followed by cut-at=4096 leaves both in force. To drop one, set
        // it to 0 or use "fault clear".
        if (!number("naks", f.naks, 1000000, naks) || !number("garbage", f.garbage, 1000000, garbage)
            || !number("byte", f.garbageByte, 0xFF, byte) || !number("cancel-at", f.cancelAtBlock, 1000000, cancelAt)
            || !number("cut-at", f.cutAtBytes, 0xFFFFFFFF, cutAt) || !number("cut-ack", f.cutAfterAck, 1, cutAck)
            || !number("damage", m_damageNextImage, 1, damage))
            return false;
        f.naks = static_cast<unsigned>(naks);
        f.garbage = static_cast<unsigned>(garbage);
        f.garbageByte = static_cast<uint8_t>(byte);
        f.cancelAtBlock = static_cast<unsigned>(cancelAt);
        f.cutAtBytes = cutAt;
        f.cutAfterAck = cutAck != 0;
        m_damageNextImage = damage != 0;
        return true;
    }
    if (kind == "take-nothing") {
        if (!number("count", 0, 1000000, count))
            return false;
        m_takeNothingCount = static_cast<unsigned>(count);
        // The flag tells "for ever" from a count that has run down to 0, as with slow.
        m_takeNothingForever = count == 0;
        return true;
    }
    if (kind == "never-back") {
        // Only sets the flag. It is undone by "fault clear"; an interface that has stayed off
        // needs a plug request to start again.
        m_neverBack = true;
        return true;
    }
    if (kind == "ping-reply") {
        unsigned long long code = 0;
        if (!number("code", 0xE2, 0xFF, code) || !number("count", 1, 1000000, count))
            return false;
        // The range check alone would let this code through, so it is refused here, before
        // anything is stored.
        if (code == 0x58) {
            error = "ping-reply needs a code other than 0x58";
            return false;
        }
        m_out.pingReplyCode = static_cast<uint8_t>(code);
        m_out.pingReplyCount = static_cast<unsigned>(count);
        return true;
    }
    if (kind == "usb-busy") {
        // A bare "fault usb-busy" turns the refusal on; on=0 lifts it without clearing the other
        // faults.
        bool on = true;
        if (line.Has("on") && !ParseBool(line.Get("on"), on)) {
            error = "bad on";
            return false;
        }
        if (!m_usb) {
            error = "interface is not on USB";
            return false;
        }
        m_usb->SetRefuseOpens(on);
        return true;
    }
    error = "unknown fault: " + kind;
    return false;
}

// Gives two lists, what is on the card now and what was recorded as written. Each numbers its keys
// from 0 on its own, so path.0 and written.0 need not be the same file. The counts come first and
// tell the reader how many keys to expect.
void CSimInterface::ListFiles(CControlAnswer& a) const
{
    const std::vector<CMemoryCard::TEntry> entries = m_card.List();
    a.Add("entries", static_cast<unsigned long long>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string n = std::to_string(i);
        a.Add("path." + n, entries[i].path);
        a.Add("dir." + n, entries[i].directory);
        a.Add("size." + n, static_cast<unsigned long long>(entries[i].size));
    }
    const auto& written = m_card.Written();
    a.Add("written", static_cast<unsigned long long>(written.size()));
    for (size_t i = 0; i < written.size(); ++i) {
        const std::string n = std::to_string(i);
        a.Add("written." + n, written[i].path);
        a.Add("written-size." + n, static_cast<unsigned long long>(written[i].size));
    }
}

// The result tells only whether the verb is known. A known verb that goes wrong still returns true
// and reports its failure through the answer, so a caller must not take true for success.
bool CSimInterface::Control(const CControlLine& line, CControlAnswer& a)
{
    const std::string& verb = line.Verb();
    std::string error;

    if (verb == "status") {
        Status(a);
    } else if (verb == "set") {
        for (const auto& p : line.Pairs()) {
            // This pair is no setting; Set would refuse it as an unknown key.
            if (p.first == "if")
                continue;
            // Stops at the first bad pair. The pairs applied before it stay in force, so a failed
            // request can have changed part of the state.
            if (!Set(p.first, p.second, error)) {
                a.Fail(error);
                break;
            }
        }
    } else if (verb == "plug") {
        if (!m_usb) {
            a.Fail("interface is not on USB");
        } else {
            m_usbWanted = true;
            // An interface that is off is booted instead of just being connected. The epoch moves
            // on first, so that tasks queued before the power came back are dropped.
            if (m_mode == EMode::EOff) {
                // Power comes back with the cable: even an interface that
                // did not come back from a restart starts again.
                ++m_epoch;
                Boot(false);
            } else if (!m_usb->Plug(error)) {
                a.Fail(error);
            }
        }
    } else if (verb == "unplug") {
        if (!m_usb) {
            a.Fail("interface is not on USB");
        } else {
            // Takes away the USB link but does not change m_mode here, so a later plug normally
            // just reconnects and boots only if the interface has gone off.
            m_usbWanted = false;
            m_usb->Unplug(false);
        }
    } else if (verb == "restart") {
        // The time off is the restart-ms setting unless off-ms is given, which holds for this one
        // restart and does not change the setting.
        unsigned long long off = m_restartMs;
        const std::string into = line.Get("into", "app");
        if ((line.Has("off-ms") && !ParseUnsigned(line.Get("off-ms"), 3600000, off))
            || (into != "app" && into != "upload")) {
            a.Fail("restart [off-ms=N] [into=app|upload]");
        } else {
            Restart("control request", into == "upload", static_cast<unsigned>(off));
        }
    } else if (verb == "fault") {
        if (!AddFault(line, error))
            a.Fail(error);
    } else if (verb == "counters") {
        for (const auto& c : m_counters)
            a.Add(c.first, static_cast<unsigned long long>(c.second));
        // These keys appear only for an interface on USB. The transport keeps the numbers itself,
        // so reset-counters has to clear them separately.
        if (m_usb) {
            const TUsbCounters& u = m_usb->m_counters;
            a.Add("usb-sessions", static_cast<unsigned long long>(u.sessions));
            a.Add("usb-enumerations", static_cast<unsigned long long>(u.enumerations));
            a.Add("usb-refused-opens", static_cast<unsigned long long>(u.refusedOpens));
            a.Add("usb-reports-in", static_cast<unsigned long long>(u.reportsIn));
            a.Add("usb-reports-out", static_cast<unsigned long long>(u.reportsOut));
            a.Add("usb-bad-reports", static_cast<unsigned long long>(u.badReports));
        }
    } else if (verb == "reset-counters") {
        // Set to zero, not erased, so a name counted once stays in the answer and a reader can
        // tell 0 from a missing key.
        for (auto& c : m_counters)
            c.second = 0;
        m_seen.clear();
        if (m_usb)
            m_usb->m_counters = TUsbCounters();
    } else if (verb == "seen") {
        std::string list;
        for (const std::string& s : m_seen)
            list += (list.empty() ? "" : " ") + s;
        a.Add("count", static_cast<unsigned long long>(m_seen.size()));
        a.Add("last", list);
    } else if (verb == "wifi-written") {
        // An empty buffer means that no configuration has been written; then this flag is the
        // whole answer.
        a.Add("written", !m_lastWifiWritten.empty());
        if (!m_lastWifiWritten.empty()) {
            // The offsets used below need the full 141 bytes: SSID at 0, mode at 32, IP assignment
            // at 33, encryption at 46, WEP key at 47, its length at 61, passphrase at 62 and
            // device name at 125, whose 16 bytes end the record.
            const uint8_t* w = m_lastWifiWritten.data();
            const std::string ssid = ZeroTerminatedText(w, 32);
            const std::string phrase = ZeroTerminatedText(w + 62, 63);
            a.Add("ssid", ssid);
            a.Add("ssid-hex", ToHex(reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size()));
            a.Add("wifi-mode", static_cast<unsigned>(w[32]));
            a.Add("ip-assignment", static_cast<unsigned>(w[33]));
            a.Add("encryption", static_cast<unsigned>(w[46]));
            // The length byte comes from the host and may be wrong, so it is capped at the 14
            // bytes between 47 and 60. A length of 200 shows 14 key bytes here, while the next
            // line still reports 200.
            a.Add("wep-key", ToHex(w + 47, std::min<size_t>(w[61], 14)));
            a.Add("wep-key-length", static_cast<unsigned>(w[61]));
            a.Add("passphrase", phrase);
            a.Add("passphrase-hex", ToHex(reinterpret_cast<const uint8_t*>(phrase.data()), phrase.size()));
            a.Add("device-name", ZeroTerminatedText(w + 125, 16));
            a.Add("raw", ToHex(m_lastWifiWritten));
        }
    } else if (verb == "files") {
        ListFiles(a);
    } else if (verb == "file") {
        Bytes data;
        if (!m_card.Get(line.Get("path"), data)) {
            a.Fail("no such file: " + line.Get("path"));
        } else {
            a.Add("size", static_cast<unsigned long long>(data.size()));
            a.Add("data", ToHex(data));
        }
    } else if (verb == "put-file") {
        Bytes data;
        if (!FromHex(line.Get("data"), data))
            a.Fail("bad data");
        else if (!m_card.Put(line.Get("path"), data))
            a.Fail("cannot write " + line.Get("path"));
    } else if (verb == "card-clear") {
        m_card.Clear();
    } else if (verb == "image") {
        a.Add("received", m_image.present);
        if (m_image.present) {
            const Bytes& img = m_image.image;
            a.Add("result", m_image.result);
            a.Add("size", static_cast<unsigned long long>(img.size()));
            a.Add("raw-size", static_cast<unsigned long long>(m_image.rawSize));
            // Both checksums cover the stored image, whose length is "size", and are padded to
            // full width so they compare as text.
            a.Add("crc16", Hex0x(crc16_ccitt(img.data(), static_cast<int>(img.size())), 4));
            a.Add("crc32", Hex0x(Crc32(img.data(), img.size()), 8));
            a.Add("header", m_image.hasHeader);
            a.Add("blocks", m_image.stats.blocks);
            a.Add("duplicates", m_image.stats.duplicates);
            a.Add("naks-sent", m_image.stats.naksSent);
            a.Add("bad-blocks", m_image.stats.badBlocks);
            a.Add("start-requests", m_image.stats.startRequests);
            // The contents are sent only on request, as they double in length as hexadecimal and
            // the checksums usually settle a comparison.
            if (line.Get("data") == "1")
                a.Add("data", ToHex(img));
        }
    } else if (verb == "scan-clear") {
        m_scan.clear();
    } else if (verb == "scan-add") {
        // Built in a local with defaults of encryption 2, sort key 50 and not hidden; it joins the
        // scan list only if every given field is good.
        TScanEntry e{line.Get("ssid"), 2, 50, line.Get("pass"), false};
        // A name as bytes, for names that are no text.
        bool ok = !(line.Has("ssid") && line.Has("ssid-hex"));
        if (ok && line.Has("ssid-hex")) {
            Bytes name;
            // A zero byte is refused because names end at the first zero elsewhere in this
            // simulator: 4C6162 is "Lab", but 4C0062 would be cut to "L".
            ok = FromHex(line.Get("ssid-hex"), name) && std::find(name.begin(), name.end(), 0) == name.end();
            e.ssid.assign(name.begin(), name.end());
        }
        // Checked after both ways of giving a name, so the 32-byte limit of the SSID field holds
        // for text and hexadecimal alike.
        ok = ok && e.ssid.size() <= 32;
        ok = ok && (!line.Has("enc") || ParseNumber(line.Get("enc"), 0xFF, e.encryption));
        ok = ok && (!line.Has("key") || ParseNumber(line.Get("key"), 0xFF, e.sortKey));
        ok = ok && (!line.Has("hidden") || ParseBool(line.Get("hidden"), e.hidden));
        if (!ok)
            a.Fail("scan-add ssid=NAME|ssid-hex=HEX [enc=N] [key=N] [pass=TEXT] [hidden=1]");
        else
            m_scan.push_back(e);
    } else if (verb == "ping-clear") {
        m_ping.Clear();
    } else if (verb == "ping-target") {
        CPingTable::TTarget t;
        t.name = line.Get("name");
        t.pattern = line.Get("pattern", ".");
        bool ok = ParseIPv4(line.Get("ip"), t.address);
        // A comma-separated list of times, a single 10 by default. A bad entry is still pushed as
        // 0, but ok is then false and the whole target is thrown away.
        for (const std::string& ms : Split(line.Get("times", "10"), ',')) {
            unsigned v = 0;
            ok = ok && ParseNumber(ms, 65534, v);
            t.times.push_back(v);
        }
        // The upper times are optional; without them maxTimes stays empty.
        if (line.Has("max")) {
            for (const std::string& ms : Split(line.Get("max"), ',')) {
                unsigned v = 0;
                ok = ok && ParseNumber(ms, 65534, v);
                t.maxTimes.push_back(v);
            }
        }
        // A pattern needs at least one character and may hold only "." and "x"; "..x" passes,
        // "..X" does not.
        ok = ok && t.pattern.find_first_not_of(".x") == std::string::npos && !t.pattern.empty();
        if (!ok)
            a.Fail("ping-target ip=A.B.C.D [name=HOST] [times=MS,MS...] [max=MS,MS...] [pattern=.x..]");
        else
            m_ping.Add(t);
    } else {
        // Not a verb of this class. The answer is left untouched, so the caller can still handle
        // the request or refuse it.
        return false;
    }
    return true;
}

} // namespace devsim
