// Data channels: frame layout, receive queues, out-of-band frames.
#include <gtest/gtest.h>

#include <algorithm>

#include "LinkTestUtil.h"
#include "norvcode/CLinkException.h"

using norvcode::CLinkException;
using norvcode::REV3Interface;
using norvcode::Response;
using plkutil::IOException;
using vxtest::Concat;
using vxtest::Frame;
using vxtest::Frame16;
using vxtest::LinkTest;
using vxtest::MemoryPort;
using Bytes = MemoryPort::Bytes;

namespace {

// Puts the answer code back in front of the data, so a response can be compared with the payload
// bytes of the frame that carried it.
Bytes Payload(const Response& r)
{
    Bytes b(1 + r.getDataLen());
    b[0] = r.getCode();
    for (unsigned i = 0; i < r.getDataLen(); ++i)
        b[1 + i] = r[i];
    return b;
}

} // namespace

// A frame is channel, length, data and checksum. The length counts the whole frame, in one byte on
// 4 and 0x53 and in two bytes, low one first, on 10. The checksum is the XOR of all bytes before
// it: 0A ^ 06 ^ 00 ^ 01 ^ 02 = 0F.
TEST_F(LinkTest, WriteChannelLayout)
{
    struct Case {
        uint8_t channel;
        Bytes data;
        Bytes frame;
    };
    const Case cases[] = {
        {4, {0x05}, {0x04, 0x04, 0x05, 0x05}},
        {10, {0x01, 0x02}, {0x0A, 0x06, 0x00, 0x01, 0x02, 0x0F}},
        {0x53, {0x14}, {0x53, 0x04, 0x14, 0x43}},
        {4, {}, {0x04, 0x03, 0x07}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        // Written() is compared as a whole, so the bytes of the previous write must go before each
        // overload is tried.
        port.ClearWrites();
        dev.writeChannel(c.channel, c.data.data(), static_cast<unsigned short>(c.data.size()));
        EXPECT_EQ(c.frame, port.Written());
        port.ClearWrites();
        plkutil::CBuffer buffer;
        buffer.copyData(c.data.data(), c.data.size());
        dev.writeChannel(c.channel, buffer);
        EXPECT_EQ(c.frame, port.Written());
    }
}

TEST_F(LinkTest, WriteChannelLengthBeyondItsField)
{
    const Bytes big(300, 0x11);
    dev.writeChannel(10, big.data(), static_cast<unsigned short>(big.size()));
    const Bytes w = port.Written();
    // 300 data bytes plus channel, two length bytes and checksum make 304, or 0x130: 0x30 goes out
    // first, then 0x01.
    ASSERT_EQ(304u, w.size());
    EXPECT_EQ(0x30, w[1]);
    EXPECT_EQ(0x01, w[2]);

    port.ClearWrites();
    // 253 + 3 = 256 no longer fits one length byte, and 65532 + 4 = 65536 no longer fits two. The
    // buffer holds only 300 bytes, so the second call must be refused before any data is read.
    vxtest::ExpectThrows<IOException>([&] { dev.writeChannel(4, big.data(), 253); }, "Frame too long", -1);
    vxtest::ExpectThrows<IOException>([&] { dev.writeChannel(10, big.data(), 65532); }, "Frame too long", -1);
    EXPECT_TRUE(port.Writes().empty());
    // The longest frame for a one-byte length: 252 + 3 = 255.
    dev.writeChannel(4, big.data(), 252);
    EXPECT_EQ(0xFF, port.Written()[1]);
}

TEST_F(LinkTest, BytesBeyondARequestWaitInTheQueue)
{
    uint8_t out[4] = {};
    port.Feed(Bytes{0x04, 0x05, 0x0A, 0x01, 0x0A});
    std::deque<char> queue;
    // The arguments are the queue for surplus bytes, the channel, the target, the number of bytes
    // wanted and whether to wait for all of them. The result is the number delivered.
    ASSERT_EQ(2, dev.readChannel(queue, 4, out, 2, false));
    EXPECT_EQ(0x0A, out[0]);
    EXPECT_EQ(0x01, out[1]);

    port.Feed(Bytes{0x04, 0x05, 0x0A, 0x01, 0x0A});
    ASSERT_EQ(1, dev.readChannel(queue, 4, out, 1, false));
    EXPECT_EQ(0x0A, out[0]);
    // The frame is taken from the port whole; the byte not asked for moves to the queue.
    EXPECT_EQ(1u, queue.size());
    // Served from the queue: the port is empty and would time out.
    ASSERT_EQ(1, dev.readChannel(queue, 4, out, 1, false));
    EXPECT_EQ(0x01, out[0]);
    EXPECT_EQ(0, port.m_timeouts);
}

TEST_F(LinkTest, ChannelResponses)
{
    // Requests to 0x53 are answered on channel 0x4D, while 0x54 answers on its own number. For a
    // read on channel 4 a 0x4D frame is out-of-band and is skipped.
    struct Case {
        const char* name;
        uint8_t channel;
        Bytes stream;
        Bytes payload; // answer code and data
    };
    const Case cases[] = {
        {"channel 4", 4, {0x04, 0x05, 0x0A, 0x01, 0x0A}, {0x0A, 0x01}},
        {"channel 10", 10, Frame16({0x85, 0x00, 0x42}), {0x85, 0x00, 0x42}},
        {"main channel answers on 0x4D", 0x53, Frame(0x4D, {0x14, 0x01}), {0x14, 0x01}},
        {"bootloader", 0x54, Frame(0x54, {0xFE}), {0xFE}},
        {"channel 4 behind an out-of-band frame", 4, Concat({Frame(0x4D, {0x58, 1, 2}), Frame(4, {0x03, 0x00})}),
         {0x03, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new port and device for each row, so no bytes queued by one row can answer the next.
        MemoryPort p;
        REV3Interface d;
        d.setPort(&p);
        p.Feed(c.stream);
        EXPECT_EQ(c.payload, Payload(d.readChannelResponse(c.channel)));
        // Nothing may stay behind, the checksum included, or the next read would start in the
        // middle of a frame.
        EXPECT_EQ(0u, p.Pending());
    }
}

TEST_F(LinkTest, ChannelResponseLongerThanOneRead)
{
    Bytes body(600);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i);
    port.Feed(Frame16(body));
    const Response first = dev.readChannelResponse(10);
    EXPECT_EQ(body[0], first.getCode());
    // One response takes at most 512 bytes, the code and 511 of data, which leaves 600 - 512 = 88
    // in the device's queue.
    EXPECT_EQ(511u, first.getDataLen());
    // The 88 bytes left are fewer than a read asks for, so the next read
    // takes one more frame and hands out both.
    port.Feed(Frame16({0x99}));
    const Response rest = dev.readChannelResponse(10);
    EXPECT_EQ(body[512], rest.getCode());
    // The 88 queued bytes and the new one make 89: one code and 88 of data. Data 0 to 86 are
    // body[513] to body[599], and 87 is the byte of the second frame.
    ASSERT_EQ(88u, rest.getDataLen());
    EXPECT_EQ(body[599], rest[86]);
    EXPECT_EQ(0x99, rest[87]);
}

TEST_F(LinkTest, ChannelResponseWithoutBytesTimesOut)
{
    // The frame is valid but empty. A response needs at least its code byte, so this ends like no
    // answer at all.
    port.Feed(Frame(4, {}));
    vxtest::ExpectThrows<CLinkException>([&] { dev.readChannelResponse(4); }, "Timeout while receiving data",
                                         CLinkException::ETimeout);
}

TEST_F(LinkTest, WaitForAllCollectsSeveralFrames)
{
    std::deque<char> queue;
    uint8_t out[5] = {};
    port.Feed(Concat({Frame(4, {1, 2}), Frame(0x4D, {0xE3}), Frame(4, {3, 4, 5, 6})}));
    // The frames bring 2 + 4 bytes with an out-of-band one between them. Five are delivered in
    // order and the sixth stays queued.
    ASSERT_EQ(5, dev.readChannel(queue, 4, out, 5, true));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5}), Bytes(out, out + 5));
    EXPECT_EQ(1u, queue.size());

    // Without waiting, one frame is enough even when it brings fewer bytes.
    queue.clear();
    port.Feed(Concat({Frame(4, {7}), Frame(4, {8})}));
    EXPECT_EQ(1, dev.readChannel(queue, 4, out, 5, false));
    EXPECT_EQ(7, out[0]);
}

