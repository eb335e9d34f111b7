// Every device operation of REV3Interface over the HID port, through the
// shim, against the simulated interface; what comes back is checked against
// the interface's state as its control channel reports it.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "norvcode/IPAddressToString.h"
#include "tests/unit/simlink/SimLink.h"

namespace simlink {
namespace {

using norvcode::REV3Interface;
using Fields = std::map<std::string, std::string>;

// No padding is added, so minor 300 of major 2 reads "2.300", the notation the control requests
// and the status use.
std::string Version(unsigned major, unsigned minor)
{
    return std::to_string(major) + "." + std::to_string(minor);
}

// The program's own formatter makes the text, so comparing it with the status also checks the
// formatter and the byte order of the field.
std::string Ip(const norvcode::TLe32& field)
{
    return norvcode::IPAddressToString(field.get());
}

// The standard fixes the output of mt19937 for a given seed, so a test gets the same bytes on
// every run and platform. Each byte is the low eight bits of one draw.
Bytes Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// ------------------------------------------------------------- records --

// One record read by an operation, and the state it should show. Values the
// control channel reports are compared with its `status`; the rest are given.
struct RecordCase {
    // Becomes part of the gtest name: letters, digits and underscores, and no two rows alike.
    const char* name;
    // Control request sent before the read; empty leaves the interface as the simulator started
    // it.
    std::string setup;
    // Returns texts keyed by the names the status uses. A field under another name needs an entry
    // in `given`.
    std::function<Fields(REV3Interface&)> read;
    // Takes precedence over the status for the same key. The test walks the fields that `read`
    // returns, so a key here must be spelled as the reader spells it to take part in the check.
    Fields given;
};

Fields ReadSerial(REV3Interface& dev)
{
    std::string serial;
    dev.getSerialNo(serial);
    return {{"serial", serial}};
}

Fields ReadVersions(REV3Interface& dev)
{
    norvcode::TVersionsTag v;
    dev.getVersions(&v);
    // The two base versions and the build number are joined with dashes, so 3.10, 4.1000 and 9
    // become "3.10-4.1000-9", as the set request writes them.
    return {{"fw", Version(v.fwMajor, v.fwMinor)},
            {"base", Version(v.baseMajorA, v.baseMinorA) + "-" + Version(v.baseMajorB, v.baseMinorB) + "-" +
                         std::to_string(v.baseBuild)}};
}

Fields ReadCodeBlock(REV3Interface& dev)
{
    norvcode::TCBVerResponseTag cb;
    dev.getCBVersion(&cb);
    return {{"cb", Version(cb.cbMajor, cb.cbMinor)}, {"datapack", std::to_string(cb.datapackVersion.get())}};
}

Fields ReadUpdateStatus(REV3Interface& dev)
{
    norvcode::TUpdateStatusResponseTag s;
    dev.getUpdateStatus(&s);
    return {{"update-status", Hex(s.status, sizeof s.status)}};
}

Fields ReadRegistered(REV3Interface& dev)
{
    // The status holds the flag as text, so the bool is turned into the same "1" or "0".
    return {{"registered", dev.isRegistered() ? "1" : "0"}};
}

Fields ReadWifiConfig(REV3Interface& dev)
{
    norvcode::TCurrentWifiConfigTag c;
    dev.getWifiConfig(&c);
    return {{"ssid", norvcode::FieldText(c.ssid)},
            {"wifi-mode", std::to_string(c.mode)},
            {"ip-assignment", std::to_string(c.ipAssignment)},
            {"encryption", std::to_string(c.encryption)}};
}

Fields ReadWifiDetail(REV3Interface& dev)
{
    norvcode::TWifiDetailTag d;
    dev.getWifiDetail(&d);
    char module[16];
    // Both module numbers are printed in upper-case hex. The comparison is one of text, so a
    // module set as 5.1a has to be expected as "5.1A".
    std::snprintf(module, sizeof module, "%X.%X", d.moduleMajor, d.moduleMinor);
    return {{"ip", Ip(d.ipAddress)},    {"netmask", Ip(d.netmask)}, {"gateway", Ip(d.gateway)},
            {"dns1", Ip(d.dns1)},       {"dns2", Ip(d.dns2)},       {"mac", Hex(d.mac, sizeof d.mac)},
            {"module", module}};
}

// The card as the details page shows it, and its size in KiB.
Fields ReadSDDetail(REV3Interface& dev)
{
    norvcode::TSDDetailTag sd;
    dev.getSDDetail(&sd);
    char line[96];
    // The precisions in %.2s and %.6s stop the read at the field's width, because a text that
    // fills its field, such as "EB1QT0", has no terminating zero to stop at.
    std::snprintf(line, sizeof line, "%d:%.2s:%.6s:%d/%d:%d:%X:%dG", sd.manufacturerId, sd.oemId, sd.productName,
                  sd.dateFirst, sd.dateSecond, sd.lastValue, sd.productRevision,
                  static_cast<int>((sd.capacity.get() + 524288u) / 1048576u));
    // Adding half of 1048576 before the division rounds to the nearest G. The other card's bytes
    // 00 c0 da 01, low byte first, are 31113216 KiB; plus 524288 and divided by 1048576 that gives
    // 30, where plain division would give 29.
    return {{"card-capacity-kib", std::to_string(sd.capacity.get())}, {"sd-line", line}};
}

// A card record of another maker: 27, "SM", "EB1QT0", revision 0x30,
// made 3/21, last value 22, 31116288 KiB (30G once rounded).
const char kOtherCard[] = "001b534d454231515430"
                          "30"
                          "00000000"
                          "0315"
                          "00c0da01"
                          "000000000000000000"
                          "16";

const std::vector<RecordCase>& RecordTable()
{
    // Built on the first call and kept, so the table is ready whenever gtest asks for its size, a
    // row's name or the row itself, and an index means the same row in all three places.
    static const std::vector<RecordCase> table = {
        {"serial", "", ReadSerial, {}},
        {"serial_set", "set serial=09-004242-BEEF", ReadSerial, {{"serial", "09-004242-BEEF"}}},
        {"versions", "", ReadVersions, {}},
        // Minor numbers beyond one byte: both bytes of each, low byte first.
        {"versions_wide", "set fw=2.300 base=3.10-4.1000-9", ReadVersions, {}},
        {"code_block", "", ReadCodeBlock, {}},
        {"code_block_wide", "set cb=1.300 datapack=513", ReadCodeBlock, {}},
        {"update_status", "set update-status=0102030405060708090a", ReadUpdateStatus, {}},
        {"registered_not", "", ReadRegistered, {}},
        {"registered", "set registered=1", ReadRegistered, {}},
        {"wifi_config", "", ReadWifiConfig, {}},
        {"wifi_config_set", "set ssid=\"Shop Floor\" encryption=0 wifi-mode=3 ip-assignment=0", ReadWifiConfig,
         {}},
        {"wifi_detail", "", ReadWifiDetail, {{"dns1", "192.168.1.1"}, {"dns2", "0.0.0.0"}, {"module", "4.22"}}},
        {"wifi_detail_set",
         "set ip=10.20.30.40 netmask=255.255.0.0 gateway=10.20.0.1 dns1=10.20.0.2 dns2=10.20.0.3 "
         "mac=0a1b2c3d4e5f module=5.1a",
         ReadWifiDetail,
         {{"dns1", "10.20.0.2"}, {"dns2", "10.20.0.3"}, {"module", "5.1A"}}},
        {"sd_detail", "", ReadSDDetail, {{"sd-line", "3:SD:SC16G:6/19:10:80:15G"}}},
        {"sd_detail_set", std::string("set sd-record=") + kOtherCard, ReadSDDetail,
         {{"sd-line", "27:SM:EB1QT0:3/21:22:30:30G"}}},
    };
    return table;
}

// The parameter is an index into RecordTable(). Each row runs on a fixture object of its own, with
// its own simulator, so what one row sets does not reach the next.
class Records : public UsbLink, public ::testing::WithParamInterface<size_t> {};

TEST_P(Records, MatchTheInterfaceState)
{
    const RecordCase& c = RecordTable()[GetParam()];
    if (!c.setup.empty()) {
        // A failed ASSERT inside Control returns from Control alone. The wrapper ends the test
        // here, before a read of an interface that was not set up.
        ASSERT_NO_FATAL_FAILURE(Control(c.setup));
    }

    Fields got;
    // This has to be fatal: after a failed read `got` is empty, the loop below would run zero
    // times and the test would pass without comparing anything.
    ASSERT_EQ("", FailureOf([&]() { got = c.read(m_dev); }));
    // Taken once, after the read, so all fields are compared with the same snapshot of the
    // interface.
    const DevSimAnswer status = Status();
    for (const auto& field : got) {
        auto it = c.given.find(field.first);
        if (it != c.given.end()) {
            EXPECT_EQ(it->second, field.second) << field.first;
        } else {
            // Tells a key the status does not have from a key with a wrong value.
            ASSERT_TRUE(status.Has(field.first)) << field.first;
            EXPECT_EQ(status.Get(field.first), field.second) << field.first;
        }
    }
}

// The range excludes its end, so there is one test per row, and a row added to the table is picked
// up without a change here.
INSTANTIATE_TEST_SUITE_P(simlink, Records, ::testing::Range<size_t>(0, RecordTable().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return RecordTable()[info.param].name; });

// The tests of one behaviour each; "simlink" leads every name so that
// `ctest -R simlink` selects them.
class simlinkUsb : public UsbLink {};

// ---------------------------------------------------------------- scan --

struct Network {
    std::string ssid;
    unsigned encryption, sortKey;
    // EXPECT_EQ on vectors of networks compares element by element with this, so the order of the
    // list counts too.
    bool operator==(const Network& o) const
    {
        return ssid == o.ssid && encryption == o.encryption && sortKey == o.sortKey;
    }
};

// gtest prints a mismatch with this. It has to stay in the namespace of Network, where the lookup
// by argument type finds it.
std::ostream& operator<<(std::ostream& out, const Network& n)
{
    return out << n.ssid << "/" << n.encryption << "/" << n.sortKey;
}

// The total travels in the result records, so it is written once per record and the last one
// stands. An empty list leaves the caller's value untouched.
std::vector<Network> Scan(REV3Interface& dev, unsigned* total = nullptr)
{
    std::vector<norvcode::TScanResultTag> records;
    dev.scanWiFi(records);
    std::vector<Network> out;
    for (const auto& r : records) {
        out.push_back({norvcode::FieldText(r.ssid), r.encryption, r.sortKey});
        if (total)
            *total = r.total;
    }
    return out;
}

// Three scans on one port: the networks the simulator starts with, a list given out of order, and
// an empty one. The order of the results is part of the expectation.
TEST_F(simlinkUsb, ScanListsNamedNetworksStrongestFirst)
{
    unsigned total = 0;
    std::vector<Network> found;
    ASSERT_EQ("", FailureOf([&]() { found = Scan(m_dev, &total); }));
    EXPECT_EQ((std::vector<Network>{{"Workshop", 2, 80}, {"Garage-5G", 2, 62}, {"OpenCafe", 0, 35},
                                    {"OldRouter", 1, 20}}),
              found)
        << "the hidden network is counted but not listed";
    // Four networks are listed and one is hidden, so the total is one more than the size of the
    // list.
    EXPECT_EQ(5u, total);

    // Out of order on the air, one of them hidden.
    Control("scan-clear");
    Control("scan-add ssid=Alpha enc=0 key=40");
    Control("scan-add ssid=Bravo enc=2 key=90");
    Control("scan-add ssid=Secret enc=2 key=70 hidden=1");
    Control("scan-add ssid=\"Charlie Two\" enc=1 key=60");
    ASSERT_EQ("", FailureOf([&]() { found = Scan(m_dev, &total); }));
    // The keys were added as 40, 90, 70 and 60. The hidden 70 drops out and the others come back
    // as 90, 60, 40, while the total below still says 4.
    EXPECT_EQ((std::vector<Network>{{"Bravo", 2, 90}, {"Charlie Two", 1, 60}, {"Alpha", 0, 40}}), found);
    EXPECT_EQ(4u, total);

    Control("scan-clear");
    // No total is asked for here: without a record there is nothing to take it from.
    ASSERT_EQ("", FailureOf([&]() { found = Scan(m_dev); }));
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(3, Counter("scans"));
    // The run of answers was read to its end: the next command pairs up.
    std::string serial;
    // If a scan left part of its answer unread, this command would meet those bytes instead of its
    // own answer.
    EXPECT_EQ("", FailureOf([&]() { m_dev.getSerialNo(serial); }));
}

// ---------------------------------------------------------------- WiFi --

norvcode::TWifiConfigTag WifiConfig(const std::string& ssid, uint8_t encryption, const std::string& secret)
{
    norvcode::TWifiConfigTag c;
    // The whole record is later compared byte for byte with what the interface received, so fields
    // not set below need a known value too.
    std::memset(&c, 0, sizeof c);
    PutText(c.ssid, ssid);
    c.mode = norvcode::EModeInfrastructure;
    c.ipAssignment = norvcode::EIPDhcp;
    c.encryption = encryption;
    // Two digits make one byte: "1234567890" becomes 12 34 56 78 90 with a key length of 5. The
    // loop stops at the end of the key field and skips an odd last digit; std::stoi throws when a
    // pair does not start with a hex digit.
    if (encryption == norvcode::EEncWEP) {
        // The key as bytes; the scan list holds it as hex digits.
        for (size_t i = 0; i + 1 < secret.size() && i / 2 < sizeof c.wepKey; i += 2)
            c.wepKey[i / 2] = static_cast<uint8_t>(std::stoi(secret.substr(i, 2), nullptr, 16));
        c.wepKeyLength = static_cast<uint8_t>(secret.size() / 2);
    } else {
        PutText(c.passphrase, secret);
    }
    PutText(c.deviceName, "VX417_3456");
    return c;
}

// Writes the same configuration twice, first with a join delay that outlasts the test and then
// with a short one, so the state while joining and the state after it can each be looked at
// without a race.
TEST_F(simlinkUsb, WifiConfigurationIsTakenAtOnceAndJoinedAfterTheDelay)
{
    // A join that will not finish during this part of the test.
    Control("set join-ms=600000");
    norvcode::TWifiConfigTag config = WifiConfig("Garage-5G", norvcode::EEncWPAPhrase, "motorbike");
    ASSERT_EQ("", FailureOf([&]() { m_dev.setWifiConfig(&config); }));
    const DevSimAnswer written = m_sim.Control("wifi-written");
    // Compares the full record, which covers the layout and size of the structure as well as the
    // fields the simulator parses.
    EXPECT_EQ(Hex(&config, sizeof config), written.Get("raw")) << "the record as it was sent";
    EXPECT_EQ("motorbike", written.Get("passphrase"));

    Fields now;
    ASSERT_EQ("", FailureOf([&]() { now = ReadWifiConfig(m_dev); }));
    // The new name shows up before the join is done: the configuration read reports what was
    // written, and "joined" tells whether it took effect.
    EXPECT_EQ("Garage-5G", now["ssid"]);
    EXPECT_EQ("0", Status("joined"));
    ASSERT_EQ("", FailureOf([&]() { now = ReadWifiDetail(m_dev); }));
    EXPECT_EQ("0.0.0.0", now["ip"]) << "no address while joining";

    // The same again with a short delay: joined once it has passed.
    Control("set join-ms=200");
    // The configuration is written again to start a join under the new delay.
    ASSERT_EQ("", FailureOf([&]() { m_dev.setWifiConfig(&config); }));
    ASSERT_TRUE(DevSim::WaitFor([&]() { return Status("joined") == "1"; }));
    ASSERT_EQ("", FailureOf([&]() { now = ReadWifiDetail(m_dev); }));
    EXPECT_EQ(Status("ip"), now["ip"]);
    EXPECT_NE("0.0.0.0", now["ip"]);
    EXPECT_EQ(2, Counter("wifi-writes"));
}

TEST_F(simlinkUsb, OnlyAMatchingConfigurationJoins)
{
    // Keeps the rows that join short; the refused rows do not wait at all.
    Control("set join-ms=50");
    const struct {
        const char* ssid;
        uint8_t encryption;
        const char* secret;
        bool joins;
    } cases[] = {
        {"OpenCafe", norvcode::EEncNone, "", true},
        {"OldRouter", norvcode::EEncWEP, "1234567890", true},
        {"Backoffice", norvcode::EEncWPAPhrase, "hidden-net", true}, // hidden, joined by name
        {"Garage-5G", norvcode::EEncWPAPhrase, "motorbike", true},
        {"Garage-5G", norvcode::EEncWPAPhrase, "wrong", false},
        {"OldRouter", norvcode::EEncWEP, "1234567891", false},
        {"Workshop", norvcode::EEncNone, "", false}, // its encryption is WPA
        {"Elsewhere", norvcode::EEncNone, "", false},
    };
    // The rows share one simulator and run in order, so the refused rows follow one that joined:
    // "joined" has to go back to 0 for them. Each network name is refused just once in the table,
    // so a refusal found in the log cannot stem from an earlier row.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ssid) + "/" + c.secret);
        norvcode::TWifiConfigTag config = WifiConfig(c.ssid, c.encryption, c.secret);
        ASSERT_EQ("", FailureOf([&]() { m_dev.setWifiConfig(&config); }));
        EXPECT_EQ(c.ssid, m_sim.Control("wifi-written").Get("ssid"));
        if (c.joins) {
            EXPECT_TRUE(DevSim::WaitFor([&]() { return Status("joined") == "1"; }));
        } else {
            // Refused at once, when the configuration arrives.
            EXPECT_TRUE(Contains(m_sim.Log(), std::string("cannot join \"") + c.ssid + "\""));
            EXPECT_EQ("0", Status("joined"));
        }
    }
}

// ------------------------------------------------------------ identify --

TEST_F(simlinkUsb, IdentifyCountsABeepEachTime)
{
    ASSERT_EQ("", FailureOf([&]() { m_dev.identify(); }));
    EXPECT_EQ(1, Counter("beeps"));
    ASSERT_EQ("", FailureOf([&]() { m_dev.identify(); }));
    EXPECT_EQ(2, Counter("beeps"));
    // Counts the requests that arrived, where "beeps" counts their effect. Two of both means no
    // request was sent twice or went without a beep.
    EXPECT_EQ(2, Counter("cmd.53:16"));
}

// ---------------------------------------------------------------- ping --

norvcode::TPingReqTag PingRequest(const std::string& host, unsigned timeout, unsigned count)
{
    norvcode::TPingReqTag r;
    std::memset(&r, 0, sizeof r);
    PutText(r.host, host);
    r.timeout = static_cast<uint16_t>(timeout);
    r.interval = 10;
    r.count = static_cast<uint16_t>(count);
    r.size = 64;
    r.counted = 1;
    return r;
}

struct Reply {
    unsigned status, time, timeMax;
    bool operator==(const Reply& o) const { return status == o.status && time == o.time && timeMax == o.timeMax; }
};

std::ostream& operator<<(std::ostream& out, const Reply& r)
{
    return out << r.status << "/" << r.time << "/" << r.timeMax;
}

TEST_F(simlinkUsb, PingRepliesAndLosses)
{
    // A lost ping still yields a reply record: status 0 with both times at 65535, the largest
    // 16-bit value.
    const Reply lost = {0, 65535, 65535};
    const struct {
        const char* host;
        unsigned timeout, count;
        const char* address; // empty: the gateway's
        std::vector<Reply> replies;
    } cases[] = {
        // A reply's maximum field is its time + 5 unless the target says
        // otherwise, so that the two can be told apart.
        {"www.example.com", 1000, 3, "93.184.216.34", {{1, 24, 29}, {1, 26, 31}, {1, 25, 30}}},
        {"router.lan", 1000, 2, "", {{1, 2, 7}, {1, 3, 8}}},
        {"lossy.example.net", 200, 5, "198.51.100.7", {{1, 40, 45}, {1, 40, 45}, lost, {1, 40, 45}, {1, 40, 45}}},
        // Slower than the time-out asked for: lost, after that time-out.
        {"slow.example.org", 300, 1, "203.0.113.9", {lost}},
        {"198.51.100.7", 200, 1, "198.51.100.7", {{1, 40, 45}}},
    };
    long long pings = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        norvcode::TPingReqTag request = PingRequest(c.host, c.timeout, c.count);
        ASSERT_EQ("", FailureOf([&]() { m_dev.startPing(&request); }));
        std::vector<Reply> replies;
        std::vector<std::string> from;
        bool done = false;
        // Reads at most one reply more than expected. For three expected replies a run that does
        // not end stops after the fourth, and the surplus shows as a mismatch below instead of a
        // hang.
        while (!done && replies.size() < c.replies.size() + 1) {
            norvcode::TPingRspTag r;
            std::memset(&r, 0, sizeof r);
            ASSERT_EQ("", FailureOf([&]() { done = m_dev.readPing(&r); }));
            replies.push_back({r.status.get(), r.time.get(), r.timeMax.get()});
            from.push_back(Ip(r.address));
        }
        EXPECT_TRUE(done) << "the counted run ends with its last reply";
        EXPECT_EQ(c.replies, replies);
        // An empty address stands for the gateway's, looked up in the status so that the table
        // need not repeat it.
        const std::string address = *c.address ? c.address : Status("gateway");
        // Replies for lost pings must carry the target's address as well. The parentheses matter:
        // they ask for that many copies of the address.
        EXPECT_EQ(std::vector<std::string>(c.replies.size(), address), from);
        pings += static_cast<long long>(c.count);
    }
    // Lost pings count too: 3 + 2 + 5 + 1 + 1 makes 12.
    EXPECT_EQ(pings, Counter("pings"));
}

