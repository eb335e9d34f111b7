// The HID port against a scripted device behind the hidapi shim: the real
// port code, hidapi calls and all, with only the USB wire replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "norvcode/CHIDPort.h"
#include "plkutil/StopRequest.h"
#include "plkutil/Exception.h"
#include "tests/unit/link/LinkTestUtil.h"
#include "tests/support/HidScriptedPeer.h"

using Bytes = vxtest::HidScriptedPeer::Bytes;
using vxtest::HidScriptedPeer;

namespace {

// Long enough never to be reached while the peer has answered; short waits
// are used only where the test expects nothing to arrive.
constexpr int kPatientMs = 30000;
constexpr int kShortMs = 100;

// The values wrap after 0xFF: Sequence(133, 0x80) runs from 0x80 to 0xFF and goes on from 0x00 to
// 0x04. Lengths that are no multiple of 256 thus still give a predictable pattern.
Bytes Sequence(size_t length, uint8_t first = 0)
{
    Bytes bytes(length);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Turns a failure into a text that a test can compare. Just IOException is caught, and its code
// must be -1; another exception passes through and fails the test. If nothing is thrown, the
// placeholder text shows up in the mismatch.
std::string ThrownText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const plkutil::IOException& e) {
        EXPECT_EQ(-1, e.getErrorCode());
        return e.getMessage();
    }
    return "(nothing thrown)";
}

class HidPortTest : public ::testing::Test {
protected:
    void SetUp() override { m_peer.Export(); }

    void Open(int vid = 0x0483, int pid = 0xA00F)
    {
        // OpenL looks for the device by these ids, so they have to be set before the call.
        m_port.m_vid = vid;
        m_port.m_pid = pid;
        m_port.OpenL();
        m_port.setTimeouts(kPatientMs, 0);
    }

    int Write(const Bytes& data) { return m_port.WriteL(reinterpret_cast<const char*>(data.data()), int(data.size())); }

    // Reads exactly `length` bytes, or returns what ReadL said otherwise.
    Bytes Read(unsigned length)
    {
        Bytes out(length);
        const int got = m_port.ReadL(reinterpret_cast<char*>(out.data()), length);
        // ReadL gives all the bytes asked for or 0, so a short result becomes an empty vector,
        // which cannot equal the non-empty bytes a test expects.
        if (got != int(length))
            out.clear();
        return out;
    }

    // Whether nothing more is queued or arriving: a short read times out.
    bool NothingMore()
    {
        // The probe takes a byte out of the queue if there is one, so after a false result that
        // byte is lost to later reads. The long time-out is put back for the reads that follow.
        m_port.setTimeouts(kShortMs, 0);
        char c;
        const bool empty = m_port.ReadL(&c, 1) == 0;
        m_port.setTimeouts(kPatientMs, 0);
        return empty;
    }

    // Members are destroyed in reverse order, so the port goes first, while the peer it talks to
    // still exists.
    HidScriptedPeer m_peer;
    norv::CHIDPort m_port;
};

// --- Opening ---------------------------------------------------------------

TEST_F(HidPortTest, VendorZeroOpensTheInterfaceIds)
{
    m_port.m_vid = 0;
    m_port.m_pid = 0x1234; // replaced together with the vendor id
    m_port.OpenL();
    // OpenL writes the ids it used back into the public fields, where a caller can read them
    // afterwards.
    EXPECT_EQ(0x0483, m_port.m_vid);
    EXPECT_EQ(0xA00F, m_port.m_pid);
    EXPECT_EQ(1u, m_peer.Opens());
    EXPECT_STREQ("HID Port", m_port.getPortDescription());
}

