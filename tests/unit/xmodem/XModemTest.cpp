// CXModem against a scripted receiver on an in-memory port: the receiver
// answers each block and each EOT from a queue (ACK when the queue is empty)
// and keeps the data of every acknowledged block.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <wx/log.h>

#include "norvcode/CXModem.h"
#include "norvcode/crc16.h"
#include "plkutil/Exception.h"
#include "tests/support/MemoryPort.h"

using norvcode::CXModem;
using vxtest::MemoryPort;
using Bytes = MemoryPort::Bytes;

namespace {

// CTRLZ is data, not an answer: it marks the end of the image inside the last block, with zeros
// after it.
const uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, CTRLZ = 0x1A;

// Converting char by char keeps the bit pattern, so '\x90' becomes 0x90 even where char is signed.
Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Adding i / 256 shifts each run of 256 bytes by one: byte 0 is 0 but byte 256 is 1. Neighbouring
// blocks therefore differ, and a lost, repeated or swapped one shows up when the data is compared.
Bytes pattern(size_t length)
{
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return b;
}

// A block as the receiver sees it; `valid` when its framing and check agree.
struct Block {
    bool valid = false;
    bool crcMode = false;
    uint8_t number = 0;
    uint8_t complement = 0;
    Bytes field;
};

// The length of the write alone tells the mode: 133 bytes carry a two-byte CRC, 132 a one-byte
// checksum. Any other length, or a first byte that isn't SOH, gives a default Block with `valid`
// false and an empty field.
Block decode(const Bytes& w)
{
    Block b;
    if ((w.size() != 132 && w.size() != 133) || w[0] != SOH)
        return b;
    b.crcMode = w.size() == 133;
    b.number = w[1];
    b.complement = w[2];
    b.field.assign(w.begin() + 3, w.begin() + 131);
    if (b.crcMode) {
        const uint16_t crc = crc16_ccitt(b.field.data(), 128);
        b.valid = w[131] == (crc >> 8) && w[132] == (crc & 0xFF);
    } else {
        // The sum runs in a wide type and is cut to its low byte only for the comparison, which
        // equals addition modulo 256.
        unsigned sum = 0;
        for (uint8_t x : b.field)
            sum += x;
        b.valid = w[131] == (sum & 0xFF);
    }
    // Both bytes are promoted to int before the addition, so the sum doesn't wrap: number 0 needs
    // complement 255, and number 255 needs complement 0.
    b.valid = b.valid && b.number + b.complement == 255;
    return b;
}

class ScriptedReceiver {
public:
    explicit ScriptedReceiver(MemoryPort& port) : m_port(port)
    {
        // The lambda keeps `this`, so the receiver must stay at its address for as long as the
        // port is written to.
        port.SetResponder([this](MemoryPort& p, const Bytes& w) { onWrite(p, w); });
    }

    void feed(const Bytes& bytes)
    {
        // The running total lets TearDown work out how many bytes the sender took. Input put
        // straight into the port would bypass it and upset that check.
        m_fed += bytes.size();
        m_port.Feed(bytes);
    }

    // Bytes handed to the sender so far.
    size_t fed() const { return m_fed; }

    // Each entry is the whole reply to one write and may hold several bytes. An empty entry means
    // silence, which is not the same as an empty queue: that one answers ACK.
    std::deque<Bytes> blockAnswers;
    std::deque<Bytes> eotAnswers;
    std::vector<Block> blocks;     // every block written, resends included
    Bytes accepted;                // data fields of the acknowledged blocks
    std::vector<uint8_t> controls; // single control bytes written
    int eots = 0;
    // The port starts failing its reads when this block (1 = first) arrives.
    size_t disconnectAtBlock = 0;

private:
    void onWrite(MemoryPort&, const Bytes& w)
    {
        // Blocks are longer than one byte, so a single byte is a control byte. Only EOT gets a
        // reply; an ACK or CAN from the sender is just recorded.
        if (w.size() == 1) {
            controls.push_back(w[0]);
            if (w[0] == EOT) {
                ++eots;
                feed(next(eotAnswers));
            }
            return;
        }
        const Block b = decode(w);
        blocks.push_back(b);
        // The block has already been recorded here, so the count starts at 1 and a setting of 0
        // can't match. The block gets no answer and doesn't go into `accepted`; resends count
        // towards the number too.
        if (blocks.size() == disconnectAtBlock) {
            m_port.m_throwOnRead = true;
            return;
        }
        // Only the first byte of the answer decides whether the data is kept, so a reply such as
        // 0x90 followed by ACK leaves the block out of `accepted`.
        const Bytes answer = next(blockAnswers);
        if (!answer.empty() && answer[0] == ACK)
            accepted.insert(accepted.end(), b.field.begin(), b.field.end());
        feed(answer);
    }

