// Device operations: decoding, error answers, the scan loop, file requests,
// ping counting and answers shorter than their record.
#include <gtest/gtest.h>

#include <functional>

#include "LinkTestUtil.h"
#include "norvcode/CLinkException.h"
#include "norvcode/IPAddressToString.h"

using namespace norvcode;
using plkutil::IOException;
using vxtest::Concat;
using vxtest::ExpectThrows;
using vxtest::Frame;
using vxtest::LinkTest;
using vxtest::MemoryPort;
using vxtest::RecordBytes;
using Bytes = MemoryPort::Bytes;

namespace {

// Answers every write with the next canned answer.
class AnsweringTest : public LinkTest {
protected:
    // Installs a responder that feeds one entry for each write. An entry may hold several frames,
    // for operations that read more than one answer to a request. This does not rewind m_next, so
    // a test that calls it again must set m_next to 0 first. A write beyond the list records a
    // failure and feeds nothing.
    void Answer(std::vector<Bytes> answers)
    {
        m_answers = std::move(answers);
        port.SetResponder([this](MemoryPort& p, const Bytes&) {
            ASSERT_LT(m_next, m_answers.size()) << "more requests than answers";
            p.Feed(m_answers[m_next++]);
        });
    }
    // Main-application answer with this code and data.
    static Bytes Main(uint8_t code, const Bytes& data = {}) { return Frame(0x4D, Concat({{code}, data})); }

    // The responder reads this list through the fixture, so it must stay in place while the port
    // can still be written to.
    std::vector<Bytes> m_answers;
    size_t m_next = 0;
};

// Text of the exception for an answer whose code or size does not suit the request. It goes with
// EInvalidResponse, unlike the refusals below, which carry -1.
const char* const KInvalid = "Invalid response received from interface";

} // namespace