TEST_F(HidPortTest, OpenFailures)
{
    struct Case {
        const char* name;
        uint16_t deviceVid;
        uint16_t devicePid;
        const char* deviceProduct;
        bool refuseOpen;
        const char* wantedProduct;
        const char* text; // nullptr: opens
    };
    // The product filter compares the whole name: "VX-417" does not match "VX-417wifi", and an
    // empty filter lets "Other" through. A device that is listed but refuses the session gets its
    // own text, apart from "Device not detected".
    const Case cases[] = {
        {"other product id", 0x0483, 0xA010, "VX-417wifi", false, "", "Device not detected"},
        {"other vendor id", 0x0484, 0xA00F, "VX-417wifi", false, "", "Device not detected"},
        {"product filter differs", 0x0483, 0xA00F, "VX-417wifi", false, "VX-417", "Device not detected"},
        {"product filter matches", 0x0483, 0xA00F, "VX-417wifi", false, "VX-417wifi", nullptr},
        {"no product filter", 0x0483, 0xA00F, "Other", false, "", nullptr},
        {"device held elsewhere", 0x0483, 0xA00F, "VX-417wifi", true, "", "Unable to connect to device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HidScriptedPeer::Identity identity;
        identity.vendorId = c.deviceVid;
        identity.productId = c.devicePid;
        identity.product = c.deviceProduct;
        m_peer.SetIdentity(identity);
        m_peer.SetRefuseOpen(c.refuseOpen);
        // The peer is shared by all cases, so its identity and refusal are set anew in each pass,
        // while the port is a fresh one that holds nothing from the case before.
        norv::CHIDPort port;
        port.m_vid = 0x0483;
        port.m_pid = 0xA00F;
        port.m_product = c.wantedProduct;
        if (c.text) {
            EXPECT_EQ(c.text, ThrownText([&] { port.OpenL(); }));
        } else {
            EXPECT_NO_THROW(port.OpenL());
        }
    }
}

TEST_F(HidPortTest, NoDeviceIsNotDetected)
{
    ::setenv("VX_HIDSHIM_SOCKET", (m_peer.SocketPath() + ".absent").c_str(), 1);
    // No peer serves the altered path, so the search comes up empty and OpenL throws before any
    // session starts; the real peer counts 0 opens.
    EXPECT_EQ("Device not detected", ThrownText([&] { Open(); }));
    EXPECT_EQ(0u, m_peer.Opens());
}

TEST_F(HidPortTest, OpenTwiceReopensAndCloseEndsTheSession)
{
    Open();
    Open();
    EXPECT_EQ(2u, m_peer.Opens());
    // The second OpenL must not leave the first session behind: of two opens one has ended here,
    // and Close ends the other.
    EXPECT_TRUE(m_peer.WaitForSessionsEnded(1));
    m_port.Close();
    EXPECT_TRUE(m_peer.WaitForSessionsEnded(2));
}

TEST_F(HidPortTest, ClosedPortHasNullHandle)
{
    struct Recorder : plkutil::MIONotifier {
        int writes = 0, reads = 0;
        void onWrite(const char*, int) override { ++writes; }
        void onRead(char*, unsigned) override { ++reads; }
    } recorder;
    m_port.setNotifier(&recorder);
    char buffer[4] = {};
    // The first pass uses a port that was never opened, the second one that was opened and closed.
    // Both must throw the same text, so Close has to leave the port as if it had never been open.
    // One write and one read per pass make the totals of 2 below.
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "after Close" : "never opened");
        if (opened) {
            Open();
            m_port.Close();
        }
        EXPECT_EQ("Null handle", ThrownText([&] { m_port.WriteL(buffer, 4); }));
        EXPECT_EQ("Null handle", ThrownText([&] { m_port.ReadL(buffer, 4); }));
    }
    // The observer hears of each attempt, failed or not.
    EXPECT_EQ(2, recorder.writes);
    EXPECT_EQ(2, recorder.reads);
}

// --- Writing ---------------------------------------------------------------