    static Bytes next(std::deque<Bytes>& q)
    {
        // With ACK as the default, a test scripts its unusual answers up to the last one that
        // matters and leaves the rest of the transfer to run normally.
        if (q.empty())
            return Bytes{ACK};
        Bytes b = q.front();
        q.pop_front();
        return b;
    }

    MemoryPort& m_port;
    size_t m_fed = 0;
};

class CountingNotifier : public plkutil::MIONotifier {
public:
    void byteTxed() override { ++txed; }
    void byteRxed() override { ++rxed; }
    size_t txed = 0;
    size_t rxed = 0;
};

// One sender, its port and the receiver behind it.
struct Link {
    Link() { xm.setIONotifier(&notifier); }

    int send(const Bytes& image, bool flushAtEnd = false)
    {
        return xm.Send(port, image.data(), static_cast<int>(image.size()), flushAtEnd);
    }

    // The order of these members matters: `rx` registers itself with `port` while it is being
    // constructed, so `port` has to exist first. The notifier is declared before the sender that
    // points to it, and so outlives it.
    MemoryPort port;
    ScriptedReceiver rx{port};
    CountingNotifier notifier;
    CXModem xm;
};

class XModemSend : public ::testing::Test {
protected:
    Link& link()
    {
        // Growing a deque at its end leaves the existing elements in place. The returned
        // reference, and the pointers the members of a Link hold to each other, stay valid when a
        // test asks for another link.
        m_links.emplace_back();
        return m_links.back();
    }

    // Every byte on the wire, either way, reaches the notifier exactly once.
    void TearDown() override
    {
        for (const Link& l : m_links) {
            EXPECT_EQ(l.port.Written().size(), l.notifier.txed);
            // Bytes fed minus bytes still pending are those the sender consumed, whether by
            // reading answers or by flushing. The check also covers transfers that failed or
            // threw.
            EXPECT_EQ(l.rx.fed() - l.port.Pending(), l.notifier.rxed);
        }
    }

private:
    // Links are kept until the test ends because TearDown checks the counts of each one.
    std::deque<Link> m_links;
};

} // namespace

TEST_F(XModemSend, StartByteChoosesBlockCheck)
{
    struct Case {
        std::string start;
        size_t blockSize;
    };
    // Silence and bytes of 0x80 and above before the request are skipped.
    const Case cases[] = {{"C", 133}, {"D", 133}, {"F", 133}, {"\x15", 132}, {"\x90xC", 133}, {"\xFF\x15", 132}};
    for (const Case& c : cases) {
        SCOPED_TRACE("start " + c.start);
        Link& l = link();
        l.rx.feed(bytesOf(c.start));
        // 200 bytes need two blocks, and the result counts whole blocks: 2 * 128 = 256.
        EXPECT_EQ(256, l.send(pattern(200)));
        ASSERT_EQ(2u, l.rx.blocks.size());
        for (const Block& b : l.rx.blocks)
            EXPECT_TRUE(b.valid);
        // Nothing is written before the first block, so the first two writes are the two blocks.
        EXPECT_EQ(c.blockSize, l.port.Writes()[0].size());
        EXPECT_EQ(c.blockSize, l.port.Writes()[1].size());
        EXPECT_EQ(0u, l.port.Pending());
    }
}