// A read that fails on a broken frame or on the device's error answer takes
// the bytes left over from earlier frames with it: they belonged to the
// failed exchange.
TEST(ChannelQueue, AFailedReadEmptiesIt)
{
    struct Case {
        const char* name;
        uint8_t channel;
        Bytes failure;
        const char* message;
        int code;
    };
    // The broken frames end in 00 where the XOR gives 06 on channel 4 and 0B on channel 10. The
    // error answers are 0x4D frames that start with FF; on channel 4 the third byte selects the
    // text, 04 being "Receive timeout".
    const Case cases[] = {
        {"checksum on 4", 4, {0x04, 0x05, 0x0B, 0x0C, 0x00}, "Checksum failed", -1},
        {"checksum on 10", 10, {0x0A, 0x06, 0x00, 0x0B, 0x0C, 0x00}, "Checksum failed", -1},
        {"error answer on 4", 4, Frame(0x4D, {0xFF, 0x05, 0x04}), "Link error received from interface: Receive timeout",
         CLinkException::ELinkError},
        {"error answer on 10", 10, Frame(0x4D, {0xFF, 0x08, 0x01}), "Link error received from interface",
         CLinkException::ELinkError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture quiet;
        MemoryPort p;
        REV3Interface d;
        d.setPort(&p);
        std::deque<char> queue;
        uint8_t out[4] = {};
        p.Feed(c.channel == 10 ? Frame16({0x0A, 0x01}) : Frame(c.channel, {0x0A, 0x01}));
        ASSERT_EQ(1, d.readChannel(queue, c.channel, out, 1, false));
        ASSERT_EQ(1u, queue.size()); // 01 left over

        p.Feed(c.failure);
        // Two bytes are wanted and one is queued, so the read has to go to the port and meets the
        // failure. A request for one byte would be served from the queue.
        vxtest::ExpectThrows<IOException>([&] { d.readChannel(queue, c.channel, out, 2, false); }, c.message, c.code);
        EXPECT_TRUE(queue.empty());
        // The failing frame is consumed to its end, so the next read begins at a header.
        EXPECT_EQ(0u, p.Pending());

        p.Feed(c.channel == 10 ? Frame16({0x07}) : Frame(c.channel, {0x07}));
        // Asks for two bytes and gets one: had the old 01 survived, it would be delivered ahead of
        // 07.
        ASSERT_EQ(1, d.readChannel(queue, c.channel, out, 2, false));
        EXPECT_EQ(0x07, out[0]);
    }
}

TEST_F(LinkTest, ChannelQueuesAreSeparate)
{
    port.Feed(Concat({Frame(4, {0x05, 0xAA, 0xBB}), Frame16({0x06, 0xCC})}));
    uint8_t first = 0;
    // readCBData reads channel 4 through a queue inside the device, unlike readChannel, whose
    // queue the caller passes in.
    ASSERT_EQ(1, dev.readCBData(&first, 1));
    EXPECT_EQ(0x05, first);
    // AA BB wait on channel 4; channel 10 gets only its own frame.
    EXPECT_EQ((Bytes{0x06, 0xCC}), Payload(dev.readChannelResponse(10)));
    uint8_t rest[2] = {};
    // Served from the queue alone, since both frames have already left the port.
    ASSERT_EQ(2, dev.readCBData(rest, 2));
    EXPECT_EQ((Bytes{0xAA, 0xBB}), Bytes(rest, rest + 2));
    EXPECT_EQ(0u, port.Pending());
}

TEST_F(LinkTest, ChannelTraces)
{
    dev.setTrace(true);
    std::deque<char> queue;
    uint8_t out[4];
    port.Feed(Bytes{0x04, 0x05, 0x0A, 0x01, 0x0A});
    dev.readChannel(queue, 4, out, 2, false);
    port.Feed(Bytes{0x04, 0x05, 0x0B, 0x0C, 0x00});
    EXPECT_THROW(dev.readChannel(queue, 4, out, 2, false), IOException);
    // A good frame is traced as its payload without header and checksum. One that fails the check
    // is traced with the checksum byte received, here the final 00. The lists must be equal, so
    // any further message line fails the test.
    const std::vector<std::string> expected = {"r ch4:0A|01|", "r ch4:0B|0C|00|"};
    EXPECT_EQ(expected, log.Texts(wxLOG_Message));
}

TEST_F(LinkTest, ChannelReadFailures)
{
    struct Case {
        const char* name;
        uint8_t channel;
        Bytes stream;
        const char* message;
        int code;
        const char* error; // logged at error level, or null
    };
    // "expected: 3" is the length less the header: 5 - 2 on channel 4 and 6 - 3 on channel 10,
    // data and checksum together. A missing header counts as no answer and gives ETimeout; a body
    // that breaks off gives a plain error with code -1.
    const Case cases[] = {
        {"no header", 4, {}, "Timeout while receiving data", CLinkException::ETimeout, nullptr},
        {"half a header", 4, {0x04}, "Timeout while receiving data", CLinkException::ETimeout, nullptr},
        {"channel 10 header cut", 10, {0x0A, 0x06}, "Timeout while receiving data", CLinkException::ETimeout,
         nullptr},
        {"body cut", 4, {0x04, 0x05, 0x0A}, "Timeout while reading (2)", -1, "Read 0 bytes, expected: 3"},
        {"channel 10 body cut", 10, {0x0A, 0x06, 0x00, 0x01}, "Timeout while reading (2)", -1,
         "Read 0 bytes, expected: 3"},
        {"out-of-band body cut", 4, {0x4D, 0x05, 0xE2}, "Timeout while reading (3)", -1, "OOB data received!"},
        {"out-of-band body cut on 10", 10, {0x4D, 0x06, 0xE2, 0x01}, "Timeout while reading (3)", -1,
         "OOB data received!"},
        {"no frame after an out-of-band one", 4, Frame(0x4D, {0xE2}), "Timeout while receiving data",
         CLinkException::ETimeout, "OOB data received!"},
        {"out-of-band error answer on 10", 10, Frame(0x4D, {0xFF, 0x00, 0x04}), "Link error received from interface",
         CLinkException::ELinkError, "OOB data received!"},
        // On a data channel with an 8-bit length the device's error number
        // is read too.
        {"out-of-band error answer on 4", 4, Frame(0x4D, {0xFF, 0x00, 0x04}),
         "Link error received from interface: Receive timeout", CLinkException::ELinkError, "OOB data received!"},
        {"error answer without its number on 4", 4, Frame(0x4D, {0xFF}),
         "Link error received from interface: Unknown link error", CLinkException::ELinkError, "OOB data received!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture lines;
        MemoryPort p;
        REV3Interface d;
        d.setPort(&p);
        p.Feed(c.stream);
        try {
            d.readChannelResponse(c.channel);
            // Reached only when the read returns instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const IOException& e) {
            EXPECT_STREQ(c.message, e.getMessage());
            EXPECT_EQ(c.code, e.getErrorCode());
        }
        // Rows without an expected line leave the log unchecked.
        if (c.error) {
            EXPECT_TRUE(lines.Has(wxLOG_Error, c.error));
        }
    }
}

// Frames of other channels met while reading a data channel are logged and
// skipped; the stream stays in step whatever their length byte says.
TEST_F(LinkTest, OutOfBandFramesSkipped)
{
    // The data line shows the channel in decimal, 0x4D being 77, then the header in lower-case and
    // the rest in upper-case hex. Lengths below 3 leave no room for a checksum, so just the two
    // header bytes are taken. A frame of the channel being read is too short below 3 on channel 4
    // and below 4 on channel 10.
    struct Case {
        const char* name;
        uint8_t channel;
        Bytes oob;
        const char* logged; // the out-of-band data line, or null
    };
    const Case cases[] = {
        {"answer on 4", 4, Frame(0x4D, {0xE2, 0xAA}), "OOB Data ch77: 4d|05|E2|AA|00|"},
        {"answer on 10", 10, Frame(0x4D, {0xE2, 0xAA}), "OOB Data ch77: 4d|05|E2|AA|00|"},
        {"bare frame on 4", 4, Frame(0x54, {}), "OOB Data ch84: 54|03|57|"},
        {"bare frame on 10", 10, Frame(0x54, {}), "OOB Data ch84: 54|03|57|"},
        {"length 2 on 4", 4, {0x4D, 0x02}, "OOB Data ch77: 4d|02|"},
        {"length 2 on 10", 10, {0x4D, 0x02}, "OOB Data ch77: 4d|02|"},
        {"length 1 on 4", 4, {0x4D, 0x01}, "OOB Data ch77: 4d|01|"},
        {"length 0 on 10", 10, {0x4D, 0x00}, "OOB Data ch77: 4d|00|"},
        {"channel 4 frame while reading 10", 10, Frame(4, {0x01}), "OOB Data ch4: 04|04|01|01|"},
        {"own frame too short on 4", 4, {0x04, 0x02}, nullptr},
        {"own frame length 0 on 4", 4, {0x04, 0x00}, nullptr},
        {"own frame too short on 10", 10, {0x0A, 0x03, 0x00}, nullptr},
        {"own frame length 0 on 10", 10, {0x0A, 0x00, 0x00}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture lines;
        MemoryPort p;
        REV3Interface d;
        d.setPort(&p);
        // Follows directly on the frame to skip. A channel 10 header has three bytes, so after a
        // two-byte foreign frame the reader must not lose the first byte of this one.
        const Bytes good = c.channel == 10 ? Frame16({0x33, 0x44}) : Frame(4, {0x33, 0x44});
        p.Feed(Concat({c.oob, good}));
        EXPECT_EQ((Bytes{0x33, 0x44}), Payload(d.readChannelResponse(c.channel)));
        EXPECT_EQ(0u, p.Pending());
        if (c.logged) {
            EXPECT_TRUE(lines.Has(wxLOG_Error, "OOB data received!"));
            // Compared as a full list: one data line for one skipped frame and no other message.
            EXPECT_EQ(std::vector<std::string>{c.logged}, lines.Texts(wxLOG_Message));
        } else {
            // A short frame of the own channel is reported by a single error line.
            EXPECT_EQ(1u, lines.Texts(wxLOG_Error).size());
        }
    }
}

// A device that sends only frames of other channels gives no answer: the
// read ends as one that finds none, after a bound, and logs the first of
// those frames only.
TEST_F(LinkTest, ForeignFramesAloneEndAChannelRead)
{
    for (const uint8_t channel : {uint8_t(4), uint8_t(10)}) {
        // The cast makes the trace print a number; a uint8_t would be shown as a character.
        SCOPED_TRACE(int(channel));
        vxtest::LogCapture lines;
        MemoryPort p;
        REV3Interface d;
        d.setPort(&p);
        const Bytes oob = Frame(0x4D, {0xE2, 0xAA});
        // Each frame has 5 bytes, so 100000 bytes stand before the good answer, more than the read
        // may go through.
        for (int i = 0; i < 20000; ++i)
            p.Feed(oob);
        p.Feed(channel == 10 ? Frame16({0x33}) : Frame(4, {0x33}));
        vxtest::ExpectThrows<CLinkException>([&] { d.readChannelResponse(channel); },
                                             "Timeout while receiving data", CLinkException::ETimeout);
        // More than 100000 - 65540 - 5 = 34455 bytes must be left, so the read gave up after about
        // 64 KB and did not reach the good frame.
        EXPECT_GT(p.Pending(), 20000u * oob.size() - 65540 - oob.size());
        const std::vector<std::string> errors = lines.Texts(wxLOG_Error);
        // Only the first 16 skipped frames are logged, each with one error and one data line, so a
        // babbling device cannot flood the log.
        EXPECT_EQ(16, std::count(errors.begin(), errors.end(), std::string("OOB data received!")));
        EXPECT_EQ(16u, lines.Texts(wxLOG_Message).size());
        // Leaves room for at most two error lines besides those 16.
        EXPECT_LE(errors.size(), 18u);
    }
}