TEST_F(HidPortTest, WritesAreCutIntoNumberedReports)
{
    // What a report must say about itself: byte 0 is 0x01, byte 1 the payload length, byte 2 the
    // piece number counted from 1, byte 3 the number of pieces in this write. Up to 60 payload
    // bytes follow, which fills 64.
    struct Piece {
        uint8_t length, number, count;
    };
    struct Case {
        size_t length;
        std::vector<Piece> pieces;
    };
    // A write takes its length divided by 60, rounded up: 61 bytes need a second piece for one
    // byte, 120 fill two exactly with no empty third, and 133 split into 60 + 60 + 13.
    const Case cases[] = {
        {1, {{1, 1, 1}}},
        {60, {{60, 1, 1}}},
        {61, {{60, 1, 2}, {1, 2, 2}}},
        {120, {{60, 1, 2}, {60, 2, 2}}},
        // One XModem CRC block (3 + 128 + 2) in one write.
        {133, {{60, 1, 3}, {60, 2, 3}, {13, 3, 3}}},
    };
    Open();
    // All cases share one session and the peer keeps every report, so this marks where the current
    // case begins. The first two cases send one report each, so the third starts at 2.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes data = Sequence(c.length, 0x80);
        // WriteL returns the caller's byte count without headers or padding: 133, although three
        // reports of 64 bytes went out.
        EXPECT_EQ(int(c.length), Write(data));
        // The peer may not have taken in the reports when Write returns, hence the wait. The exact
        // count is checked after it, since the wait alone would not show a surplus report.
        ASSERT_TRUE(m_peer.WaitForReports(seen + c.pieces.size()));
        const std::vector<Bytes> reports = m_peer.Reports();
        ASSERT_EQ(seen + c.pieces.size(), reports.size());
        size_t offset = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const Bytes& report = reports[seen + i];
            const Piece& piece = c.pieces[i];
            ASSERT_EQ(64u, report.size());
            EXPECT_EQ(0x01, report[0]);
            EXPECT_EQ(piece.length, report[1]);
            EXPECT_EQ(piece.number, report[2]);
            EXPECT_EQ(piece.count, report[3]);
            const Bytes payload(report.begin() + 4, report.begin() + 4 + piece.length);
            EXPECT_EQ(Bytes(data.begin() + offset, data.begin() + offset + piece.length), payload);
            // The unused tail must be zero: behind a 13-byte piece that is 47 bytes.
            EXPECT_EQ(Bytes(60 - piece.length, 0), Bytes(report.begin() + 4 + piece.length, report.end()));
            offset += piece.length;
        }
        seen = reports.size();
        // The peer joins the pieces again; the result must be the one write that went in.
        EXPECT_EQ(data, m_peer.Writes().back());
    }
}

TEST_F(HidPortTest, EmptyWriteSendsNothing)
{
    Open();
    EXPECT_EQ(0, Write({}));
    // This byte serves as a marker. Reports keep their order, so anything sent by the empty write
    // would stand ahead of it and make the count 2, with no need to wait for silence.
    EXPECT_EQ(1, Write({0x42}));
    ASSERT_TRUE(m_peer.WaitForReports(1));
    ASSERT_EQ(1u, m_peer.Reports().size());
    EXPECT_EQ(0x42, m_peer.Reports()[0][4]);
}

TEST_F(HidPortTest, OneWriteCarriesAtMost255Pieces)
{
    Open();
    // Piece number and count are one byte each, so 255 pieces of 60 bytes, 15300 in all, is the
    // limit. One byte more would need piece 256, which does not fit.
    const Bytes longest = Sequence(255 * 60);
    EXPECT_EQ(int(longest.size()), Write(longest));
    ASSERT_TRUE(m_peer.WaitForReports(255));
    const Bytes last = m_peer.Reports().back();
    EXPECT_EQ(60, last[1]);
    EXPECT_EQ(255, last[2]);
    EXPECT_EQ(255, last[3]);
    EXPECT_EQ(longest, m_peer.Writes().back());

    EXPECT_EQ("Write too long for one transfer", ThrownText([&] { Write(Sequence(255 * 60 + 1)); }));
    // Nothing of the refused write went out: the next report is the marker.
    EXPECT_EQ(1, Write({0x42}));
    ASSERT_TRUE(m_peer.WaitForReports(256));
    const std::vector<Bytes> reports = m_peer.Reports();
    ASSERT_EQ(256u, reports.size());
    // Numbering starts again at 1 of 1, so the refused write left no trace in the piece count
    // either.
    EXPECT_EQ(Bytes({0x01, 1, 1, 1, 0x42}), Bytes(reports.back().begin(), reports.back().begin() + 5));
}