TEST_F(XModemSend, BlockCheckBytesOnTheWire)
{
    // CRC mode: the closing block of an empty image, CRC 0x595E high byte first.
    Link& crc = link();
    crc.rx.feed({'C'});
    // An empty image still costs one block, holding CTRL-Z and 127 zeros, hence 128.
    EXPECT_EQ(128, crc.send({}));
    ASSERT_EQ(2u, crc.port.Writes().size());
    const Bytes& crcBlock = crc.port.Writes()[0];
    ASSERT_EQ(133u, crcBlock.size());
    EXPECT_EQ((Bytes{SOH, 1, 254, CTRLZ, 0}), Bytes(crcBlock.begin(), crcBlock.begin() + 5));
    EXPECT_EQ(0x59, crcBlock[131]);
    EXPECT_EQ(0x5E, crcBlock[132]);
    EXPECT_EQ(Bytes{EOT}, crc.port.Writes()[1]);

    // Checksum mode: 128 bytes of 0xFF sum to 0x7F80, sent as 0x80; the
    // closing block (CTRL-Z and zeros) sums to 0x1A.
    Link& sum = link();
    sum.rx.feed({NAK});
    // The image fills its block exactly, so CTRL-Z needs a block of its own: two blocks and the
    // EOT make three writes.
    EXPECT_EQ(256, sum.send(Bytes(128, 0xFF)));
    ASSERT_EQ(3u, sum.port.Writes().size());
    ASSERT_EQ(132u, sum.port.Writes()[0].size());
    EXPECT_EQ(0x80, sum.port.Writes()[0][131]);
    EXPECT_EQ(CTRLZ, sum.port.Writes()[1][131]);
}

TEST_F(XModemSend, LengthsPadWithCtrlZAndCountWholeBlocks)
{
    for (int length : {0, 1, 100, 127, 128, 129, 255, 256, 1000}) {
        SCOPED_TRACE("length " + std::to_string(length));
        Link& l = link();
        l.rx.feed({'C'});
        const Bytes image = pattern(length);
        // The division rounds down and the added block has room for CTRL-Z. 127 bytes give 1 block
        // with CTRL-Z as its last byte, 128 give 2, and 1000 give 7 + 1 = 8.
        const int blocks = length / 128 + 1;
        EXPECT_EQ(blocks * 128, l.send(image));
        EXPECT_EQ(blocks * 128, l.xm.m_sentBytes);

        Bytes expected = image;
        expected.push_back(CTRLZ);
        expected.resize(blocks * 128, 0);
        EXPECT_EQ(expected, l.rx.accepted);
        EXPECT_EQ(static_cast<size_t>(blocks), l.rx.blocks.size());
        EXPECT_EQ(Bytes{EOT}, l.rx.controls);
        EXPECT_EQ(Bytes{EOT}, l.port.Writes().back());
    }
}

TEST_F(XModemSend, BlockNumberWrapsFrom255To0)
{
    Link& l = link();
    l.rx.feed({'C'});
    // 38395 bytes give 299 + 1 = 300 blocks, enough to carry the one-byte block number past 255.
    const Bytes image = pattern(300 * 128 - 5);
    EXPECT_EQ(300 * 128, l.send(image));
    const std::vector<Block>& blocks = l.rx.blocks;
    ASSERT_EQ(300u, blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_TRUE(blocks[i].valid) << "block " << i;
        // Numbering starts at 1 but wraps to 0: index 254 has number 255, index 255 has 0 and
        // index 256 has 1 again.
        ASSERT_EQ(static_cast<uint8_t>((i + 1) % 256), blocks[i].number) << "block " << i;
    }
    EXPECT_EQ(255, blocks[254].number);
    EXPECT_EQ(0, blocks[254].complement);
    EXPECT_EQ(0, blocks[255].number);
    EXPECT_EQ(255, blocks[255].complement);
    EXPECT_EQ(1, blocks[256].number);
    Bytes expected = image;
    expected.push_back(CTRLZ);
    expected.resize(300 * 128, 0);
    EXPECT_EQ(expected, l.rx.accepted);
}

