// Byte images of the interface's records, exactly as they cross the link.
//
// Multi-byte numbers are little-endian on the wire whatever the host does, so
// they are held as byte pairs and quads (TLe16, TLe32) that convert to and
// from host numbers; every record is therefore free of padding and alignment
// and can be copied to and from a frame as it stands. IPv4 addresses are four
// bytes, first octet first: read as a TLe32 their lowest byte is that octet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace norvcode {

inline uint16_t readLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t readLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline void writeLe16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void writeLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 16-bit little-endian field. Pass it to printf-style formatting through
// get(): a varargs call would otherwise receive the two bytes.
struct TLe16 {
    uint8_t bytes[2];

    uint16_t get() const { return readLe16(bytes); }
    operator uint16_t() const { return get(); }
    TLe16& operator=(uint16_t value)
    {
        writeLe16(bytes, value);
        return *this;
    }
};

// A 32-bit little-endian field.
struct TLe32 {
    uint8_t bytes[4];

    uint32_t get() const { return readLe32(bytes); }
    operator uint32_t() const { return get(); }
    TLe32& operator=(uint32_t value)
    {
        writeLe32(bytes, value);
        return *this;
    }
};

// The text of a zero-padded name field: up to its first zero byte and never
// past the field, since the device need not terminate a name that fills it.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Answer of getVersions: main firmware and base-system versions.
struct TVersionsTag {
    uint8_t fwMajor;
    TLe16 fwMinor;
    uint8_t baseBuild;
    uint8_t baseMajorA;
    TLe16 baseMinorA;
    uint8_t baseMajorB;
    TLe16 baseMinorB;
};

// Answer of getCBVersion: the code block and the data pack.
struct TCBVerResponseTag {
    uint8_t code; // 5, the request's code echoed
    uint8_t cbMajor;
    TLe16 cbMinor;
    TLe16 datapackVersion;
};

// Answer of getUpdateStatus; the status bytes are the device's own business.
struct TUpdateStatusResponseTag {
    uint8_t code; // 13, echoed
    uint8_t status[10];
};

// Answer of getWifiDetail: the device's addresses on its WiFi network.
struct TWifiDetailTag {
    TLe32 ipAddress;
    TLe32 netmask;
    TLe32 gateway;
    TLe32 dns1;
    TLe32 dns2;
    uint8_t mac[6];
    uint8_t reserved;
    uint8_t moduleMajor;
    uint8_t moduleMinor;
};

// WiFi mode, IP assignment and encryption bytes as the device codes them.
enum TWifiMode : uint8_t { EModeInfrastructure = 0, EModeAdHoc = 1, EModeWifiDirect = 2, EModeSoftAP = 3 };
enum TIPAssignment : uint8_t { EIPStatic = 0, EIPDhcp = 1, EIPAutoIP = 2, EIPDhcpServer = 3 };
enum TEncryption : uint8_t { EEncNone = 0, EEncWEP = 1, EEncWPAPhrase = 2, EEncWPAKey = 3, EEncWPS = 4 };

// The English labels of those bytes ("Invalid" for any other value); they
// are message-catalogue keys, translated where they are shown.
const char* WifiModeName(unsigned mode);
const char* IPAssignmentName(unsigned assignment);
const char* EncryptionName(unsigned encryption);

// Answer of getWifiConfig: the configured network.
struct TCurrentWifiConfigTag {
    char ssid[32]; // UTF-8, zero-terminated when shorter than 32 bytes
    uint8_t mode;
    uint8_t ipAssignment;
    uint8_t reserved1[12];
    uint8_t encryption;
    uint8_t reserved2[18];
};

// Request of setWifiConfig; begins with the layout of TCurrentWifiConfigTag.
struct TWifiConfigTag {
    char ssid[32];
    uint8_t mode;
    uint8_t ipAssignment;
    uint8_t reserved[12];
    uint8_t encryption;
    uint8_t wepKey[14];
    uint8_t wepKeyLength; // 5 or 13 with WEP, 0 otherwise
    char passphrase[63];
    char deviceName[16];
};

// Answer of getSDDetail: identification and size of the memory card. The
// main window shows it as "%d:%.2s:%.6s:%d/%d:%d:%X:%dG" from, in that order,
// manufacturerId, oemId, productName, dateFirst, dateSecond, lastValue,
// productRevision and capacity in GiB.
struct TSDDetailTag {
    uint8_t reserved0;
    uint8_t manufacturerId;
    char oemId[2];
    char productName[6];
    uint8_t productRevision;
    uint8_t reserved11[4];
    uint8_t dateFirst;
    uint8_t dateSecond;
    TLe32 capacity; // KiB
    uint8_t reserved21[9];
    uint8_t lastValue;
};

// One network found by scanWiFi.
struct TScanResultTag {
    uint8_t total; // networks the device found
    uint8_t index; // this one's number, from 0
    char ssid[33]; // UTF-8, zero-terminated
    uint8_t encryption;
    uint8_t sortKey; // the list is shown largest first
};

// Request of openFile.
struct TOpenFileTag {
    enum { EModeWrite = 1, EModeCreateDirectory = 3 };
    uint8_t code; // set to 2 by openFile
    uint8_t mode;
    char path[55]; // zero-padded
};