// --- Reading ---------------------------------------------------------------

TEST_F(HidPortTest, ReadServesTheRestOfAReportFromTheQueue)
{
    Open();
    const Bytes frame = {0x53, 0x05, 1, 2, 3, 4, 5};
    ASSERT_TRUE(m_peer.SendReport(HidScriptedPeer::ChunkReport(frame)));
    EXPECT_EQ(Bytes({0x53, 0x05}), Read(2));
    // Any further report read would now fail; the rest must come from the
    // queue.
    m_peer.Disconnect();
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), Read(5));
}

TEST_F(HidPortTest, ShortDataStaysQueuedAcrossATimeOut)
{
    Open();
    // A read of no bytes returns 0 and must not touch the buffer, which is null here.
    EXPECT_EQ(0, m_port.ReadL(nullptr, 0));
    ASSERT_TRUE(m_peer.SendReport(HidScriptedPeer::ChunkReport({7, 8, 9})));
    m_port.setTimeouts(kShortMs, 0);
    char four[4];
    const auto start = std::chrono::steady_clock::now();
    // Three bytes are there but four are wanted: the read gives 0 instead of a partial result, and
    // the three stay queued for the reads of 1 and 2 bytes below.
    EXPECT_EQ(0, m_port.ReadL(four, 4));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The time-out that was set, not the 4 s the port starts with. poll()
    // on this kernel may come back a fraction of a millisecond early.
    EXPECT_GE(waited, std::chrono::milliseconds(kShortMs - 5));
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    m_port.setTimeouts(kPatientMs, 0);
    EXPECT_EQ(Bytes({7}), Read(1));
    EXPECT_EQ(Bytes({8, 9}), Read(2));
    EXPECT_TRUE(NothingMore());
}

TEST_F(HidPortTest, EmptyReportAddsNothingAndTheReadWaitsOn)
{
    Open();
    ASSERT_TRUE(m_peer.SendReport(HidScriptedPeer::ChunkReport({})));
    EXPECT_TRUE(NothingMore());

    // An empty report must not be taken for the end of the data: one read has to pass over it and
    // go on to the three bytes behind it.
    ASSERT_TRUE(m_peer.SendReport(HidScriptedPeer::ChunkReport({})));
    ASSERT_TRUE(m_peer.SendReport(HidScriptedPeer::ChunkReport({1, 2, 3})));
    EXPECT_EQ(Bytes({1, 2, 3}), Read(3));
    EXPECT_TRUE(NothingMore());
}

TEST_F(HidPortTest, LengthByteNeverReachesPastTheReport)
{
    struct Case {
        const char* name;
        Bytes report;
        size_t payload; // bytes from offset 4 that must be queued
    };
    auto claiming = [](uint8_t length, size_t size) {
        // The buffer has at least four bytes while the header is filled in, and is cut to the
        // wanted size last. For size 3 this drops the count byte again and leaves a report shorter
        // than its own header.
        Bytes report = Sequence(std::max<size_t>(size, 4), 0x10);
        report[0] = 0x01;
        report[1] = length;
        report[2] = 1;
        report[3] = 1;
        report.resize(size);
        return report;
    };
    // The queued bytes are the smallest of the length byte, what arrived behind the four header
    // bytes, and 60. The 10-byte report claims 60 but holds 10 - 4 = 6; the 100-byte packet claims
    // 255 and still gives 60.
    const Case cases[] = {
        {"full report, length 255", claiming(255, 64), 60},
        {"full report, length 61", claiming(61, 64), 60},
        {"exact", claiming(60, 64), 60},
        {"10-byte report, length 60", claiming(60, 10), 6},
        {"header only, length 5", claiming(5, 4), 0},
        {"3-byte report", claiming(5, 3), 0},
        {"oversized packet, length 255", claiming(255, 100), 60},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_peer.SendReport(c.report));
        // The marker shows where the first report's bytes end. If the port queued one too many or
        // too few, 0xEE would not be the last byte read.
        ASSERT_TRUE(m_peer.SendReport(HidScriptedPeer::ChunkReport({0xEE})));
        // Both ends are held to the report's size, so the 3-byte report gives the empty range 3 to
        // 3 instead of an iterator past its end.
        Bytes expected(c.report.begin() + std::min<size_t>(4, c.report.size()),
                       c.report.begin() + std::min<size_t>(4 + c.payload, c.report.size()));
        expected.push_back(0xEE);
        EXPECT_EQ(expected, Read(unsigned(expected.size())));
        EXPECT_TRUE(NothingMore());
    }
}