TEST_F(XModemSend, StartPhaseCancelAndAttempts)
{
    struct Case {
        const char* name;
        Bytes start;
        int result;
        Bytes controls; // control bytes written
        size_t pending; // input left after Send
    };
    auto garbageThen = [](size_t count, const Bytes& tail) {
        Bytes b(count, 'x');
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // The control bytes show how the transfer ended: one EOT after success, one ACK in reply to a
    // cancel, three CANs when the sender gives up waiting for a start.
    const Case cases[] = {
        // The pair cancels; ACK goes back and the rest of the input is flushed.
        {"CAN CAN", {CAN, CAN, 'C', 'C'}, CXModem::ECancelled, {ACK}, 0},
        // A lone CAN swallows the next byte, so this "C" starts nothing.
        {"CAN C", {CAN, 'C'}, CXModem::ENoStart, {CAN, CAN, CAN}, 0},
        {"CAN C C", {CAN, 'C', 'C'}, 256, {EOT}, 0},
        {"silence", {}, CXModem::ENoStart, {CAN, CAN, CAN}, 0},
        // The 16th attempt may still start the transfer; there is no 17th,
        // and the request that comes too late is flushed.
        {"15 garbage then C", garbageThen(15, {'C'}), 256, {EOT}, 0},
        {"16 garbage then C", garbageThen(16, {'C', 'C'}), CXModem::ENoStart, {CAN, CAN, CAN}, 0},
        // The flush stops at a byte of 0x80 or above and leaves what follows.
        {"flush stops at high byte", garbageThen(16, {'C', 0x90, 'C'}), CXModem::ENoStart, {CAN, CAN, CAN}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Link& l = link();
        l.rx.feed(c.start);
        // 128 bytes fill one block and force a closing one, so a transfer that does start returns
        // 256.
        EXPECT_EQ(c.result, l.send(pattern(128)));
        EXPECT_EQ(c.controls, l.rx.controls);
        EXPECT_EQ(c.pending, l.port.Pending());
        if (c.result < 0) {
            EXPECT_TRUE(l.rx.blocks.empty());
            EXPECT_EQ(0, l.xm.m_sentBytes);
        }
    }
}

TEST_F(XModemSend, SilentReceiverGetsSixteenReadsThenCancel)
{
    Link& l = link();
    // Nothing is fed, and the receiver doesn't reply to CAN, so every read runs into a timeout.
    EXPECT_EQ(CXModem::ENoStart, l.send(pattern(10)));
    EXPECT_EQ(16 + 1, l.port.m_timeouts); // the attempts, then the flush
    EXPECT_EQ((std::vector<Bytes>{{CAN}, {CAN}, {CAN}}), l.port.Writes());
}

TEST_F(XModemSend, CancelDuringBlocks)
{
    Link& l = link();
    l.rx.feed({'C'});
    // The first block is acknowledged and the second is answered with a cancel. Only the first
    // counts as sent, and the junk behind the CAN pair must be flushed.
    l.rx.blockAnswers = {{ACK}, {CAN, CAN, 'j', 'u', 'n', 'k'}};
    EXPECT_EQ(CXModem::ECancelled, l.send(pattern(1000)));
    EXPECT_EQ(128, l.xm.m_sentBytes);
    EXPECT_EQ(2u, l.rx.blocks.size());
    EXPECT_EQ(Bytes{ACK}, l.rx.controls); // no EOT, no CAN of our own
    EXPECT_EQ(0u, l.port.Pending());
}

TEST_F(XModemSend, LoneCanDuringBlocksCostsOneTryAndItsNextByte)
{
    // The byte after CAN is consumed by the CAN check, so it is not garbage
    // even when garbage aborts.
    Link& l = link();
    l.xm.m_abortOnGarbage = true;
    l.rx.feed({'C'});
    // Only the first copy of block 1 gets this answer; the resend finds the queue empty and is
    // acknowledged. That makes three writes for two blocks, numbered 1, 1, 2.
    l.rx.blockAnswers = {{CAN, 'x'}};
    EXPECT_EQ(256, l.send(pattern(200)));
    ASSERT_EQ(3u, l.rx.blocks.size());
    EXPECT_EQ(1, l.rx.blocks[0].number);
    EXPECT_EQ(1, l.rx.blocks[1].number);
    EXPECT_EQ(2, l.rx.blocks[2].number);
}

TEST_F(XModemSend, GarbageAnswerResendsOrAborts)
{
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort on garbage" : "resend on garbage");
        Link& l = link();
        l.rx.feed({'C'});
        l.rx.blockAnswers = {{ACK}, {'?'}};
        l.xm.m_abortOnGarbage = abort;
        const int result = l.send(pattern(300));
        if (abort) {
            // Giving up on garbage returns the same code as an unanswered EOT, although no EOT was
            // sent. The code alone doesn't tell in which phase the transfer stopped.
            EXPECT_EQ(CXModem::EEndNotAcked, result);
            EXPECT_EQ(128, l.xm.m_sentBytes);
            EXPECT_EQ(2u, l.rx.blocks.size());
            EXPECT_TRUE(l.rx.controls.empty()) << "no CAN, no EOT after giving up";
        } else {
            // 300 bytes make three blocks, 3 * 128 = 384; the resend of block 2 adds a fourth
            // write but nothing to the result.
            EXPECT_EQ(384, result);
            ASSERT_EQ(4u, l.rx.blocks.size());
            EXPECT_EQ(2, l.rx.blocks[1].number);
            EXPECT_EQ(2, l.rx.blocks[2].number);
            EXPECT_EQ(Bytes{EOT}, l.rx.controls);
        }
    }
}

TEST_F(XModemSend, RefusedBlockRetriesUpToTwentyFiveTimes)
{
    struct Case {
        const char* name;
        std::deque<Bytes> answers;
        int result;
        size_t writes; // of the one block
        int timeouts;
    };
    // The limit counts the first write as well: after 24 refusals the 25th copy is still accepted,
    // while a 25th refusal ends the transfer.
    std::deque<Bytes> nak24ack(24, Bytes{NAK});
    nak24ack.push_back({ACK});
    const Case cases[] = {
        {"24 NAK then ACK", nak24ack, 128, 25, 0},
        {"25 NAK", std::deque<Bytes>(25, Bytes{NAK}), CXModem::EBlockRefused, 25, 1},
        // Two reads per silent try, then the flush.
        {"25 silent tries", std::deque<Bytes>(25, Bytes{}), CXModem::EBlockRefused, 25, 25 * 2 + 1},
        // A high byte counts as silence, so the second read of the try finds ACK.
        {"high byte then ACK", {{0x90, ACK}}, 128, 1, 0},
        {"silence then high byte then ACK", {{}, {0xFF, ACK}}, 128, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Link& l = link();
        l.rx.feed({NAK});
        l.rx.blockAnswers = c.answers;
        // An empty image has a single block, so the number of recorded blocks is the number of
        // times that block was written.
        EXPECT_EQ(c.result, l.send({}));
        EXPECT_EQ(c.writes, l.rx.blocks.size());
        EXPECT_EQ(c.timeouts, l.port.m_timeouts);
        if (c.result < 0) {
            EXPECT_EQ((Bytes{CAN, CAN, CAN}), l.rx.controls);
            EXPECT_EQ(0, l.xm.m_sentBytes);
        } else {
            EXPECT_EQ(Bytes{EOT}, l.rx.controls);
        }
    }
}

namespace {
// Hands the transport one byte less than each block.
class ShortWritePort : public MemoryPort {
public:
    using MemoryPort::WriteL;
    int WriteL(const char* data, int length) const override
    {
        const int written = MemoryPort::WriteL(data, length);
        // The base port still records the full block; only the count reported to the sender is one
        // short. Single control bytes report their true length, so only block writes appear to
        // fail.
        return length > 1 ? written - 1 : written;
    }
};
} // namespace

TEST(XModemShortWrite, ShortBlockWriteGivesUpAtOnce)
{
    ShortWritePort p;
    // ACKs are already waiting, so the failure can only come from the short count and not from a
    // missing answer.
    p.Feed(Bytes{'C', ACK, ACK});
    CXModem x;
    const Bytes image = pattern(500);
    EXPECT_EQ(CXModem::EBlockRefused, x.Send(p, image.data(), 500, false));
    ASSERT_EQ(1u, p.Writes().size()) << "no retry, no CAN";
    EXPECT_EQ(133u, p.Writes()[0].size());
    EXPECT_EQ(0, x.m_sentBytes);
}

TEST_F(XModemSend, EndOfTransmissionAttempts)
{
    struct Case {
        const char* name;
        std::deque<Bytes> answers;
        int result;
        int eots;
    };
    // Ten EOTs is the limit, the first included: nine refusals leave one more attempt, which
    // succeeds.
    std::deque<Bytes> nak9ack(9, Bytes{NAK});
    nak9ack.push_back({ACK});
    const Case cases[] = {
        {"ACK", {}, 256, 1},
        {"9 NAK then ACK", nak9ack, 256, 10},
        {"10 NAK", std::deque<Bytes>(10, Bytes{NAK}), CXModem::EEndNotAcked, 10},
        {"silence", std::deque<Bytes>(10, Bytes{}), CXModem::EEndNotAcked, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Link& l = link();
        l.rx.feed({'C'});
        l.rx.eotAnswers = c.answers;
        EXPECT_EQ(c.result, l.send(pattern(130)));
        EXPECT_EQ(c.eots, l.rx.eots);
        // The sender writes nothing but EOTs here, so running out of attempts in this phase sends
        // no CAN, unlike a refused block.
        EXPECT_EQ(Bytes(c.eots, EOT), l.rx.controls);
        EXPECT_EQ(256, l.xm.m_sentBytes) << "both blocks were acknowledged";
    }
}

TEST_F(XModemSend, FlushAtEndDiscardsTrailingInput)
{
    for (bool flush : {false, true}) {
        Link& l = link();
        l.rx.feed({'C'});
        l.rx.eotAnswers = {{ACK, 'b', 'y', 'e'}};
        EXPECT_EQ(128, l.send({}, flush));
        // The ACK is consumed as the answer to EOT; the three bytes behind it stay in the port
        // unless a flush was requested.
        EXPECT_EQ(flush ? 0u : 3u, l.port.Pending());
    }
}

TEST_F(XModemSend, PortFailureKeepsAcknowledgedCountAndSendRestarts)
{
    Link& l = link();
    l.rx.feed({'C'});
    l.rx.disconnectAtBlock = 3;
    EXPECT_THROW(l.send(pattern(1000)), plkutil::IOException);
    // Blocks 1 and 2 were acknowledged before reads began to fail, so 2 * 128 bytes are still on
    // record after the exception.
    EXPECT_EQ(256, l.xm.m_sentBytes);

    l.port.m_throwOnRead = false;
    l.rx.disconnectAtBlock = 0;
    // The second Send begins with the start phase again and needs a new request.
    l.rx.feed({'C'});
    EXPECT_EQ(128, l.send({}));
    // The count starts afresh with each Send; added to the earlier 256 it would be 384.
    EXPECT_EQ(128, l.xm.m_sentBytes);
}

TEST_F(XModemSend, LogsUnexpectedAnswersAtMessageLevel)
{
    using Record = std::pair<wxLogLevel, wxString>;
    class Capture : public wxLog {
    public:
        std::vector<Record> records;

    protected:
        // Overriding at this level yields the bare message with its level, before wxLog formats it
        // or puts a time stamp in front.
        void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
        {
            records.emplace_back(level, msg);
        }
    };
    Capture capture;
    wxLog* previous = wxLog::SetActiveTarget(&capture);
    Link& l = link();
    l.rx.feed({'C'});
    // One block is written four times: three answers cost a try each, then the empty queue
    // acknowledges it. The 'q' leaves no record because the CAN check swallows it.
    l.rx.blockAnswers = {{NAK}, {CAN, 'q'}, {'x'}};
    EXPECT_EQ(128, l.send({}));
    wxLog::FlushActive();
    // The capture lives on the stack, so the previous target must be back in place before this
    // test returns, or wxLog would keep a pointer to a dead object.
    wxLog::SetActiveTarget(previous);
    const std::vector<Record> expected = {
        {wxLOG_Message, "Xfer received NAK"},
        {wxLOG_Message, "Xfer received CAN"},
        {wxLOG_Message, "Xfer received garbage: 78 (x)"},
    };
    EXPECT_EQ(expected, capture.records);
}

TEST(XModemHelpers, ReadByteWriteByteAndFlush)
{
    MemoryPort p;
    CountingNotifier n;
    CXModem x;
    x.setIONotifier(&n);
    EXPECT_EQ(-1, x.read_byte(p, 1000));
    EXPECT_EQ(0u, n.rxed);

    p.Feed(Bytes{'a', 0x90, 'b', 'c', 0xFF, 'd'});
    EXPECT_EQ('a', x.read_byte(p, 0));
    // 0x90 is 144, and 144 - 256 = -112. Bytes from 0x80 up thus come back negative, as the -1 for
    // silence does, which is why callers treat them alike.
    EXPECT_EQ(-112, x.read_byte(p, 0)) << "0x90 as a signed byte";
    EXPECT_EQ(2u, n.rxed);

    x.flushinput(p); // b, c, then 0xFF ends it
    EXPECT_EQ(1u, p.Pending());
    // The 0xFF that ends the flush is itself consumed and counted: 2 earlier bytes plus b, c and
    // 0xFF make 5, and only 'd' is left.
    EXPECT_EQ(5u, n.rxed);

    x.write_byte(p, CAN);
    EXPECT_EQ(1u, n.txed);
    EXPECT_EQ((std::vector<Bytes>{{CAN}}), p.Writes());
}