TEST_F(simlinkUsb, PingFailuresHaveTheirOwnTexts)
{
    const struct {
        const char* setup;
        const char* host;
        const char* failure;
        const char* undo;
    } cases[] = {
        {"", "nowhere.invalid", "Failed to resolve domain name", ""},
        {"set ping-available=0", "www.example.com", "Ping request not available", "set ping-available=1"},
        {"set joined=0", "www.example.com", "Ping request not available", "set joined=1"},
    };
    // The undo has to come before the good ping, because the setting that refuses the first ping
    // would refuse the second one as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        if (*c.setup)
            Control(c.setup);
        norvcode::TPingReqTag request = PingRequest(c.host, 1000, 1);
        // The refusal is thrown by startPing itself, so there is no reply to read for this
        // request.
        EXPECT_EQ(c.failure, FailureOf([&]() { m_dev.startPing(&request); }));
        if (*c.undo)
            Control(c.undo);
        // The link is in step: the next ping works.
        norvcode::TPingReqTag good = PingRequest("router.lan", 1000, 1);
        ASSERT_EQ("", FailureOf([&]() { m_dev.startPing(&good); }));
        norvcode::TPingRspTag reply;
        bool done = false;
        ASSERT_EQ("", FailureOf([&]() { done = m_dev.readPing(&reply); }));
        EXPECT_TRUE(done);
        EXPECT_EQ(1u, reply.status.get());
    }
}