TEST_F(HidPortTest, ResponderAnswersEveryWrite)
{
    // The responder gets the joined write, not single reports: 100 bytes travel as 60 + 40, and
    // only a reversal of the whole puts byte 99 first. The answer is also longer than one report,
    // so Read has to gather several.
    m_peer.SetResponder([](const Bytes& written) { return Bytes(written.rbegin(), written.rend()); });
    Open();
    const Bytes request = Sequence(100);
    EXPECT_EQ(100, Write(request));
    EXPECT_EQ(Bytes(request.rbegin(), request.rend()), Read(100));
    EXPECT_TRUE(NothingMore());
}

// --- A device that goes away while open --------------------------------------

TEST_F(HidPortTest, VanishedDeviceReadsAsNotConnected)
{
    Open();
    // What arrived before the unplug is still delivered.
    ASSERT_TRUE(m_peer.SendReport(HidScriptedPeer::ChunkReport({1, 2})));
    m_peer.Disconnect();
    EXPECT_EQ(Bytes({1, 2}), Read(2));
    // With the queue empty, a lost device throws, while a mere time-out returns 0; callers can
    // tell the two apart.
    EXPECT_EQ("Device not connected", ThrownText([&] { Read(1); }));
}

TEST_F(HidPortTest, VanishedDeviceWritesAsNotConnected)
{
    Open();
    m_peer.Disconnect();
    EXPECT_EQ("Device not connected", ThrownText([&] { Write({1, 2, 3}); }));
}

