// Every device operation as a port-independent script: what the program must
// write and what the interface answers to it.
//
// Each case runs one operation (or a short sequence that belongs together) on
// a norvcode::REV3Interface and checks its result with gtest assertions. Its
// exchanges list, in order, the exact bytes the program must send and the
// bytes the device gives back once it has received them. Nothing here
// depends on the port: answers are delivered only in response to writes, and
// no case needs a read to time out, so the same table runs over an in-memory
// port, the USB HID port and the UDP port.
//
// OperationScript follows a case as the program writes, for whatever stands
// in for the device.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvcode/CLinkException.h"
#include "norvcode/DeviceRecords.h"
#include "norvcode/IPAddressToString.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"

namespace vxtest {

using OpBytes = std::vector<uint8_t>;

// A frame with an 8-bit length: channel, length, body, XOR checksum.
inline OpBytes Frame(uint8_t channel, const OpBytes& body)
{
    // The length byte counts the whole frame: channel, length and checksum add 3 to the body. A
    // body may hold at most 252 bytes, since the cast would wrap a longer one. The largest here is
    // the 251-byte file write, which gives 254.
    OpBytes f{channel, static_cast<uint8_t>(body.size() + 3)};
    f.insert(f.end(), body.begin(), body.end());
    // The checksum covers the channel and length bytes as well as the body, so it must be computed
    // after both are in place. For channel 0x53 and body 04 the frame is 53 04 04 53.
    uint8_t x = 0;
    for (uint8_t b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

// A channel 10 frame: the length in 16 bits, low byte first.
inline OpBytes Frame16(const OpBytes& body)
{
    // The wider length field makes the overhead 4 bytes instead of 3. The body 05 01 02 gives
    // length 7, so the frame is 0A 07 00 05 01 02 and then the checksum 0B.
    const size_t length = body.size() + 4;
    OpBytes f{10, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    f.insert(f.end(), body.begin(), body.end());
    uint8_t x = 0;
    for (uint8_t b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

// The command code is simply the first body byte, so a command without parameters still has a
// one-byte body and a frame length of 4. Use this where the record holds only the parameters;
// records that carry their own code go straight to Frame.
inline OpBytes CommandFrame(uint8_t channel, uint8_t code, const OpBytes& params = {})
{
    OpBytes body{code};
    body.insert(body.end(), params.begin(), params.end());
    return Frame(channel, body);
}

// Joins the parts in order with nothing between them. It serves both to put a code in front of a
// record and to chain several complete frames into one answer.
inline OpBytes Concat(std::initializer_list<OpBytes> parts)
{
    OpBytes all;
    for (const OpBytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Copies the object's memory as it stands, so it fits only plain records whose layout in memory is
// their layout on the wire. Any byte left unset would end up in the expected request, which is why
// the builders below start from zeroed records.
template <class T>
OpBytes RecordBytes(const T& record)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    return OpBytes(p, p + sizeof record);
}

// Runs `f`, which must throw E with exactly `text` and `code`.
template <class E, class F>
void ExpectThrows(F f, const char* text, int code)
{
    // Only E and types derived from it are caught. Any other exception leaves this function and is
    // reported by whatever runs the case.
    try {
        f();
        // Reached only when f returned normally. The failure is non-fatal and throws nothing, so
        // the case carries on with its remaining checks.
        ADD_FAILURE() << "no exception; expected \"" << text << "\"";
    } catch (const E& e) {
        EXPECT_STREQ(text, e.getMessage());
        EXPECT_EQ(code, e.getErrorCode());
    }
}

// One step of the conversation. The answer may hold several frames, or more bytes than the first
// read takes, because it is handed over in one piece once the request is in.
struct OperationExchange {
    OpBytes request; // everything the program writes for this step
    OpBytes answer;  // what the device sends once the request is complete
};

// The name is a bare pointer, so it must outlive the case; the table below uses string literals.
// The run function holds the checks on results, while the exchanges hold the checks on bytes, and
// a case passes only if both agree.
struct OperationCase {
    const char* name;
    std::function<void(norvcode::REV3Interface&)> run;
    std::vector<OperationExchange> exchanges;
};

// Follows one case through the program's writes. Hand it every written
// block; when a step's request is complete it checks the bytes and returns
// the answer to deliver.
class OperationScript {
public:
    // Keeps a reference, not a copy, so the case and the table that owns it must outlive the
    // script.
    explicit OperationScript(const OperationCase& c) : m_case(c) {}

    // Requests are matched by accumulated length, not by write call, so the program may send one
    // frame in several blocks. An empty result means there is nothing to deliver yet, or that the
    // step has no answer.
    OpBytes OnWrite(const uint8_t* data, size_t length)
    {
        // The bytes are stored before the check for leftover steps, so an unexpected write stays
        // in the pending buffer and also makes Complete() return false.
        m_pending.insert(m_pending.end(), data, data + length);
        if (m_next >= m_case.exchanges.size()) {
            ADD_FAILURE() << m_case.name << ": unexpected write of " << length << " bytes";
            return {};
        }
        const OperationExchange& step = m_case.exchanges[m_next];
        // A request that stays too short is not reported here. It leaves the step open, and
        // Complete() then returns false.
        if (m_pending.size() < step.request.size())
            return {};
        // The whole buffer is compared, so surplus bytes in the block that completes the request
        // fail too. The check is non-fatal: after a mismatch the script still advances and gives
        // the answer, so the program under test is not left without one.
        EXPECT_EQ(step.request, m_pending) << m_case.name << ", step " << m_next;
        m_pending.clear();
        ++m_next;
        return step.answer;
    }

    // Every step was requested, with no bytes written beyond them.
    bool Complete() const { return m_next == m_case.exchanges.size() && m_pending.empty(); }

private:
    // Borrowed from the caller; see the constructor for how long it must live.
    const OperationCase& m_case;
    // Index of the step now being collected. It equals the number of exchanges once the last
    // request has been completed.
    size_t m_next = 0;
    OpBytes m_pending;
};

namespace opdata {

// The data behind the serial number 01-123456-ABCD. Unlike the multi-byte numbers in the other
// answers, the middle part is high byte first: 00 01 E2 40 is 0x0001E240, or 123456.
inline OpBytes SerialData() { return {0x01, 0x00, 0x00, 0x01, 0xE2, 0x40, 0xAB, 0xCD}; }

// Builds one scan answer without its code byte. The total is repeated in each record of a scan,
// and the index counts from 0.
inline norvcode::TScanResultTag ScanRecord(uint8_t total, uint8_t index, const char* ssid, uint8_t encryption,
                                           uint8_t sortKey)
{
    // The zero fill ends a name shorter than the field, because only the name's own bytes are
    // copied below.
    norvcode::TScanResultTag r{};
    r.total = total;
    r.index = index;
    // A name may fill the field without a terminating zero.
    std::memcpy(r.ssid, ssid, strnlen(ssid, sizeof r.ssid));
    r.encryption = encryption;
    r.sortKey = sortKey;
    return r;
}

// The cases use this both as the argument to startPing and as the source of the expected bytes, so
// the two sides hold the same values. The command code is not part of this record; CommandFrame
// adds it.
inline norvcode::TPingReqTag PingRequest(uint16_t count, uint8_t counted)
{
    norvcode::TPingReqTag r{};
    r.address = 0;
    // strncpy fills the rest of the field with zeros, which keeps the record's bytes the same from
    // call to call. A name as long as the field would get no terminator.
    std::strncpy(r.host, "example.test", sizeof r.host);
    r.timeout = 2000;
    r.interval = 1000;
    r.count = count;
    r.size = 64;
    r.counted = counted;
    return r;
}

// Called once for the program's argument and again for the expected request, so it must give the
// same bytes each time. That holds because the record starts zeroed and strncpy pads the text
// fields.
inline norvcode::TWifiConfigTag WifiConfig()
{
    norvcode::TWifiConfigTag c{};
    std::strncpy(c.ssid, "Garage", sizeof c.ssid);
    c.mode = norvcode::EModeInfrastructure;
    c.ipAssignment = norvcode::EIPDhcp;
    c.encryption = norvcode::EEncWPAPhrase;
    std::strncpy(c.passphrase, "correct horse", sizeof c.passphrase);
    std::strncpy(c.deviceName, "VX-417wifi", sizeof c.deviceName);
    return c;
}

// Leaves the code field at zero on purpose of the check: the caller's record must come back from
// openFile with the code filled in.
inline norvcode::TOpenFileTag OpenRequest(uint8_t mode, const char* path)
{
    norvcode::TOpenFileTag r{};
    r.mode = mode;
    std::strncpy(r.path, path, sizeof r.path);
    return r;
}

// The request as it must appear on the wire. This record carries its own code, so code 2 is set
// here and the result goes into Frame, not CommandFrame.
inline OpBytes OpenRequestBytes(uint8_t mode, const char* path)
{
    norvcode::TOpenFileTag r = OpenRequest(mode, path);
    r.code = 2;
    return RecordBytes(r);
}

// The pattern runs 1, 8, 15 and so on, modulo 256, and repeats only after 256 bytes, so a shifted
// or missing byte shows up. A shorter block equals the start of a longer one, which the capped
// write case relies on.
inline OpBytes FileBytes(size_t n)
{
    // The parentheses matter: they make n zero bytes, whereas braces would make a list holding the
    // single value n.
    OpBytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

} // namespace opdata

// Builds the table afresh on each call. The run functions are called later, so they must not refer
// to locals of this function; what they need is built inside them or captured by value.
inline std::vector<OperationCase> OperationCases()
{
    using namespace norvcode;
    using norvcode::CLinkException;
    using plkutil::IOException;
    // Main commands go out on S and their answers come back on M, so request and answer frames
    // differ in channel. Bootloader commands use T in both directions.
    const uint8_t S = 0x53, M = 0x4D, T = 0x54;
    std::vector<OperationCase> cases;

    // --- main application commands
    cases.push_back({"GetSerialNo",
                     [](REV3Interface& dev) {
                         std::string serial;
                         const Response answer = dev.getSerialNo(serial);
                         EXPECT_EQ("01-123456-ABCD", serial);
                         EXPECT_EQ(0x04, answer.getCode());
                         // The data length leaves out the code byte, so the 9-byte body gives 8.
                         // This has to be a fatal check, because the next line indexes the last
                         // data byte.
                         ASSERT_EQ(8u, answer.getDataLen());
                         EXPECT_EQ(0xCD, answer[7]);
                     },
                     {{CommandFrame(S, 0x04), Frame(M, Concat({{0x04}, opdata::SerialData()}))}}});
    cases.push_back({"GetSerialNoErrorAnswer",
                     [](REV3Interface& dev) {
                         // The marker value shows that a failed call leaves the caller's string
                         // untouched.
                         std::string serial = "unchanged";
                         ExpectThrows<CLinkException>([&] { dev.getSerialNo(serial); },
                                                      "Link error received from interface: Receive timeout",
                                                      CLinkException::ELinkError);
                         EXPECT_EQ("unchanged", serial);
                     },
                     {{CommandFrame(S, 0x04), Frame(M, {0xFF, 0x00, 0x04})}}});
    // The data differs from the good serial number only in its second byte, 02 instead of 00. The
    // frame itself is well formed, so the rejection must come from the content.
    cases.push_back({"GetSerialNoUnsupportedRange",
                     [](REV3Interface& dev) {
                         std::string serial;
                         ExpectThrows<CLinkException>([&] { dev.getSerialNo(serial); },
                                                      "Invalid response received from interface",
                                                      CLinkException::EInvalidResponse);
                     },
                     {{CommandFrame(S, 0x04), Frame(M, {0x04, 0x01, 0x02, 0x00, 0x01, 0xE2, 0x40, 0xAB, 0xCD})}}});
    cases.push_back({"GetVersions",
                     [](REV3Interface& dev) {
                         // The two-byte fields arrive low byte first: F7 00 is 247, 2F 00 is 47
                         // and 10 27 is 0x2710, or 10000.
                         TVersionsTag v{};
                         dev.getVersions(&v);
                         EXPECT_EQ(1, v.fwMajor);
                         EXPECT_EQ(247, v.fwMinor.get());
                         EXPECT_EQ(5, v.baseBuild);
                         EXPECT_EQ(2, v.baseMajorA);
                         EXPECT_EQ(47, v.baseMinorA.get());
                         EXPECT_EQ(3, v.baseMajorB);
                         EXPECT_EQ(10000, v.baseMinorB.get());
                     },
                     {{CommandFrame(S, 0x14),
                       Frame(M, {0x14, 0x01, 0xF7, 0x00, 0x05, 0x02, 0x2F, 0x00, 0x03, 0x10, 0x27})}}});
    // An answer starting with FF gives this call's own message and the code -1, not the general
    // link error text that getSerialNo and identify produce.
    cases.push_back({"GetVersionsRefused",
                     [](REV3Interface& dev) {
                         TVersionsTag v{};
                         ExpectThrows<CLinkException>([&] { dev.getVersions(&v); }, "Failed to get versions", -1);
                     },
                     {{CommandFrame(S, 0x14), Frame(M, {0xFF, 0x00, 0x01})}}});
    cases.push_back({"MAResetInterface", [](REV3Interface& dev) { dev.MAResetInterface(); },
                     {{CommandFrame(S, 0x01), Frame(M, {0xFE})}}});
    // Success for a reset is the answer FE. Echoing the command code, which identify accepts as
    // success, counts as a refusal here.
    cases.push_back({"MAResetInterfaceRefused",
                     [](REV3Interface& dev) {
                         ExpectThrows<CLinkException>([&] { dev.MAResetInterface(); }, "Failed to reset interface",
                                                      -1);
                     },
                     {{CommandFrame(S, 0x01), Frame(M, {0x01})}}});
    cases.push_back({"Identify", [](REV3Interface& dev) { dev.identify(); },
                     {{CommandFrame(S, 0x16), Frame(M, {0x16})}}});
    cases.push_back({"IdentifyErrorAnswer",
                     [](REV3Interface& dev) {
                         ExpectThrows<CLinkException>([&] { dev.identify(); },
                                                      "Link error received from interface: Invalid link command",
                                                      CLinkException::ELinkError);
                     },
                     {{CommandFrame(S, 0x16), Frame(M, {0xFF, 0x00, 0x01})}}});
    {
        // The data after the code byte, built by offset. Bytes that are not set below stay zero
        // and are not checked.
        OpBytes sd(31, 0);
        sd[1] = 0x1B;
        sd[2] = 'S';
        sd[3] = 'M';
        // Copies five letters and the terminator, filling offsets 4 to 9 just ahead of the
        // revision byte at 10.
        std::memcpy(&sd[4], "EB1QT\0", 6);
        sd[10] = 0x30;
        sd[15] = 6;
        sd[16] = 21;
        const uint32_t kib = 15523840; // 14.8 GiB
        // Stores the capacity low byte first: 15523840 is 0x00ECE000, so offsets 17 to 20 become
        // 00 E0 EC 00.
        for (int i = 0; i < 4; ++i)
            sd[17 + i] = static_cast<uint8_t>(kib >> (8 * i));
        sd[30] = 10;
        cases.push_back({"GetSDDetail",
                         [kib](REV3Interface& dev) {
                             // The expected capacity is captured by value because this function
                             // runs after the enclosing block has ended.
                             TSDDetailTag d{};
                             dev.getSDDetail(&d);
                             EXPECT_EQ(0x1B, d.manufacturerId);
                             EXPECT_EQ("SM", FieldText(d.oemId));
                             EXPECT_EQ("EB1QT", FieldText(d.productName));
                             EXPECT_EQ(0x30, d.productRevision);
                             EXPECT_EQ(6, d.dateFirst);
                             EXPECT_EQ(21, d.dateSecond);
                             EXPECT_EQ(kib, d.capacity.get());
                             EXPECT_EQ(10, d.lastValue);
                         },
                         {{CommandFrame(S, 0x63), Frame(M, Concat({{0x63}, sd}))}}});
    }
    cases.push_back({"SetWifiConfig",
                     [](REV3Interface& dev) {
                         const TWifiConfigTag c = opdata::WifiConfig();
                         dev.setWifiConfig(&c);
                     },
                     {{CommandFrame(S, 0xE0, RecordBytes(opdata::WifiConfig())), Frame(M, {0xFE})}}});
    {
        // The name has the first 32 bytes, and the zero fill ends it after "Garage". Offsets 32,
        // 33 and 46 hold mode, address assignment and encryption, which the checks read back
        // through their display names.
        OpBytes cfg(65, 0);
        std::memcpy(&cfg[0], "Garage", 6);
        cfg[32] = 0;
        cfg[33] = 1;
        cfg[46] = 2;
        cases.push_back({"GetWifiConfig",
                         [](REV3Interface& dev) {
                             TCurrentWifiConfigTag c{};
                             dev.getWifiConfig(&c);
                             EXPECT_EQ("Garage", FieldText(c.ssid));
                             EXPECT_STREQ("Infrastructure", WifiModeName(c.mode));
                             EXPECT_STREQ("DHCP Server", IPAssignmentName(c.ipAssignment));
                             EXPECT_STREQ("WPA/WPA2 phrase", EncryptionName(c.encryption));
                         },
                         {{CommandFrame(S, 0xE1), Frame(M, Concat({{0xE1}, cfg}))}}});
    }
    // The answer lists five addresses of four bytes each in reading order, then the six MAC bytes.
    // Each address is different, so two swapped fields would be noticed.
    cases.push_back({"GetWifiDetail",
                     [](REV3Interface& dev) {
                         TWifiDetailTag d{};
                         dev.getWifiDetail(&d);
                         EXPECT_EQ("192.168.1.20", IPAddressToString(d.ipAddress));
                         EXPECT_EQ("255.255.255.0", IPAddressToString(d.netmask));
                         EXPECT_EQ("192.168.1.1", IPAddressToString(d.gateway));
                         EXPECT_EQ("8.8.8.8", IPAddressToString(d.dns1));
                         EXPECT_EQ("1.0.0.1", IPAddressToString(d.dns2));
                         EXPECT_EQ(0x02, d.mac[0]);
                         EXPECT_EQ(0xAF, d.mac[5]);
                         EXPECT_EQ(0x2, d.moduleMajor);
                         EXPECT_EQ(0x1C, d.moduleMinor);
                     },
                     {{CommandFrame(S, 0xE2),
                       Frame(M, {0xE2, 192, 168, 1, 20, 255, 255, 255, 0, 192, 168, 1, 1, 8, 8, 8, 8, 1, 0, 0, 1,
                                 0x02, 0x11, 0x22, 0x33, 0x44, 0xAF, 0x00, 0x02, 0x1C})}}});
    // One request brings three frames. The record with an empty name must be dropped although its
    // sort key of 99 is the highest, and the other two must come back in falling order of key, 90
    // before 40, the reverse of their arrival.
    cases.push_back({"ScanWiFi",
                     [](REV3Interface& dev) {
                         std::vector<TScanResultTag> networks;
                         dev.scanWiFi(networks);
                         ASSERT_EQ(2u, networks.size());
                         EXPECT_EQ("Workshop", FieldText(networks[0].ssid));
                         EXPECT_EQ(90, networks[0].sortKey);
                         EXPECT_EQ("Garage", FieldText(networks[1].ssid));
                         EXPECT_EQ(2, networks[1].encryption);
                     },
                     {{CommandFrame(S, 0xE3),
                       Concat({Frame(M, Concat({{0xE3}, RecordBytes(opdata::ScanRecord(3, 0, "Garage", 2, 40))})),
                               Frame(M, Concat({{0xE3}, RecordBytes(opdata::ScanRecord(3, 1, "", 0, 99))})),
                               Frame(M, Concat({{0xE3}, RecordBytes(opdata::ScanRecord(3, 2, "Workshop", 3, 90))}))})}}});
    cases.push_back({"ScanWiFiNothingFound",
                     [](REV3Interface& dev) {
                         // The list starts with one element to prove that the scan clears old
                         // contents. A single record with a total of 0 is the whole answer, so the
                         // call must not wait for more.
                         std::vector<TScanResultTag> networks(1);
                         dev.scanWiFi(networks);
                         EXPECT_TRUE(networks.empty());
                     },
                     {{CommandFrame(S, 0xE3),
                       Frame(M, Concat({{0xE3}, RecordBytes(opdata::ScanRecord(0, 0, "", 0, 0))}))}}});
    // Reading the reply sends nothing, so the acknowledgement FE and the ping reply are both
    // delivered after the one request. startPing must consume only the first frame and leave the
    // second for readPing.
    cases.push_back({"StartPingReadPing",
                     [](REV3Interface& dev) {
                         const TPingReqTag req = opdata::PingRequest(1, 1);
                         dev.startPing(&req);
                         TPingRspTag reply{};
                         EXPECT_TRUE(dev.readPing(&reply));
                         EXPECT_EQ("10.77.0.1", IPAddressToString(reply.address));
                         EXPECT_EQ(1, reply.status.get());
                         EXPECT_EQ(12, reply.time.get());
                         // The reply's numbers are low byte first: 2C 01 is 0x012C, or 300.
                         EXPECT_EQ(300, reply.timeMax.get());
                     },
                     {{CommandFrame(S, 0x58, RecordBytes(opdata::PingRequest(1, 1))),
                       Concat({Frame(M, {0xFE}),
                               Frame(M, {0x58, 10, 77, 0, 1, 0, 0, 1, 0, 12, 0, 0x2C, 0x01, 0, 0})})}}});
    // The error value 0F gets a message of its own, with the code -1 in place of ELinkError.
    cases.push_back({"StartPingUnresolvedHost",
                     [](REV3Interface& dev) {
                         const TPingReqTag req = opdata::PingRequest(1, 1);
                         ExpectThrows<CLinkException>([&] { dev.startPing(&req); }, "Failed to resolve domain name",
                                                      -1);
                     },
                     {{CommandFrame(S, 0x58, RecordBytes(opdata::PingRequest(1, 1))),
                       Frame(M, {0xFF, 0x00, 0x0F})}}});

    // --- bootloader commands
    cases.push_back({"BLResetInterface", [](REV3Interface& dev) { dev.BLResetInterface(); },
                     {{CommandFrame(T, 0x01), Frame(T, {0xFE})}}});
    // The three version bytes follow the code, which must not be copied into the caller's array.
    cases.push_back({"GetBLVersion",
                     [](REV3Interface& dev) {
                         uint8_t v[3] = {};
                         dev.getBLVersion(v);
                         EXPECT_EQ(1, v[0]);
                         EXPECT_EQ(2, v[1]);
                         EXPECT_EQ(3, v[2]);
                     },
                     {{CommandFrame(T, 0x02), Frame(T, {0x02, 1, 2, 3})}}});
    cases.push_back({"GetFWStatus", [](REV3Interface& dev) { EXPECT_EQ(4, dev.getFWStatus()); },
                     {{CommandFrame(T, 0x09), Frame(T, {0x09, 0x04})}}});
    cases.push_back({"GetFWStatusErrorAnswer",
                     [](REV3Interface& dev) {
                         ExpectThrows<CLinkException>([&] { dev.getFWStatus(); },
                                                      "Link error received from interface: Invalid sync byte",
                                                      CLinkException::ELinkError);
                     },
                     {{CommandFrame(T, 0x09), Frame(T, {0xFF, 0x00, 0x09})}}});

    // --- channel 4 requests
    cases.push_back({"GetCBVersion",
                     [](REV3Interface& dev) {
                         TCBVerResponseTag v{};
                         dev.getCBVersion(&v);
                         // Channel 4 records include the code as their first field, so it is
                         // checked along with the data. The version fields are low byte first: 3F
                         // 00 is 63 and 07 02 is 0x0207.
                         EXPECT_EQ(5, v.code);
                         EXPECT_EQ(1, v.cbMajor);
                         EXPECT_EQ(63, v.cbMinor.get());
                         EXPECT_EQ(0x0207, v.datapackVersion.get());
                     },
                     {{Frame(4, {0x05}), Frame(4, {0x05, 0x01, 0x3F, 0x00, 0x07, 0x02})}}});
    // The frame body has 8 bytes but the version record takes 6. The last two must stay queued for
    // the channel, so that readCBData returns them without another request.
    cases.push_back({"GetCBVersionThenReadCBData",
                     [](REV3Interface& dev) {
                         TCBVerResponseTag v{};
                         dev.getCBVersion(&v);
                         uint8_t rest[2] = {};
                         ASSERT_EQ(2, dev.readCBData(rest, sizeof rest));
                         EXPECT_EQ(0xAB, rest[0]);
                         EXPECT_EQ(0xCD, rest[1]);
                     },
                     {{Frame(4, {0x05}), Frame(4, {0x05, 0x01, 0x3F, 0x00, 0x07, 0x02, 0xAB, 0xCD})}}});
    // The device refuses a data request with an error answer on 0x4D: the
    // read ends with its error at once, the bytes the channel had queued go
    // with the failed request, and the next request is answered as usual.
    cases.push_back({"GetCBVersionErrorAnswer",
                     [](REV3Interface& dev) {
                         TCBVerResponseTag v{};
                         // This first call succeeds and leaves AB CD queued on the channel, which
                         // sets up the check that the failed request discards them.
                         dev.getCBVersion(&v);
                         ExpectThrows<CLinkException>([&] { dev.getCBVersion(&v); },
                                                      "Link error received from interface: Receive timeout",
                                                      CLinkException::ELinkError);
                         // Clearing the record ensures that the values checked next come from the
                         // third answer. Had AB CD stayed queued, the code read there would be AB
                         // instead of 5.
                         v = TCBVerResponseTag{};
                         dev.getCBVersion(&v);
                         EXPECT_EQ(5, v.code);
                         EXPECT_EQ(2, v.cbMajor);
                     },
                     {{Frame(4, {0x05}), Frame(4, {0x05, 0x01, 0x3F, 0x00, 0x07, 0x02, 0xAB, 0xCD})},
                      {Frame(4, {0x05}), Frame(M, {0xFF, 0x05, 0x04})},
                      {Frame(4, {0x05}), Frame(4, {0x05, 0x02, 0x40, 0x00, 0x07, 0x02})}}});
    cases.push_back({"GetUpdateStatus",
                     [](REV3Interface& dev) {
                         TUpdateStatusResponseTag s{};
                         dev.getUpdateStatus(&s);
                         EXPECT_EQ(0x0D, s.code);
                         EXPECT_EQ(1, s.status[0]);
                         EXPECT_EQ(10, s.status[9]);
                     },
                     {{Frame(4, {0x0D}), Frame(4, {0x0D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}}});
    cases.push_back({"IsRegistered", [](REV3Interface& dev) { EXPECT_TRUE(dev.isRegistered()); },
                     {{Frame(4, {0x0A, 0x00}), Frame(4, {0x0A, 0x01})}}});
    // An answer with the code but no flag byte means not registered. It must neither throw nor
    // wait for a second byte.
    cases.push_back({"IsRegisteredCodeOnly", [](REV3Interface& dev) { EXPECT_FALSE(dev.isRegistered()); },
                     {{Frame(4, {0x0A, 0x00}), Frame(4, {0x0A})}}});
    cases.push_back({"OpenFileForWriting",
                     [](REV3Interface& dev) {
                         TOpenFileTag req = opdata::OpenRequest(TOpenFileTag::EModeWrite, "/5.bin");
                         dev.openFile(&req);
                         EXPECT_EQ(2, req.code);
                     },
                     {{Frame(4, opdata::OpenRequestBytes(1, "/5.bin")), Frame(4, {0x02, 0x00})}}});
    // Status 8 counts as success when the mode is 3, creating a directory. The next case sends the
    // same path and gets the same status with mode 1, and there it must throw.
    cases.push_back({"CreateExistingDirectory",
                     [](REV3Interface& dev) {
                         TOpenFileTag req = opdata::OpenRequest(TOpenFileTag::EModeCreateDirectory, "/maps");
                         dev.openFile(&req);
                     },
                     {{Frame(4, opdata::OpenRequestBytes(3, "/maps")), Frame(4, {0x02, 0x08})}}});
    cases.push_back({"OpenFileAccessDenied",
                     [](REV3Interface& dev) {
                         TOpenFileTag req = opdata::OpenRequest(TOpenFileTag::EModeWrite, "/maps");
                         ExpectThrows<IOException>([&] { dev.openFile(&req); }, "Failed to open file: 8", 8);
                     },
                     {{Frame(4, opdata::OpenRequestBytes(1, "/maps")), Frame(4, {0x02, 0x08})}}});
    // Of the 300 bytes offered only the first 250 are sent, in a frame of length 254. The result
    // is the 240 the device reports as written, not the number sent, so a caller has to continue
    // from that count.
    cases.push_back({"WriteFileCappedAt250",
                     [](REV3Interface& dev) {
                         const OpBytes data = opdata::FileBytes(300);
                         EXPECT_EQ(240u, dev.writeFile(data.data(), 300));
                     },
                     {{Frame(4, Concat({{0x04}, opdata::FileBytes(250)})), Frame(4, {0x04, 0x00, 240})}}});
    // The byte after the code is the status. A non-zero value becomes both the exception's code
    // and the end of its text, whatever count follows it.
    cases.push_back({"WriteFileRefused",
                     [](REV3Interface& dev) {
                         const OpBytes data = opdata::FileBytes(3);
                         ExpectThrows<IOException>([&] { dev.writeFile(data.data(), 3); }, "Failed to write file: 7",
                                                   7);
                     },
                     {{Frame(4, Concat({{0x04}, opdata::FileBytes(3)})), Frame(4, {0x04, 0x07, 0x00})}}});
    cases.push_back({"CloseFile", [](REV3Interface& dev) { dev.closeFile(); },
                     {{Frame(4, {0x03}), Frame(4, {0x03, 0x00})}}});

    // --- the server relay's path: raw channel writes and channel answers
    cases.push_back({"RelayMainCommand",
                     [](REV3Interface& dev) {
                         const uint8_t command[] = {0x14};
                         dev.writeChannel(0x53, command, sizeof command);
                         // The reader asks for channel 0x53, the one it wrote to, although the
                         // answer arrives on 0x4D.
                         const Response r = dev.readChannelResponse(0x53);
                         EXPECT_EQ(0x14, r.getCode());
                         EXPECT_EQ(10u, r.getDataLen());
                     },
                     {{CommandFrame(S, 0x14), Frame(M, {0x14, 1, 0xF7, 0, 5, 2, 0x2F, 0, 3, 0x10, 0x27})}}});
    // Channel 10 takes the 16-bit length frame in both directions, so the same two relay calls
    // must pick the framing from the channel number.
    cases.push_back({"RelayChannel10",
                     [](REV3Interface& dev) {
                         const uint8_t command[] = {0x05, 0x01, 0x02};
                         dev.writeChannel(10, command, sizeof command);
                         const Response r = dev.readChannelResponse(10);
                         EXPECT_EQ(0x85, r.getCode());
                         ASSERT_EQ(2u, r.getDataLen());
                         EXPECT_EQ(0x00, r[0]);
                         EXPECT_EQ(0x42, r[1]);
                     },
                     {{Frame16({0x05, 0x01, 0x02}), Frame16({0x85, 0x00, 0x42})}}});
    // The caller must keep the returned table alive and unchanged while an OperationScript refers
    // to one of its cases.
    return cases;
}

} // namespace vxtest