// ---------------------------------------------------------- memory card --

// Reads a file back with the card's read request (code 6 on channel 4 after
// opening in mode 0), `chunk` bytes an answer at most (0: the device's own).
Bytes ReadBack(REV3Interface& dev, const std::string& path, uint8_t chunk)
{
    // Opens the file, asks for pieces until an answer holds none, and closes it. Failures are
    // reported with EXPECT and ADD_FAILURE, because the ASSERT macros need a function that returns
    // void. A bad answer ends the loop but still reaches the close, so the file does not stay
    // open.
    norvcode::TOpenFileTag open;
    std::memset(&open, 0, sizeof open);
    open.mode = 0;
    PutText(open.path, path);
    dev.openFile(&open);
    Bytes all;
    for (;;) {
        const uint8_t request[2] = {0x06, chunk};
        dev.writeChannel(REV3Interface::EChannelData, request, sizeof request);
        const norvcode::Response r = dev.readChannelResponse(REV3Interface::EChannelData);
        EXPECT_EQ(0x06, r.getCode());
        // The length is tested before r[0] is read. The first data byte is the status, 0 for
        // success, and the second the number of file bytes behind it.
        if (r.getCode() != 0x06 || r.getDataLen() < 2 || r[0] != 0) {
            ADD_FAILURE() << "bad read answer";
            break;
        }
        const unsigned count = r[1];
        // The length has to agree with the count: 100 file bytes make 102 data bytes.
        EXPECT_EQ(count + 2, r.getDataLen());
        if (chunk) {
            EXPECT_LE(count, chunk);
        }
        // The end of the file is an answer of zero bytes, so the last piece with content is
        // followed by one more request.
        if (count == 0)
            break;
        // Skips the status and the count.
        const uint8_t* data = r.getData().getData() + 2;
        all.insert(all.end(), data, data + count);
    }
    dev.closeFile();
    return all;
}