TEST(HidPortFailureText, DisconnectTextsBecomeNotConnected)
{
    struct Case {
        const wchar_t* library;
        const char* thrown;
    };
    // Null, an empty text and "Success" say nothing useful about a failure, so they count as a
    // lost device, like the two texts that name one. HidShimTest expects "Success" after a failed
    // read and "No such device" after a failed write. Other texts pass unchanged.
    const Case cases[] = {
        {nullptr, "Device not connected"},
        {L"", "Device not connected"},
        {L"Success", "Device not connected"},
        {L"No such device", "Device not connected"},
        {L"hid_read_timeout: unexpected poll error (device disconnected)", "Device not connected"},
        {L"Permission denied", "Permission denied"},
        {L"Connection timed out", "Connection timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thrown);
        EXPECT_EQ(wxString(c.thrown), norv::CHIDPort::describeFailure(c.library));
    }
}

// --- Raw framing (vendor 0x03EB) ----------------------------------------------

class HidRawPortTest : public HidPortTest {
protected:
    void SetUp() override
    {
        HidPortTest::SetUp();
        HidScriptedPeer::Identity identity;
        identity.vendorId = 0x03EB;
        identity.productId = 0x2FF4;
        // The peer must carry the new ids before Open, which searches for them. Tests of this
        // class start with an open port and need no Open of their own.
        m_peer.SetIdentity(identity);
        Open(0x03EB, 0x2FF4);
    }
};

TEST_F(HidRawPortTest, WritesGoOutBehindReportIdZero)
{
    EXPECT_EQ(4, Write({'A', 'T', '\r', '\n'}));
    // A raw report has room for 63 data bytes behind the zero id, without length or numbering. So
    // 70 bytes go out as 63 + 7, the second part filled up with 56 zeros, and WriteL still returns
    // 70.
    const Bytes seventy = Sequence(70, 1);
    EXPECT_EQ(70, Write(seventy));
    ASSERT_TRUE(m_peer.WaitForReports(3));
    const std::vector<Bytes> reports = m_peer.Reports();
    ASSERT_EQ(3u, reports.size());
    Bytes first(64, 0);
    first[1] = 'A', first[2] = 'T', first[3] = '\r', first[4] = '\n';
    EXPECT_EQ(first, reports[0]);
    Bytes second(1, 0);
    second.insert(second.end(), seventy.begin(), seventy.begin() + 63);
    EXPECT_EQ(second, reports[1]);
    Bytes third(64, 0);
    std::copy(seventy.begin() + 63, seventy.end(), third.begin() + 1);
    EXPECT_EQ(third, reports[2]);
}

TEST_F(HidRawPortTest, ReadsTakeOneLinePerReport)
{
    Bytes line(64, 0);
    const std::string text = "OK\nignored";
    std::copy(text.begin(), text.end(), line.begin());
    ASSERT_TRUE(m_peer.SendReport(line));
    // Raw reports have no header, so the text starts at byte 0. The line feed is delivered with
    // its line; "ignored" and the zeros after it are dropped.
    EXPECT_EQ(Bytes({'O', 'K', '\n'}), Read(3));
    EXPECT_TRUE(NothingMore());

    // Without a line feed, everything but the last byte of the report.
    const Bytes unterminated = Sequence(64, 0x20);
    // The values run from 0x20 to 0x5F, so 0x0A does not occur and the rule for a report without a
    // line feed applies: 63 of its 64 bytes are delivered.
    ASSERT_TRUE(m_peer.SendReport(unterminated));
    EXPECT_EQ(Bytes(unterminated.begin(), unterminated.begin() + 63), Read(63));
    EXPECT_TRUE(NothingMore());
}

} // namespace

// --- Bounded waits -----------------------------------------------------------

