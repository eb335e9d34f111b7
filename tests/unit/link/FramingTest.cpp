// Command frames, answer frames and the resynchronisation on stray bytes.
#include <gtest/gtest.h>

#include "LinkTestUtil.h"

using norvcode::Command;
using norvcode::REV3Interface;
using norvcode::Response;
using plkutil::IOException;
using vxtest::Frame;
using vxtest::LinkTest;
using vxtest::MemoryPort;
using Bytes = MemoryPort::Bytes;

namespace {

// Prefix of the message-level log line about skipped bytes. The bytes follow as hex without
// leading zeros, so 0x07 shows as 7, while trace lines use two digits.
const char* const KDrain = "Extra bytes while draining stream: ";

// Writes report one byte fewer than they were given.
class ShortWritePort : public MemoryPort {
public:
    using MemoryPort::WriteL;
    // The bytes still reach the in-memory port and only the returned count differs: 4 bytes
    // written come back as 3. The sender has to compare that count with what it asked for.
    int WriteL(const char* data, int length) const override
    {
        MemoryPort::WriteL(data, length);
        return length - 1;
    }
};

} // namespace

// A frame is channel, length, code, parameters and checksum. The length counts the whole frame, so
// it is 4 plus the parameters, and the checksum is the XOR of the bytes before it: 0x53 ^ 0x04 ^
// 0x14 = 0x43.
TEST(CommandFrame, Layout)
{
    struct Case {
        uint8_t code;
        Bytes params;
        uint8_t channel;
        Bytes frame;
    };
    // In the last case the three parameters make the length 7. Their XOR is 0, so the checksum is
    // 0x53 ^ 0x07 ^ 0x0A = 0x5E.
    const Case cases[] = {
        {0x14, {}, 0x53, {0x53, 0x04, 0x14, 0x43}},
        {0x16, {}, 0x53, {0x53, 0x04, 0x16, 0x41}},
        {0x01, {}, 0x54, {0x54, 0x04, 0x01, 0x51}},
        {0x0A, {0x01, 0x02, 0x03}, 0x53, {0x53, 0x07, 0x0A, 0x01, 0x02, 0x03, 0x5E}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        MemoryPort port;
        REV3Interface dev;
        dev.setPort(&port);
        EXPECT_TRUE(dev.sendCommand(Command(c.code, c.params.data(), c.params.size(), c.channel)));
        ASSERT_EQ(1u, port.Writes().size()) << "a command is one write";
        EXPECT_EQ(c.frame, port.Writes()[0]);
    }
}

// The caller's array changes after the command is built, and the original changes after it is
// copied. Neither change may show in the copy.
TEST(CommandFrame, KeepsItsOwnCopyOfTheParameters)
{
    uint8_t params[2] = {1, 2};
    Command c(0x58, params, sizeof params);
    params[0] = 9;
    Command copy(c);
    // Cuts the original to one parameter. The copy must still report two, so the objects cannot
    // share a buffer.
    c.setParams(params, 1);
    ASSERT_EQ(2u, copy.getParams().getDataLen());
    EXPECT_EQ(1, copy.getParams()[0]);
    EXPECT_EQ(1u, c.getParams().getDataLen());
    EXPECT_EQ(0x53, copy.getChannel());
}

// The first command goes out before tracing is on and must leave no line, so exactly one line is
// expected for the two writes.
TEST_F(LinkTest, CommandTracedWhenTracing)
{
    dev.sendCommand(Command(0x16));
    dev.setTrace(true);
    dev.sendCommand(Command(0x16));
    EXPECT_EQ(std::vector<std::string>{"w:53|04|16|41|"}, log.Texts(wxLOG_Message));
}

// 252 parameters and the 4 frame bytes make 256, which one length byte cannot hold. The check has
// to come before the write, because a partly sent frame would leave the device waiting.
TEST_F(LinkTest, CommandTooLongForItsLengthByteIsNotSent)
{
    const Bytes params(252, 0);
    vxtest::ExpectThrows<IOException>([&] { dev.sendCommand(Command(0xE0, params.data(), params.size())); },
                                      "Frame too long", -1);
    EXPECT_TRUE(port.Writes().empty());
    // The largest command that fits: 251 + 4 = 255, so the length byte is 0xFF.
    const Bytes fits(251, 0);
    dev.sendCommand(Command(0xE0, fits.data(), fits.size()));
    EXPECT_EQ(0xFF, port.Written()[1]);
}

TEST(CommandFrame, ShortWriteFails)
{
    ShortWritePort port;
    REV3Interface dev;
    dev.setPort(&port);
    vxtest::ExpectThrows<IOException>([&] { dev.sendCommand(Command(0x14)); }, "Write error", -1);
}

// Uses no fixture, because LinkTest attaches a port in its constructor. Sending, receiving,
// channel transfers and the scan must all report the absent port in the same way.
TEST(Framing, NoPort)
{
    REV3Interface dev;
    const uint8_t b = 5;
    uint8_t out[4];
    std::deque<char> q;
    vxtest::ExpectThrows<IOException>([&] { dev.sendCommand(Command(0x14)); }, "Port not initialized", -1);
    vxtest::ExpectThrows<IOException>([&] { dev.readResponse(0x4D); }, "Port not initialized", -1);
    vxtest::ExpectThrows<IOException>([&] { dev.writeChannel(4, &b, 1); }, "Port not initialized", -1);
    vxtest::ExpectThrows<IOException>([&] { dev.readChannel(q, 4, out, 1, false); }, "Port not initialized", -1);
    std::vector<norvcode::TScanResultTag> networks;
    vxtest::ExpectThrows<IOException>([&] { dev.scanWiFi(networks); }, "Port not initialized", -1);
}

// Streams that hold one good answer, possibly behind stray bytes.
TEST_F(LinkTest, AnswersAccepted)
{
    struct Case {
        const char* name;
        Bytes stream;
        uint8_t channel;
        uint8_t code;
        Bytes data;
        const char* drained; // the logged drain text after the prefix, or null
    };
    // A valid frame whose checksum happens to be zero: 0x4D ^ 0x05 ^ 0xE2 ^ 0xAA = 0.
    const Bytes frame = {0x4D, 0x05, 0xE2, 0xAA, 0x00};
    // The reader takes two bytes first. If only the second is the channel byte, one byte was stray
    // and the log shows just that one, as in "12|". Otherwise it goes on byte by byte up to the
    // channel byte, which is then logged as well, as in "0|11|4D|".
    const Case cases[] = {
        {"plain", frame, 0x4D, 0xE2, {0xAA}, nullptr},
        {"two stray bytes", vxtest::Concat({{0x00, 0x11}, frame}), 0x4D, 0xE2, {0xAA}, "0|11|4D|"},
        {"frame starts at the second byte", vxtest::Concat({{0x12}, frame}), 0x4D, 0xE2, {0xAA}, "12|"},
        {"many stray bytes", vxtest::Concat({{0x01, 0x02, 0xFF, 0x54}, frame}), 0x4D, 0xE2, {0xAA},
         "1|2|FF|54|4D|"},
        {"no data", Frame(0x4D, {0xFE}), 0x4D, 0xFE, {}, nullptr},
        {"bootloader channel", Frame(0x54, {0x02, 1, 2, 3}), 0x54, 0x02, {1, 2, 3}, nullptr},
        {"longest", Frame(0x4D, vxtest::Concat({{0x63}, Bytes(251, 0x5A)})), 0x4D, 0x63, Bytes(251, 0x5A), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the log lines in place of the fixture's capture until the end of the iteration, so
        // a case sees only its own.
        vxtest::LogCapture lines;
        port.Feed(c.stream);
        const Response r = dev.readResponse(c.channel);
        EXPECT_EQ(c.code, r.getCode());
        EXPECT_EQ(c.data, Bytes(r.getData().getData(), r.getData().getData() + r.getDataLen()));
        // The cases share one port, so a byte left here would become the start of the next case's
        // answer.
        EXPECT_EQ(0u, port.Pending());
        std::vector<std::string> expected;
        if (c.drained)
            expected.push_back(std::string(KDrain) + c.drained);
        EXPECT_EQ(expected, lines.Texts(wxLOG_Message));
    }
}

TEST_F(LinkTest, AnswerFailures)
{
    struct Case {
        Bytes stream;
        const char* message;
    };
    // The message tells how far the read got: no full pair of first bytes, no channel byte found
    // (2), no code (3), a bad length or missing data, no checksum byte (4), or a wrong checksum. A
    // length below 4 cannot hold a frame, and 0x06 promises two data bytes where one arrives.
    // Changing 0xE2 to 0xE3 turns the XOR from 0 into 1.
    const Case cases[] = {
        {{}, "Timeout while reading"},
        {{0x4D}, "Timeout while reading"},
        {{0x00, 0x11, 0x22}, "Read error(2)"},
        {{0x4D, 0x05}, "Read error(3)"},
        {{0x4D, 0x03, 0xE2}, "Response read error"},
        {{0x4D, 0x00, 0xE2}, "Response read error"},
        {{0x4D, 0x05, 0xE2}, "Response read error"},
        {{0x4D, 0x06, 0xE2, 0xAA}, "Response read error"},
        {{0x4D, 0x05, 0xE2, 0xAA}, "Read error(4)"},
        {{0x4D, 0x05, 0xE2, 0xAA, 0x01}, "Checksum failed"},
        {{0x4D, 0x05, 0xE3, 0xAA, 0x00}, "Checksum failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stream));
        // A new port and interface for each stream, so that whatever a failed read leaves behind
        // cannot reach the next case.
        MemoryPort p;
        REV3Interface d;
        d.setPort(&p);
        p.Feed(c.stream);
        try {
            d.readResponse(0x4D);
            ADD_FAILURE() << "accepted";
        } catch (const IOException& e) {
            EXPECT_STREQ(c.message, e.getMessage());
            EXPECT_EQ(-1, e.getErrorCode());
            EXPECT_STREQ("IOException", e.getClassName());
        }
    }
}

// The skipped bytes are logged although no channel byte was found, so the line has to be written
// before the exception leaves readResponse.
TEST_F(LinkTest, DrainTextLoggedWhenTheDrainTimesOut)
{
    port.Feed(Bytes{0x00, 0x11, 0x22});
    EXPECT_THROW(dev.readResponse(0x4D), IOException);
    EXPECT_TRUE(log.Has(wxLOG_Message, std::string(KDrain) + "0|11|22|"));
}

// A device that sends bytes but never the answer: the drain gives up after
// a bound of its own, and its log line tells the first bytes and how many.
TEST_F(LinkTest, DrainIsBoundedAndSoIsItsLogLine)
{
    const Bytes frame = {0x4D, 0x05, 0xE2, 0xAA, 0x00};
    std::string first64;
    for (int i = 0; i < 64; ++i)
        first64 += "43|";
    struct Case {
        const char* name;
        size_t stray;
        const char* failure; // null: the frame behind the bytes is accepted
        std::string logged;
    };
    // The total includes the two bytes read first and the channel byte. 64 stray bytes give 65,
    // one more than the log lists, so the total is added. 63 give exactly 64, and the list ends
    // with the channel byte itself. A listed byte takes three characters, hence 63 * 3.
    const Case cases[] = {
        {"64 bytes and the channel byte", 64, nullptr, first64 + " ... 65 bytes in all"},
        {"63 bytes and the channel byte: all logged", 63,  nullptr,
         std::string(first64, 0, 63 * 3) + "4D|"},
        {"more than the bound", 70000, "Read error(2)", first64 + " ... 65540 bytes in all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture lines;
        MemoryPort p;
        REV3Interface d;
        d.setPort(&p);
        p.Feed(Bytes(c.stray, 0x43));
        p.Feed(frame);
        if (c.failure) {
            // Reaching the bound gives the same error as a stream that runs dry. Of the 70005
            // bytes fed, 4465 must still be pending.
            vxtest::ExpectThrows<IOException>([&] { d.readResponse(0x4D); }, c.failure, -1);
            // It stopped at its bound, not at the frame far behind.
            EXPECT_EQ(c.stray + frame.size() - 65540, p.Pending());
        } else {
            EXPECT_EQ(0xE2, d.readResponse(0x4D).getCode());
        }
        EXPECT_EQ(std::vector<std::string>{std::string(KDrain) + c.logged}, lines.Texts(wxLOG_Message));
    }
}

// The failed read has used up all five bytes of its frame, so the next read starts at 0xAA and has
// to find the channel byte behind the two stray ones.
TEST_F(LinkTest, NextAnswerAfterABadOneResynchronises)
{
    port.Feed(Bytes{0x4D, 0x05, 0xE2, 0xAA, 0x01});
    EXPECT_THROW(dev.readResponse(0x4D), IOException);
    // The rest of a frame read only in part, then the next answer.
    port.Feed(Bytes{0xAA, 0x07});
    port.Feed(Frame(0x4D, {0xFE}));
    EXPECT_TRUE(dev.isAck(dev.readResponse(0x4D)));
    EXPECT_TRUE(log.Has(wxLOG_Message, std::string(KDrain) + "AA|7|4D|"));
}

TEST_F(LinkTest, AnswerTraceFormat)
{
    dev.setTrace(true);
    port.Feed(Bytes{0x4D, 0x05, 0xE2, 0xAA, 0x00});
    dev.readResponse(0x4D);
    port.Feed(Bytes{0x4D, 0x05, 0xE2, 0xAA, 0x01});
    EXPECT_THROW(dev.readResponse(0x4D), IOException);
    port.Feed(Bytes{0x4D, 0x06, 0xE2, 0xAA});
    EXPECT_THROW(dev.readResponse(0x4D), IOException);
    // The received checksum is traced even when it is wrong. When the data is cut short the line
    // ends after the code, and the 0xAA that did arrive is not shown.
    const std::vector<std::string> expected = {
        "r:4D|05|E2|AA|00 chk = 00",
        "r:4D|05|E2|AA|01 chk = 01",
        "r:4D|06|E2|",
    };
    EXPECT_EQ(expected, log.Texts(wxLOG_Message));
}

// The command's channel decides where exec listens: 0x53 is answered on 0x4D, 0x54 on 0x54. The
// decoys do not contain the awaited channel byte, so they are skipped like stray bytes.
TEST_F(LinkTest, ExecWaitsForTheAnswerOnTheAnswerChannel)
{
    port.SetResponder([](MemoryPort& p, const Bytes& w) {
        // The device answers main commands on 0x4D and bootloader commands on
        // 0x54; a decoy on the other channel comes first.
        if (w[0] == 0x53)
            p.Feed(vxtest::Concat({Frame(0x54, {0x01}), Frame(0x4D, {0x16, 0x01})}));
        else
            p.Feed(vxtest::Concat({Frame(0x4D, {0x01}), Frame(0x54, {0x09, 0x04})}));
    });
    const Response main = dev.exec(Command(0x16));
    EXPECT_EQ(0x16, main.getCode());
    const Response boot = dev.exec(Command(0x09, nullptr, 0, 0x54));
    EXPECT_EQ(0x09, boot.getCode());
    // Indexing starts behind the code, so 0 is the first data byte.
    EXPECT_EQ(4, boot[0]);
    // The device needs its 50 ms after each command before the answer is
    // read, although the answer is already there.
    ASSERT_EQ(2u, port.PausesAfterWrites().size());
    for (const auto pause : port.PausesAfterWrites())
        EXPECT_GE(pause, std::chrono::milliseconds(50));
}

TEST(ResponseObject, CodesAndIndex)
{
    const REV3Interface dev;
    const char data[] = {0x00, 0x04};
    // An error answer has code 0xFF and carries its number in the second data byte, here 4. The
    // copy must keep both code and data.
    const Response error(0xFF, data, 2);
    const Response copy(error);
    EXPECT_TRUE(dev.isError(copy));
    EXPECT_FALSE(dev.isAck(copy));
    EXPECT_TRUE(dev.isAck(Response(0xFE, nullptr, 0)));
    EXPECT_EQ(4, copy[1]);
    // Two data bytes make 1 the last valid index, so 2 must throw instead of reading past the end.
    try {
        (void)copy[2];
        ADD_FAILURE();
    } catch (const plkutil::Exception& e) {
        EXPECT_STREQ("buffer index out of range", e.getMessage());
    }
    EXPECT_EQ(0, Response().getCode());
    EXPECT_EQ(0u, Response().getDataLen());
}