norvcode::TOpenFileTag OpenRequest(const std::string& path, uint8_t mode)
{
    norvcode::TOpenFileTag r;
    std::memset(&r, 0, sizeof r);
    r.mode = mode;
    PutText(r.path, path);
    return r;
}

// The card's tests see every request frame in the simulator's log.
class simlinkCard : public UsbLink {
protected:
    // Static, because the constructor calls it for the base class argument, before the base and
    // the members of the object exist.
    static DevSim::Options Verbose()
    {
        DevSim::Options o = Fast();
        o.verbose = true;
        return o;
    }
    simlinkCard() : UsbLink(Verbose()) {}

    // The data bytes of every write request the interface received, in order.
    std::vector<size_t> WriteRequestSizes() const
    {
        std::vector<size_t> sizes;
        const std::string marker = "usb <- 04 04";
        const std::string log = m_sim.Log();
        // The data stands in hex right behind the marker, two digits a byte, so 500 digits count
        // as 250. The log covers the whole run: the sizes of later writes are added behind the
        // earlier ones, and a test has to expect the full list so far.
        for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
            const size_t begin = at + marker.size();
            const size_t end = log.find_first_not_of("0123456789abcdef", begin);
            sizes.push_back((end - begin) / 2);
        }
        return sizes;
    }
};