// Reports without payload bytes, one after another, never end the wait of
// hid_read_timeout; the read's time-out counts from the last bytes instead.
TEST_F(HidPortTest, ReportsWithoutBytesNeverKeepAReadAlive)
{
    Open();
    // An empty report comes about every 10 ms, far more often than the 300 ms time-out. If each
    // one started the wait anew, it would not run out while they keep coming.
    m_port.setTimeouts(300, 0);
    std::atomic<bool> readDone{false};
    std::atomic<bool> gaveUp{false};
    std::thread babble([&] {
        // This limit keeps a failing port from hanging the test: after 60 s the reports stop, the
        // read can time out, and gaveUp records why it ended.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!readDone) {
            if (std::chrono::steady_clock::now() > limit) {
                gaveUp = true;
                return;
            }
            m_peer.SendReport(HidScriptedPeer::ChunkReport({}));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    char c;
    const int got = m_port.ReadL(&c, 1);
    // This has to be set before the join, or the thread would go on sending until its own limit.
    readDone = true;
    babble.join();
    EXPECT_EQ(0, got);
    EXPECT_FALSE(gaveUp) << "the read only ended when the empty reports stopped";
}

// An ending program does not wait for the device: a read ends at once, as a
// time-out, however long the port would wait.
TEST_F(HidPortTest, AnEndingProgramEndsARead)
{
    Open();
    // Ten minutes lie far beyond the 60 s allowed below, so a read that ends in time was ended by
    // the request and not by its time-out.
    m_port.setTimeouts(600000, 0);
    auto read = std::async(std::launch::async, [&] {
        char c;
        return m_port.ReadL(&c, 1);
    });
    plkutil::StopRequest::Raise();
    const bool ended = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The request is taken back at once, pass or fail, so that it does not reach into the read at
    // the end of this test or into later tests.
    plkutil::StopRequest::Reset();
    // The destructor of a std::async future waits for its task, so leaving with the read still
    // pending could hold the test for the full ten minutes.
    if (!ended) {
        // Bytes end the read that the request did not.
        m_peer.SendReport(HidScriptedPeer::ChunkReport({1}));
        read.wait();
        FAIL() << "the read went on after the end was requested";
    }
    EXPECT_EQ(0, read.get());
    // The port works on for a program that goes on (the tests).
    ASSERT_TRUE(m_peer.SendReport(HidScriptedPeer::ChunkReport({5, 6})));
    EXPECT_EQ(Bytes({5, 6}), Read(2));
}

// --- Several interfaces ------------------------------------------------------

TEST(HidPortChoice, TheSameInterfaceWhateverTheEnumerationOrder)
{
    using C = norv::CHIDPort::Candidate;
    struct Step {
        const char* name;
        std::vector<C> listed;
        std::string chosen;
        bool logged; // a line about the others
    };
    // The steps build on each other, because chooseDevice remembers its last choice between calls;
    // they cannot be reordered. In the third, /h/p1 is kept though /h/p0 is lower, and in the
    // fifth serial S1 leads to /h/p9. A lone interface or an unchanged set logs nothing.
    const Step steps[] = {
        {"one alone", {{"/h/p3", "S3"}}, "/h/p3", false},
        {"the lowest path of new ones", {{"/h/p2", "S2"}, {"/h/p1", "S1"}}, "/h/p1", true},
        {"the one in use, in another order", {{"/h/p1", "S1"}, {"/h/p0", "S0"}, {"/h/p2", "S2"}}, "/h/p1", true},
        {"the same set again", {{"/h/p2", "S2"}, {"/h/p0", "S0"}, {"/h/p1", "S1"}}, "/h/p1", false},
        {"plugged in elsewhere: by its serial", {{"/h/p0", "S0"}, {"/h/p9", "S1"}}, "/h/p9", true},
        {"gone: the lowest path", {{"/h/p5", "S5"}, {"/h/p4", "S4"}}, "/h/p4", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // A new capture for each step, so the line count covers this one call.
        vxtest::LogCapture log;
        const size_t pick = norv::CHIDPort::chooseDevice(s.listed);
        ASSERT_LT(pick, s.listed.size());
        EXPECT_EQ(s.chosen, s.listed[pick].path);
        const std::vector<std::string> lines = log.Texts(wxLOG_Message);
        EXPECT_EQ(s.logged ? 1u : 0u, lines.size());
        if (s.logged && !lines.empty()) {
            EXPECT_EQ(0u, lines[0].find("Several interfaces on USB; using " + s.chosen)) << lines[0];
            for (const C& c : s.listed)
                EXPECT_NE(std::string::npos, lines[0].find(c.path)) << lines[0];
        }
    }
}

// Two interfaces behind the shim, listed in either order: OpenL reaches the
// same one.
TEST(HidPortChoice, OpenTakesTheSameOfTwoInterfaces)
{
    HidScriptedPeer::Identity second;
    second.serial = "0000000002";
    HidScriptedPeer a, b(second);
    // The names follow from comparing the socket paths, so the test does not depend on which peer
    // got the lower one.
    HidScriptedPeer& lower = a.SocketPath() < b.SocketPath() ? a : b;
    HidScriptedPeer& higher = &lower == &a ? b : a;
    for (const std::string& order : {higher.SocketPath() + ":" + lower.SocketPath(),
                                      lower.SocketPath() + ":" + higher.SocketPath()}) {
        SCOPED_TRACE(order);
        ::setenv("VX_HIDSHIM_SOCKET", order.c_str(), 1);
        norv::CHIDPort port;
        port.OpenL();
        port.Close();
    }
    // Taking whichever is listed first would give one open to each peer. The lower path must get
    // both.
    EXPECT_EQ(2u, lower.Opens());
    EXPECT_EQ(0u, higher.Opens());
}