// The eight bytes are a decimal prefix, a range byte, a big-endian 32-bit number and two bytes
// shown as hex. 00 01 E2 40 is 123456. The widths are minimums: 9999999 keeps its seven digits and
// a prefix of 0xFF becomes 255. Range bytes 0x00 and 0xFF are both accepted.
TEST_F(AnsweringTest, SerialNumberDecoding)
{
    struct Case {
        Bytes data;
        const char* serial;
    };
    const Case cases[] = {
        {{0x01, 0x00, 0x00, 0x01, 0xE2, 0x40, 0xAB, 0xCD}, "01-123456-ABCD"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, "00-000000-0001"},
        {{0x07, 0x00, 0x00, 0x98, 0x96, 0x7F, 0x0F, 0xFF}, "07-9999999-0FFF"},
        {{0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "255-4294967295-FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        m_next = 0;
        Answer({Main(0x04, c.data)});
        std::string serial;
        dev.getSerialNo(serial);
        EXPECT_EQ(c.serial, serial);
    }
}

TEST_F(AnsweringTest, SerialNumberRangeAndShape)
{
    struct Case {
        const char* name;
        Bytes answer;
        const char* message;
        int code;
        const char* error; // logged at error level
    };
    // An unsupported range byte gives the general exception, and only the log names the value. The
    // size must be exactly eight, so seven and nine both fail. An error answer without its second
    // data byte still counts as a link error, with the text for an unknown number.
    const Case cases[] = {
        {"range 2", Main(0x04, {0x01, 0x02, 0x00, 0x01, 0xE2, 0x40, 0xAB, 0xCD}), KInvalid,
         CLinkException::EInvalidResponse, "Unsupported range: 0x2"},
        {"range 0xA0", Main(0x04, {0x01, 0xA0, 0x00, 0x01, 0xE2, 0x40, 0xAB, 0xCD}), KInvalid,
         CLinkException::EInvalidResponse, "Unsupported range: 0xa0"},
        {"seven bytes", Main(0x04, {0x01, 0x00, 0x00, 0x01, 0xE2, 0x40, 0xAB}), KInvalid,
         CLinkException::EInvalidResponse, nullptr},
        {"nine bytes", Main(0x04, {0x01, 0x00, 0x00, 0x01, 0xE2, 0x40, 0xAB, 0xCD, 0x00}), KInvalid,
         CLinkException::EInvalidResponse, nullptr},
        {"other code", Main(0x05, {0x01, 0x00, 0x00, 0x01, 0xE2, 0x40, 0xAB, 0xCD}), KInvalid,
         CLinkException::EInvalidResponse, nullptr},
        {"acknowledge", Main(0xFE), KInvalid, CLinkException::EInvalidResponse, nullptr},
        {"error answer", Main(0xFF, {0x00, 0x04}), "Link error received from interface: Receive timeout",
         CLinkException::ELinkError, nullptr},
        {"error answer without its number", Main(0xFF, {0x00}),
         "Link error received from interface: Unknown link error", CLinkException::ELinkError, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture lines;
        m_next = 0;
        Answer({c.answer});
        std::string serial = "kept";
        // The caller's string must stay as it was when decoding fails, so the result may be stored
        // only after all checks have passed.
        ExpectThrows<CLinkException>([&] { dev.getSerialNo(serial); }, c.message, c.code);
        EXPECT_EQ("kept", serial);
        // A null entry means the error log is not compared for that case.
        if (c.error) {
            EXPECT_EQ(std::vector<std::string>{c.error}, lines.Texts(wxLOG_Error));
        }
    }
}

TEST_F(AnsweringTest, ErrorAnswersCarryTheDeviceText)
{
    struct Case {
        uint8_t number;
        const char* text;
    };
    // Numbers without a text of their own, such as 0, 2 and 255, share the unknown text, so the
    // lookup has to cope with gaps and with the ends of the byte range.
    const Case cases[] = {
        {1, "Invalid link command"},       {4, "Receive timeout"},
        {9, "Invalid sync byte"},          {15, "Failed to resolve domain name"},
        {0, "Unknown link error"},         {2, "Unknown link error"},
        {255, "Unknown link error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(c.text, dev.getErrorDescription(c.number));
        const std::string message = std::string("Link error received from interface: ") + c.text;
        // Each operation that reports the device's error number.
        const std::vector<std::pair<const char*, std::function<void()>>> operations = {
            {"identify", [&] { dev.identify(); }},
            {"scanWiFi",
             [&] {
                 std::vector<TScanResultTag> n;
                 dev.scanWiFi(n);
             }},
            {"getFWStatus", [&] { dev.getFWStatus(); }},
        };
        for (const auto& op : operations) {
            SCOPED_TRACE(op.first);
            m_next = 0;
            // The firmware status is a bootloader request, so its answer must come on 0x54. On
            // 0x4D it would be skipped as stray bytes.
            Answer({Frame(std::string(op.first) == "getFWStatus" ? 0x54 : 0x4D, {0xFF, 0x00, c.number})});
            ExpectThrows<CLinkException>(op.second, message.c_str(), CLinkException::ELinkError);
        }
    }
}

// Answers that are well framed but do not grant the request. They give a message specific to the
// operation and the code -1, even when the device sent an error number, as in the set wifi case.
TEST_F(AnsweringTest, CommandRefusals)
{
    struct Case {
        const char* name;
        Bytes answer;
        std::function<void(REV3Interface&)> run;
        const char* message;
    };
    TVersionsTag v;
    TSDDetailTag sd;
    TCurrentWifiConfigTag wc;
    TWifiDetailTag wd;
    const TWifiConfigTag cfg{};
    uint8_t bl[3];
    // The wifi config answer has code 0xE1 and the wifi detail answer 0xE2, so here each gets the
    // other's code. SD details report a short answer with the same message as a wrong code, while
    // the records in the next test use the invalid-response exception for that.
    const Case cases[] = {
        {"versions", Main(0xFE), [&](REV3Interface& d) { d.getVersions(&v); }, "Failed to get versions"},
        {"reset", Main(0x01), [](REV3Interface& d) { d.MAResetInterface(); }, "Failed to reset interface"},
        {"sd detail code", Main(0x64, Bytes(31)), [&](REV3Interface& d) { d.getSDDetail(&sd); },
         "Failed to get SD details"},
        {"sd detail short", Main(0x63, Bytes(30)), [&](REV3Interface& d) { d.getSDDetail(&sd); },
         "Failed to get SD details"},
        {"set wifi", Main(0xFF, {0, 1}), [&](REV3Interface& d) { d.setWifiConfig(&cfg); },
         "Failed to reset interface"},
        {"wifi config", Main(0xE2, Bytes(65)), [&](REV3Interface& d) { d.getWifiConfig(&wc); },
         "Failed to get wifi config"},
        {"wifi detail", Main(0xE1, Bytes(29)), [&](REV3Interface& d) { d.getWifiDetail(&wd); },
         "Failed to get net details"},
        {"bootloader reset", Frame(0x54, {0x01}), [](REV3Interface& d) { d.BLResetInterface(); },
         "Failed to reset interface"},
        {"bootloader version", Frame(0x54, {0x03, 1, 2, 3}), [&](REV3Interface& d) { d.getBLVersion(bl); },
         "Failed to get version (2)"},
    };
    // These cases can share the fixture's port because each answer is a complete frame that gets
    // read to its end before the operation refuses it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_next = 0;
        Answer({c.answer});
        ExpectThrows<CLinkException>([&] { c.run(dev); }, c.message, -1);
    }
}

// A record is copied only from the bytes that arrived.
TEST_F(AnsweringTest, AnswersShorterThanTheirRecord)
{
    struct Case {
        const char* name;
        std::vector<Bytes> answers;
        std::function<void(REV3Interface&)> run;
    };
    TVersionsTag v;
    TCurrentWifiConfigTag wc;
    TWifiDetailTag wd;
    TPingRspTag pr;
    const TPingReqTag req = vxtest::opdata::PingRequest(1, 1);
    std::vector<TScanResultTag> networks;
    const Bytes scanRecord = RecordBytes(vxtest::opdata::ScanRecord(2, 0, "Garage", 2, 40));
    // The codes are the expected ones, so only the size can fail. The ping reply has 13 data bytes
    // where the counting test below uses 14. The later scan record comes behind a complete one
    // that announces two, which shows that the size is checked on every pass of the loop and not
    // just on the first.
    const Case cases[] = {
        {"versions", {Main(0x14, Bytes(9))}, [&](REV3Interface& d) { d.getVersions(&v); }},
        {"versions empty", {Main(0x14)}, [&](REV3Interface& d) { d.getVersions(&v); }},
        {"wifi config", {Main(0xE1, Bytes(64))}, [&](REV3Interface& d) { d.getWifiConfig(&wc); }},
        {"wifi detail", {Main(0xE2, Bytes(28))}, [&](REV3Interface& d) { d.getWifiDetail(&wd); }},
        {"first scan record", {Main(0xE3, Bytes(scanRecord.begin(), scanRecord.end() - 1))},
         [&](REV3Interface& d) { d.scanWiFi(networks); }},
        {"later scan record", {Concat({Main(0xE3, scanRecord), Main(0xE3, {0x02, 0x01})})},
         [&](REV3Interface& d) { d.scanWiFi(networks); }},
        {"ping reply",
         {Concat({Main(0xFE), Main(0x58, Bytes(13))})},
         [&](REV3Interface& d) {
             // startPing must take the acknowledgement first. The short reply behind it is then
             // left for readPing, which is the call expected to throw.
             d.startPing(&req);
             d.readPing(&pr);
         }},
        {"firmware status", {Frame(0x54, {0x09})}, [](REV3Interface& d) { d.getFWStatus(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_next = 0;
        Answer(c.answers);
        ExpectThrows<CLinkException>([&] { c.run(dev); }, KInvalid, CLinkException::EInvalidResponse);
    }
}

// This operation has no size check with a message of its own. The range check of the response
// index stops it, so the exception is the base type.
TEST_F(AnsweringTest, ShortBootloaderVersionIsABufferError)
{
    Answer({Frame(0x54, {0x02, 1, 2})});
    // The first version byte did arrive, yet the 9 must survive: all three bytes have to be read
    // before the first is stored.
    uint8_t out[3] = {9, 9, 9};
    ExpectThrows<plkutil::Exception>([&] { dev.getBLVersion(out); }, "buffer index out of range", -1);
    EXPECT_EQ(9, out[0]) << "nothing stored from a short answer";
}

// The first record says how many records follow in the run, and scanWiFi reads exactly that many.
// It leaves out those without a name and sorts the rest by their last value, largest first.
TEST_F(AnsweringTest, ScanLoop)
{
    using vxtest::opdata::ScanRecord;
    struct Case {
        const char* name;
        std::vector<TScanResultTag> records; // as the device sends them
        std::vector<std::string> names;      // as scanWiFi returns them
    };
    // A total of 0 still means that one record was sent, and it is returned if it has a name. With
    // a total of 4 and two empty names, all four records are read and two are returned. The
    // 37-character name is longer than its field and comes back as 33 characters, so the field has
    // to be read by its size and not up to a terminator.
    const Case cases[] = {
        {"total 0", {ScanRecord(0, 0, "", 0, 0)}, {}},
        {"total 0 with a name", {ScanRecord(0, 0, "Lone", 0, 0)}, {"Lone"}},
        {"total 1", {ScanRecord(1, 0, "Garage", 2, 40)}, {"Garage"}},
        {"sorted largest first",
         {ScanRecord(2, 0, "Weak", 2, 40), ScanRecord(2, 1, "Strong", 2, 90)},
         {"Strong", "Weak"}},
        {"empty names counted but not returned",
         {ScanRecord(4, 0, "", 0, 99), ScanRecord(4, 1, "B", 1, 10), ScanRecord(4, 2, "", 0, 99),
          ScanRecord(4, 3, "A", 1, 20)},
         {"A", "B"}},
        {"full-length name", {ScanRecord(1, 0, "0123456789012345678901234567890123456", 2, 1)},
         {"012345678901234567890123456789012"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream;
        for (const TScanResultTag& r : c.records)
            stream = Concat({stream, Main(0xE3, RecordBytes(r))});
        // A ping reply behind the run must stay unread.
        const Bytes after = Main(0x58, Bytes(14));
        m_next = 0;
        Answer({Concat({stream, after})});
        // Set to a value the scan does not use, so that the 1000 checked below must come from
        // scanWiFi.
        port.m_readTimeout = 0;
        // Starts with three old entries, which the scan has to remove and not append to.
        std::vector<TScanResultTag> networks(3);
        dev.scanWiFi(networks);
        std::vector<std::string> names;
        for (const TScanResultTag& n : networks)
            names.push_back(FieldText(n.ssid));
        EXPECT_EQ(c.names, names);
        EXPECT_EQ(after.size(), port.Pending());
        EXPECT_EQ(1000, port.m_readTimeout);
        // Leave the port empty for the next case.
        std::vector<char> drop(port.Pending());
        port.ReadL(drop.data(), static_cast<unsigned>(drop.size()));
    }
}

TEST_F(AnsweringTest, ScanWaitsLongerForTheFirstAnswer)
{
    // The responder runs inside the write, so this catches the timeout in force when the request
    // goes out. It must already be 10000 by then, as the device answers only after it has
    // searched. Afterwards it has to be back at 1000, or later reads would wait ten times as long
    // for a silent device.
    int timeoutAtWrite = -1;
    port.SetResponder([&](MemoryPort& p, const Bytes&) {
        timeoutAtWrite = p.m_readTimeout;
        p.Feed(Main(0xE3, RecordBytes(vxtest::opdata::ScanRecord(1, 0, "Garage", 2, 40))));
    });
    std::vector<TScanResultTag> networks;
    dev.scanWiFi(networks);
    EXPECT_EQ(10000, timeoutAtWrite);
    EXPECT_EQ(1000, port.m_readTimeout);
}

// Neither 0x00 nor 0x42 is the usual 0xE3, yet both records are taken. "B" comes first because its
// value 2 is larger than 1.
TEST_F(AnsweringTest, ScanAnswerCodesAfterTheFirstAreIgnored)
{
    using vxtest::opdata::ScanRecord;
    Answer({Concat({Main(0x00, RecordBytes(ScanRecord(2, 0, "A", 0, 1))),
                    Main(0x42, RecordBytes(ScanRecord(2, 1, "B", 0, 2)))})});
    std::vector<TScanResultTag> networks;
    dev.scanWiFi(networks);
    ASSERT_EQ(2u, networks.size());
    EXPECT_EQ("B", FieldText(networks[0].ssid));
}

// A nonzero status is logged as text, and the exception carries the number, both in its message
// and as its error code: status 4 gives "Failed to open file: 4" and code 4.
TEST_F(AnsweringTest, OpenFileStatus)
{
    struct Case {
        uint8_t mode;
        uint8_t status;
        const char* logged; // null: nothing logged
        bool fails;
    };
    // Status 8 depends on the mode: with mode 3 it is logged but the open succeeds, with mode 1 it
    // fails. Status 7 fails in mode 3 too, so the exception is for 8 alone. Numbers from 19 up
    // have no text of their own.
    const Case cases[] = {
        {1, 0, nullptr, false},
        {3, 0, nullptr, false},
        {3, 8, "Access denied due to prohibited access", false},
        {1, 8, "Access denied due to prohibited access", true},
        {3, 7, "Acces denied due to prohibited access or directory full", true},
        {1, 4, "Could not find the file", true},
        {1, 18, "Number of open files > _FS_SHARE", true},
        {1, 19, "Unkown error", true},
        {1, 255, "Unkown error", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " status " << int(c.status));
        vxtest::LogCapture lines;
        m_next = 0;
        Answer({Frame(4, {0x02, c.status})});
        TOpenFileTag req = vxtest::opdata::OpenRequest(c.mode, "/maps/a.bin");
        if (c.fails) {
            const std::string text = "Failed to open file: " + std::to_string(c.status);
            ExpectThrows<IOException>([&] { dev.openFile(&req); }, text.c_str(), c.status);
        } else {
            dev.openFile(&req);
        }
        std::vector<std::string> expected;
        if (c.logged)
            expected.push_back(c.logged);
        EXPECT_EQ(expected, lines.Texts(wxLOG_Message));
    }
}

// File answers come on channel 4 and begin with the request's code: 0x02 open, 0x03 close, 0x04
// write. A malformed answer is a CLinkException, while a well-formed one with a bad status is an
// IOException, so callers can tell a broken link from a refusal by the card.
TEST_F(AnsweringTest, FileRequestsWithBadAnswers)
{
    struct Case {
        const char* name;
        Bytes answer;
        std::function<void(REV3Interface&)> run;
    };
    TOpenFileTag req = vxtest::opdata::OpenRequest(1, "/a");
    const uint8_t data[4] = {1, 2, 3, 4};
    // An empty frame has length 3, since nothing follows the length but the checksum. A write
    // answer that claims 5 of 4 bytes is refused, because a caller who advances by that count
    // would run past its data.
    const Case cases[] = {
        {"open: one byte", Frame(4, {0x02}), [&](REV3Interface& d) { d.openFile(&req); }},
        {"open: empty frame", Frame(4, {}), [&](REV3Interface& d) { d.openFile(&req); }},
        {"open: other code", Frame(4, {0x03, 0x00}), [&](REV3Interface& d) { d.openFile(&req); }},
        {"write: two bytes", Frame(4, {0x04, 0x00}), [&](REV3Interface& d) { d.writeFile(data, 4); }},
        {"write: other code", Frame(4, {0x03, 0x00, 0x04}), [&](REV3Interface& d) { d.writeFile(data, 4); }},
        {"write: took more than sent", Frame(4, {0x04, 0x00, 0x05}), [&](REV3Interface& d) { d.writeFile(data, 4); }},
        {"close: one byte", Frame(4, {0x03}), [](REV3Interface& d) { d.closeFile(); }},
        {"close: other code", Frame(4, {0x02, 0x00}), [](REV3Interface& d) { d.closeFile(); }},
        {"cb version: five bytes", Frame(4, {0x05, 1, 2, 3, 4}),
         [](REV3Interface& d) {
             TCBVerResponseTag v;
             d.getCBVersion(&v);
         }},
        {"cb version: other code", Frame(4, {0x06, 1, 2, 3, 4, 5}),
         [](REV3Interface& d) {
             TCBVerResponseTag v;
             d.getCBVersion(&v);
         }},
        {"update status: ten bytes", Frame(4, {0x0D, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
         [](REV3Interface& d) {
             TUpdateStatusResponseTag s;
             d.getUpdateStatus(&s);
         }},
        {"registered: other code", Frame(4, {0x0B, 0x01}), [](REV3Interface& d) { d.isRegistered(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPort p;
        REV3Interface d;
        d.setPort(&p);
        // A copy of its own for the responder to capture by value.
        const Bytes answer = c.answer;
        p.SetResponder([answer](MemoryPort& mp, const Bytes&) { mp.Feed(answer); });
        ExpectThrows<CLinkException>([&] { c.run(d); }, KInvalid, CLinkException::EInvalidResponse);
    }
}

// One call makes one request with at most 250 data bytes and returns the number the device took.
// That may be less than was sent, even 0, so the caller has to go on from the returned count: of
// 300 bytes, 250 are sent and perhaps 100 taken.
TEST_F(AnsweringTest, WriteFileSendsAtMost250Bytes)
{
    struct Case {
        unsigned length;
        unsigned sent;
        uint8_t taken;
    };
    // The last case sends a request with no data at all. A length of 0 is not a shortcut that
    // skips the device.
    const Case cases[] = {{300, 250, 250}, {300, 250, 100}, {250, 250, 250}, {251, 250, 0}, {1, 1, 1}, {0, 0, 0}};
    const Bytes data = vxtest::opdata::FileBytes(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The port keeps a record of its writes, so without this the check for a single write
        // would fail from the second case on.
        port.ClearWrites();
        m_next = 0;
        Answer({Frame(4, {0x04, 0x00, c.taken})});
        EXPECT_EQ(c.taken, dev.writeFile(data.data(), c.length));
        ASSERT_EQ(1u, port.Writes().size());
        EXPECT_EQ(Frame(4, Concat({{0x04}, Bytes(data.begin(), data.begin() + c.sent)})), port.Writes()[0]);
    }
}

TEST_F(AnsweringTest, WriteAndCloseRefusedByTheCard)
{
    const uint8_t data[2] = {1, 2};
    // One answer for each request, in call order. The byte after the code is the status, and it
    // appears in decimal: 0x0A becomes 10.
    Answer({Frame(4, {0x04, 0x0A, 0x00}), Frame(4, {0x03, 0x01})});
    ExpectThrows<IOException>([&] { dev.writeFile(data, 2); }, "Failed to write file: 10", 10);
    ExpectThrows<IOException>([&] { dev.closeFile(); }, "Failed to close file: 1", 1);
}

// readPing returns true when no more replies are expected. With the counted flag set, that is at
// the last of count replies. With the flag at 0, every reply returns true whatever the count. The
// count is kept in the interface between calls, so startPing has to come first and must start it
// afresh, as one interface serves all cases here.
TEST_F(AnsweringTest, PingRepliesCounted)
{
    struct Case {
        uint16_t count;
        uint8_t counted;
        std::vector<bool> done; // readPing's result for each reply
    };
    const Case cases[] = {
        {1, 1, {true}},
        {3, 1, {false, false, true}},
        {3, 0, {true, true, true}},
    };
    const Bytes reply = Main(0x58, {10, 77, 0, 1, 0, 0, 1, 0, 12, 0, 20, 0, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << "/" << int(c.counted));
        Bytes replies;
        for (size_t i = 0; i < c.done.size(); ++i)
            replies = Concat({replies, reply});
        m_next = 0;
        // All replies are fed behind the acknowledgement in answer to the single write. readPing
        // sends nothing and only reads on.
        Answer({Concat({Main(0xFE), replies})});
        const TPingReqTag req = vxtest::opdata::PingRequest(c.count, c.counted);
        dev.startPing(&req);
        for (bool expected : c.done) {
            TPingRspTag r{};
            EXPECT_EQ(expected, dev.readPing(&r));
            // The time is little-endian in the reply, so the bytes 12, 0 read as 12.
            EXPECT_EQ(12, r.time.get());
        }
    }
}

// An answer with another code ends the ping at once, although one more reply was due. The record
// must keep its old status of 7, so callers cannot take a true result as proof that it was filled.
TEST_F(AnsweringTest, PingAnswerOtherThanAReplyLeavesTheRecord)
{
    Answer({Concat({Main(0xFE), Main(0xE3, Bytes(37, 0x11))})});
    const TPingReqTag req = vxtest::opdata::PingRequest(2, 1);
    dev.startPing(&req);
    TPingRspTag r{};
    r.status = 7;
    EXPECT_TRUE(dev.readPing(&r));
    EXPECT_EQ(7, r.status.get());
}

TEST_F(AnsweringTest, PingRefusals)
{
    struct Case {
        Bytes answer;
        const char* message;
    };
    // Only the numbers 15 and 19 have their own text. Another number, or no data at all, gives the
    // general one. A ping reply in place of the acknowledgement is read in the same way, with its
    // second byte as the number.
    const Case cases[] = {
        {Main(0xFF, {0x00, 15}), "Failed to resolve domain name"},
        {Main(0xFF, {0x00, 19}), "Ping request not available"},
        {Main(0xFF, {0x00, 4}), "Failed to send ping"},
        {Main(0xFF), "Failed to send ping"},
        {Main(0x58, {0x00, 15}), "Failed to resolve domain name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        m_next = 0;
        Answer({c.answer});
        const TPingReqTag req = vxtest::opdata::PingRequest(1, 1);
        ExpectThrows<CLinkException>([&] { dev.startPing(&req); }, c.message, -1);
    }
}

TEST(DeviceRecords, AddressesAndLabels)
{
    // The lowest byte is the first part of the address: 0xC0 is 192, 0xA8 is 168, then 1 and 0x14,
    // which is 20.
    EXPECT_EQ("192.168.1.20", IPAddressToString(0x1401A8C0u));
    EXPECT_EQ("0.0.0.0", IPAddressToString(0));
    EXPECT_EQ("255.255.255.255", IPAddressToString(0xFFFFFFFFu));

    const char* const modes[] = {"Infrastructure", "Ad Hoc", "Wifi Direct", "Soft AP", "Invalid", "Invalid"};
    const char* const assignments[] = {"Static IP", "DHCP Server", "AutoIP", "DHCP Server on interface", "Invalid",
                                       "Invalid"};
    const char* const encryptions[] = {"None", "WEP", "WPA/WPA2 phrase", "WPA/WPA2 pre-calculated key", "WPS",
                                       "Invalid"};
    // The index 0 to 4 is the value itself, and the sixth entry stands for 255. So both the first
    // value after a list and the largest byte are tried. Value 4 is valid for encryption but not
    // for the other two.
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_STREQ(modes[i], WifiModeName(i == 5 ? 255 : i));
        EXPECT_STREQ(assignments[i], IPAssignmentName(i == 5 ? 255 : i));
        EXPECT_STREQ(encryptions[i], EncryptionName(i == 5 ? 255 : i));
    }
}

// Looks at the raw bytes, because the record is sent as it lies in memory. The low byte must come
// first and the timeout must sit at offset 68, so an added or reordered field, or padding, would
// show here.
TEST(DeviceRecords, LittleEndianFields)
{
    TPingReqTag req{};
    req.timeout = 0x1234;
    req.address = 0x0100007Fu;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&req);
    EXPECT_EQ(0x34, b[68]);
    EXPECT_EQ(0x12, b[69]);
    EXPECT_EQ(127, b[0]);
    EXPECT_EQ(1, b[3]);
    EXPECT_EQ("127.0.0.1", IPAddressToString(req.address));
}