TEST_F(simlinkCard, FilesAreWrittenAtMost250BytesAWriteAndReadBack)
{
    norvcode::TOpenFileTag dir = OpenRequest("logs", norvcode::TOpenFileTag::EModeCreateDirectory);
    ASSERT_EQ("", FailureOf([&]() { m_dev.openFile(&dir); }));
    // Drops the lines of the first call, so the message checked below can only come from the
    // second.
    m_log.Clear();
    ASSERT_EQ("", FailureOf([&]() { m_dev.openFile(&dir); })) << "an existing directory is fine";
    EXPECT_TRUE(m_log.Has(wxLOG_Message, "Access denied due to prohibited access")) << m_log.All();

    // 300 bytes are more than one request holds, so the file takes two: 250 and 50.
    const Bytes content = Random(300, 7);
    norvcode::TOpenFileTag file = OpenRequest("logs/trace.bin", norvcode::TOpenFileTag::EModeWrite);
    ASSERT_EQ("", FailureOf([&]() { m_dev.openFile(&file); }));
    unsigned first = 0, second = 0;
    ASSERT_EQ("", FailureOf([&]() { first = m_dev.writeFile(content.data(), 300); }));
    EXPECT_EQ(250u, first) << "one request carries 250 bytes at most";
    // The caller goes on from the count returned, since writeFile sends one request a call and
    // does not loop by itself.
    ASSERT_EQ("", FailureOf([&]() { second = m_dev.writeFile(content.data() + first, 300 - first); }));
    EXPECT_EQ(300u - first, second);
    ASSERT_EQ("", FailureOf([&]() { m_dev.closeFile(); }));
    EXPECT_EQ((std::vector<size_t>{250, 50}), WriteRequestSizes()) << "what each request carried";

    EXPECT_EQ(DevSim::Hex(content), m_sim.Control("file path=/logs/trace.bin").Get("data"));
    const DevSimAnswer files = m_sim.Control("files");
    EXPECT_EQ("logs/trace.bin", files.Get("written.0"));
    EXPECT_EQ("300", files.Get("written-size.0"));
    EXPECT_EQ(1, Counter("files-written"));

    // A device that takes less: the caller advances by what it took.
    Control("set write-limit=100");
    norvcode::TOpenFileTag other = OpenRequest("logs/other.bin", norvcode::TOpenFileTag::EModeWrite);
    ASSERT_EQ("", FailureOf([&]() { m_dev.openFile(&other); }));
    std::vector<unsigned> taken;
    // The limit of ten rounds ends the loop if the device takes nothing and `at` stands still.
    for (size_t at = 0; at < content.size() && taken.size() < 10;) {
        unsigned n = 0;
        ASSERT_EQ("", FailureOf([&]() { n = m_dev.writeFile(content.data() + at, unsigned(content.size() - at)); }));
        taken.push_back(n);
        at += n;
    }
    EXPECT_EQ((std::vector<unsigned>{100, 100, 100}), taken);
    // The program does not know the device's limit and keeps offering what it can: 250 of 300,
    // then the remaining 200, then 100, while 100 are taken each time. The first two sizes are
    // from the file before.
    EXPECT_EQ((std::vector<size_t>{250, 50, 250, 200, 100}), WriteRequestSizes());
    ASSERT_EQ("", FailureOf([&]() { m_dev.closeFile(); }));
    EXPECT_EQ(DevSim::Hex(content), m_sim.Control("file path=logs/other.bin").Get("data"));

    // Chunk 0 leaves the piece size to the device and 100 sets a limit; both have to give the same
    // content.
    for (uint8_t chunk : {0, 100}) {
        SCOPED_TRACE("read chunk " + std::to_string(chunk));
        Bytes back;
        ASSERT_EQ("", FailureOf([&]() { back = ReadBack(m_dev, "logs/trace.bin", chunk); }));
        EXPECT_EQ(content, back);
    }
    EXPECT_EQ(2, Counter("files-written")) << "reading writes nothing";
}