// Request of startPing.
struct TPingReqTag {
    TLe32 address; // 0: ping `host`
    char host[64];
    TLe16 timeout;  // ms
    TLe16 interval; // ms between pings
    TLe16 count;    // replies this request expects
    TLe16 size;     // payload bytes
    uint8_t counted; // 1: readPing counts the replies down from `count`
};

// One ping reply read by readPing.
struct TPingRspTag {
    TLe32 address;
    TLe16 reserved1;
    TLe16 status; // 1: a reply arrived
    TLe16 time;   // round trip, ms
    TLe16 timeMax;
    TLe16 reserved2;
};

// The records are copied to and from frames byte for byte: pin every size and
// the offsets other layers read.
static_assert(sizeof(TLe16) == 2 && alignof(TLe16) == 1, "TLe16 must be two plain bytes");
static_assert(sizeof(TLe32) == 4 && alignof(TLe32) == 1, "TLe32 must be four plain bytes");

static_assert(sizeof(TVersionsTag) == 10, "TVersionsTag layout");
static_assert(offsetof(TVersionsTag, fwMinor) == 1 && offsetof(TVersionsTag, baseBuild) == 3 &&
                  offsetof(TVersionsTag, baseMajorA) == 4 && offsetof(TVersionsTag, baseMinorA) == 5 &&
                  offsetof(TVersionsTag, baseMajorB) == 7 && offsetof(TVersionsTag, baseMinorB) == 8,
              "TVersionsTag offsets");

static_assert(sizeof(TCBVerResponseTag) == 6, "TCBVerResponseTag layout");
static_assert(offsetof(TCBVerResponseTag, cbMinor) == 2 && offsetof(TCBVerResponseTag, datapackVersion) == 4,
              "TCBVerResponseTag offsets");

static_assert(sizeof(TUpdateStatusResponseTag) == 11, "TUpdateStatusResponseTag layout");

static_assert(sizeof(TWifiDetailTag) == 29, "TWifiDetailTag layout");
static_assert(offsetof(TWifiDetailTag, netmask) == 4 && offsetof(TWifiDetailTag, gateway) == 8 &&
                  offsetof(TWifiDetailTag, dns1) == 12 && offsetof(TWifiDetailTag, dns2) == 16 &&
                  offsetof(TWifiDetailTag, mac) == 20 && offsetof(TWifiDetailTag, moduleMajor) == 27 &&
                  offsetof(TWifiDetailTag, moduleMinor) == 28,
              "TWifiDetailTag offsets");

static_assert(sizeof(TCurrentWifiConfigTag) == 65, "TCurrentWifiConfigTag layout");
static_assert(offsetof(TCurrentWifiConfigTag, mode) == 32 && offsetof(TCurrentWifiConfigTag, ipAssignment) == 33 &&
                  offsetof(TCurrentWifiConfigTag, encryption) == 46,
              "TCurrentWifiConfigTag offsets");

static_assert(sizeof(TWifiConfigTag) == 141, "TWifiConfigTag layout");
static_assert(offsetof(TWifiConfigTag, mode) == 32 && offsetof(TWifiConfigTag, ipAssignment) == 33 &&
                  offsetof(TWifiConfigTag, encryption) == 46 && offsetof(TWifiConfigTag, wepKey) == 47 &&
                  offsetof(TWifiConfigTag, wepKeyLength) == 61 && offsetof(TWifiConfigTag, passphrase) == 62 &&
                  offsetof(TWifiConfigTag, deviceName) == 125,
              "TWifiConfigTag offsets");

static_assert(sizeof(TSDDetailTag) == 31, "TSDDetailTag layout");
static_assert(offsetof(TSDDetailTag, manufacturerId) == 1 && offsetof(TSDDetailTag, oemId) == 2 &&
                  offsetof(TSDDetailTag, productName) == 4 && offsetof(TSDDetailTag, productRevision) == 10 &&
                  offsetof(TSDDetailTag, dateFirst) == 15 && offsetof(TSDDetailTag, dateSecond) == 16 &&
                  offsetof(TSDDetailTag, capacity) == 17 && offsetof(TSDDetailTag, lastValue) == 30,
              "TSDDetailTag offsets");

static_assert(sizeof(TScanResultTag) == 37, "TScanResultTag layout");
static_assert(offsetof(TScanResultTag, ssid) == 2 && offsetof(TScanResultTag, encryption) == 35 &&
                  offsetof(TScanResultTag, sortKey) == 36,
              "TScanResultTag offsets");

static_assert(sizeof(TOpenFileTag) == 57 && offsetof(TOpenFileTag, path) == 2, "TOpenFileTag layout");

static_assert(sizeof(TPingReqTag) == 77, "TPingReqTag layout");
static_assert(offsetof(TPingReqTag, host) == 4 && offsetof(TPingReqTag, timeout) == 68 &&
                  offsetof(TPingReqTag, interval) == 70 && offsetof(TPingReqTag, count) == 72 &&
                  offsetof(TPingReqTag, size) == 74 && offsetof(TPingReqTag, counted) == 76,
              "TPingReqTag offsets");

static_assert(sizeof(TPingRspTag) == 14, "TPingRspTag layout");
static_assert(offsetof(TPingRspTag, status) == 6 && offsetof(TPingRspTag, time) == 8 &&
                  offsetof(TPingRspTag, timeMax) == 10,
              "TPingRspTag offsets");

} // namespace norvcode