TEST_F(simlinkUsb, FileStatusesBecomeTheirExceptions)
{
    // Creates the directory too, which the first row tries to open as a file.
    Control("put-file path=logs/a.bin data=00");
    const struct {
        const char* setup;
        const char* path;
        uint8_t mode;
        int status;
    } cases[] = {
        {"", "logs", norvcode::TOpenFileTag::EModeWrite, 7},   // a directory
        {"", "nowhere/x.bin", norvcode::TOpenFileTag::EModeWrite, 5},
        {"", "bad|name.bin", norvcode::TOpenFileTag::EModeWrite, 6},
        {"", "missing.bin", 0, 4},
        // Only mode 3 lets status 8 pass.
        {"fault file-status op=open status=8", "x.bin", norvcode::TOpenFileTag::EModeWrite, 8},
        {"set card-protect=1", "p.bin", norvcode::TOpenFileTag::EModeWrite, 10},
        {"set card-protect=0 card=0", "q.bin", norvcode::TOpenFileTag::EModeWrite, 3},
    };
    // The order of the rows matters: the last one lifts the write protection set before it and
    // takes the card out, and the check of the card details after the loop relies on the card
    // being gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (*c.setup)
            Control(c.setup);
        norvcode::TOpenFileTag request = OpenRequest(c.path, c.mode);
        int code = 0;
        std::string text;
        // FailureOf returns the text alone, and the error code is wanted here too. If nothing is
        // thrown, the text stays empty and the code 0, so both checks below fail.
        try {
            m_dev.openFile(&request);
        } catch (const plkutil::IOException& e) {
            text = e.getMessage();
            code = e.getErrorCode();
        }
        EXPECT_EQ("Failed to open file: " + std::to_string(c.status), text);
        EXPECT_EQ(c.status, code);
        EXPECT_TRUE(m_log.Has(wxLOG_Message, norvcode::REV3Interface::getFileStatusText(c.status)));
    }
    EXPECT_EQ("Failed to get SD details", FailureOf([&]() {
                  norvcode::TSDDetailTag sd;
                  m_dev.getSDDetail(&sd);
              })) << "no card to describe";
    Control("set card=1");

    // Writing a file open for reading, closing with nothing open.
    norvcode::TOpenFileTag read = OpenRequest("logs/a.bin", 0);
    ASSERT_EQ("", FailureOf([&]() { m_dev.openFile(&read); }));
    // The refused write leaves the file open, so the close after it succeeds and the second close
    // is the one that finds nothing open.
    EXPECT_EQ("Failed to write file: 7", FailureOf([&]() { m_dev.writeFile("x", 1); }));
    ASSERT_EQ("", FailureOf([&]() { m_dev.closeFile(); }));
    EXPECT_EQ("Failed to close file: 9", FailureOf([&]() { m_dev.closeFile(); }));
}

// ---------------------------------------------------------- bootloader --

TEST_F(simlinkUsb, BootloaderChannelAnswersOnlyInTheBootloader)
{
    // The nines differ from the 2.5.7 set later, so the comparison below shows that the call
    // filled in the numbers.
    uint8_t version[3] = {9, 9, 9};
    // The same three calls are not known to the running application, and each fails with its own
    // text. The errors are answers, not time-outs, and the link stays usable.
    EXPECT_EQ("Failed to get version (2)", FailureOf([&]() { m_dev.getBLVersion(version); }));
    EXPECT_EQ("Link error received from interface: Invalid link command",
              FailureOf([&]() { m_dev.getFWStatus(); }));
    EXPECT_EQ("Failed to reset interface", FailureOf([&]() { m_dev.BLResetInterface(); }));
    EXPECT_EQ(0, Counter("restarts")) << "the running application ignores the bootloader's reset";

    Control("set bl=2.5.7");
    Control("restart into=upload off-ms=50");
    // Zero is the count before this restart, as the check above has just shown. The helper also
    // opens a new port, which the calls below need because the old session is over.
    ASSERT_NO_FATAL_FAILURE(ExpectLeavesAndComesBack(0, "upload"));
    ASSERT_EQ("", FailureOf([&]() { m_dev.getBLVersion(version); }));
    EXPECT_EQ(Status("bl"), std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                                std::to_string(version[2]));
    uint8_t fwStatus = 0;
    ASSERT_EQ("", FailureOf([&]() { fwStatus = m_dev.getFWStatus(); }));
    EXPECT_EQ(4, fwStatus) << "sound firmware waiting in the bootloader";
    EXPECT_EQ(Status("fw-status"), std::to_string(fwStatus));
}

// -------------------------------------------------------------- resets --

struct ResetCase {
    const char* name;
    const char* before; // control request that puts the interface in place
    std::function<void(REV3Interface&)> reset;
    // The simulator's counter that this reset must raise by exactly one.
    const char* counter;
};

const ResetCase kResets[] = {
    {"main", "", [](REV3Interface& dev) { dev.MAResetInterface(); }, "ma-resets"},
    {"bootloader", "restart into=upload off-ms=50", [](REV3Interface& dev) { dev.BLResetInterface(); }, "bl-resets"},
    {"relayed",
     "",
     [](REV3Interface& dev) {
         // The restart is one code byte on the relay channel. The answer repeats the code with one
         // data byte and has to be read before the session ends.
         const uint8_t restart = 0x05;
         dev.writeChannel(REV3Interface::EChannelData16, &restart, 1);
         const norvcode::Response r = dev.readChannelResponse(REV3Interface::EChannelData16);
         EXPECT_EQ(0x05, r.getCode());
         EXPECT_EQ(1u, r.getDataLen());
     },
     "restarts"},
};

class Resets : public UsbLink, public ::testing::WithParamInterface<size_t> {};

TEST_P(Resets, InterfaceLeavesAndComesBack)
{
    const ResetCase& c = kResets[GetParam()];
    if (*c.before) {
        Control(c.before);
        // Zero fits because the simulator is fresh for each row and has not restarted yet.
        ASSERT_NO_FATAL_FAILURE(ExpectLeavesAndComesBack(0, "upload"));
    }
    // Read after the preparation, whose restart counts as well: in the bootloader row this is
    // already 1, and the helper then waits for 2.
    const long long restarts = Counter("restarts");
    const long long count = Counter(c.counter);
    ASSERT_EQ("", FailureOf([&]() { c.reset(m_dev); }));
    // Whatever mode the reset started from, the interface has to return in the application.
    ASSERT_NO_FATAL_FAILURE(ExpectLeavesAndComesBack(restarts, "app"));
    EXPECT_EQ(count + 1, Counter(c.counter));
    Fields versions;
    EXPECT_EQ("", FailureOf([&]() { versions = ReadVersions(m_dev); })) << "the application runs";
}

INSTANTIATE_TEST_SUITE_P(simlink, Resets, ::testing::Range<size_t>(0, std::size(kResets)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kResets[info.param].name; });

// --------------------------------------------------------- default pace --

// Counts the reports each port write becomes (chunks of 60 payload bytes).
class ReportCounter : public plkutil::MIONotifier {
public:
    // Rounds up to whole reports: 60 bytes make one, 61 make two and 250 make five.
    void onWrite(const char*, int length) override { m_reports += (length + 59) / 60; }
    long long m_reports = 0;
};

class simlinkPace : public UsbLink {
protected:
    static DevSim::Options Options()
    {
        DevSim::Options o = Fast();
        // Replaces the pace of 0 from Fast(), so the simulator uses its own, which the test
        // expects the status to show as 1000.
        o.linkUs = -1;
        return o;
    }
    simlinkPace() : UsbLink(Options()) {}
};

TEST_F(simlinkPace, OperationsSpanningSeveralReportsWork)
{
    EXPECT_EQ("1000", Status("link-us"));
    ReportCounter reports;
    // Counting starts here, while the simulator counts from its own start. A command sent above
    // this line would upset the equality at the end.
    m_port->setNotifier(&reports);

    // 65 bytes of record: an answer of two reports.
    Fields config;
    ASSERT_EQ("", FailureOf([&]() { config = ReadWifiConfig(m_dev); }));
    EXPECT_EQ(Status("ssid"), config["ssid"]);
    // A full write request: five reports in.
    const Bytes content = Random(250, 11);
    norvcode::TOpenFileTag file = OpenRequest("paced.bin", norvcode::TOpenFileTag::EModeWrite);
    unsigned taken = 0;
    // One group, so a failed open or write skips the steps behind it and its text is the one
    // reported.
    ASSERT_EQ("", FailureOf([&]() {
        m_dev.openFile(&file);
        taken = m_dev.writeFile(content.data(), 250);
        m_dev.closeFile();
    }));
    EXPECT_EQ(250u, taken);
    EXPECT_EQ(DevSim::Hex(content), m_sim.Control("file path=paced.bin").Get("data"));
    Bytes back;
    ASSERT_EQ("", FailureOf([&]() { back = ReadBack(m_dev, "paced.bin", 0); }));
    EXPECT_EQ(content, back);

    // The counter is a local of this test and is gone before TearDown closes the port, so the port
    // must let go of it first. The reading back is done by now, so its requests are in the count.
    m_port->setNotifier(nullptr);
    EXPECT_EQ(reports.m_reports, Counter("usb-reports-in")) << "every report arrived";
    EXPECT_EQ(0, Counter("usb-bad-reports"));
}

} // namespace
} // namespace simlink
