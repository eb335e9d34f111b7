// The relay loop against the interface simulator on USB: the service's
// answers are built here, everything from the request/answer exchange down
// to the HID port (commands, files, XModem, restarts) is the program's code.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "norvcode/CLinkException.h"
#include "norvcode/crc16.h"
#include "tests/unit/rpc/RpcTestSupport.h"
#include "tests/unit/simlink/SimLink.h"

namespace rpctest {
namespace {

using simlink::DevSim;
using simlink::DevSimAnswer;

// The same seed and length give the same bytes on any standard library, because the output of
// mt19937 is fixed by the standard. A failed comparison can thus be repeated exactly.
Bytes Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// The reflected CRC-32 with polynomial 0xEDB88320, worked out bit by bit: the register starts with
// all bits set and is inverted at the end. No bytes at all give 0, and the ASCII digits
// "123456789" give 0xCBF43926.
uint32_t Crc32(const Bytes& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// An image with the header the simulated bootloader checks ("VXFW", the
// versions it installs, the body's length and CRC-32).
Bytes FirmwareImage(uint8_t fwMajor, uint16_t fwMinor, const Bytes& body)
{
    // The header takes 20 bytes and the body follows it. Everything starts as zero, so bytes 10
    // and 11, which are not written below, stay zero.
    Bytes h(20 + body.size(), 0);
    h[0] = 'V', h[1] = 'X', h[2] = 'F', h[3] = 'W';
    h[4] = fwMajor;
    norvcode::writeLe16(&h[5], fwMinor);
    h[7] = 0;
    norvcode::writeLe16(&h[8], 64);
    // Length and CRC cover the body alone, not the header: a body of 3000 bytes announces 3000
    // while the image is 3020 bytes long.
    norvcode::writeLe32(&h[12], static_cast<uint32_t>(body.size()));
    norvcode::writeLe32(&h[16], Crc32(body));
    std::copy(body.begin(), body.end(), h.begin() + 20);
    return h;
}

// A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Upper-case digits padded to four, to match the text in which the simulator reports its CRC-16:
// 0x1A becomes "0x001A".
std::string Hex0x(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Lines of `log` (LogCapture::All()) at `level` that begin with `prefix`.
size_t LogLines(const std::string& log, wxLogLevel level, const std::string& prefix)
{
    // The level is part of the search text, so the same words logged at another level are not
    // counted.
    const std::string start = "  [" + std::to_string(level) + "] " + prefix;
    size_t n = 0;
    // A match counts if it starts the log or follows a line break, so the same text inside a
    // longer message is passed over. The search resumes one character on, which finds later lines
    // as well.
    for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1))
        n += at == 0 || log[at - 1] == '\n';
    return n;
}

// The index must be below ifresponse_size(), so callers assert the size first. An entry without
// data gives the field's empty default. Tests that must tell a missing answer from an empty one
// ask has_data() instead.
std::string EntryHex(const pbRequest& request, int i)
{
    const std::string& d = request.results().ifresponse(i).data();
    return DevSim::Hex(ToBytes(d));
}

// Joins the simulated interface with a job whose service answers are scripted. A test queues
// answers with Script or ScriptFile, runs them with Converse, then compares three views of the
// outcome: the recorded requests, the progress posts and the simulator's own counters and files.
class Relay : public simlink::UsbLink {
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp returns from that function alone. The macro makes this
        // one return too, so that no set-up goes on without an interface.
        ASSERT_NO_FATAL_FAILURE(UsbLink::SetUp());
        CRPCReset();
        m_job.SetProgressHandler(&m_progress);
    }
    // The cookie is a static member and outlives the fixture. Without this reset a value left by
    // one test would be there in the next.
    static void CRPCReset() { norvcode::CRPC::m_cookie.clear(); }

    // Answers are taken in the order they were queued. Many tests queue a closing EAck that need
    // not be fetched: whether it was shows in the number of recorded requests.
    void Script(const pbResponse& r) { m_job.m_script.push_back(Exchange::Message(r)); }
    void ScriptFile(const std::string& name, const Bytes& bytes)
    {
        m_job.m_script.push_back(Exchange::File(name, Str(bytes)));
    }

    // The conversation from an update check on; the text of what it threw.
    std::string Converse()
    {
        // This becomes Request(0). The request sent after the first scripted answer is therefore
        // Request(1), and so on.
        pbRequest first;
        first.set_type(pbRequest::EUpdate);
        // An empty text means that nothing was thrown, which is why tests expect "" for success.
        // The last answer ends up in m_last.
        return simlink::FailureOf([&]() { m_job.PerformCommands(m_dev, first, m_last); });
    }

    // at() throws when a request was never sent, so tests assert the number of requests first. The
    // reference holds until m_requests is cleared or grows.
    const pbRequest& Request(size_t i) const { return m_job.m_requests.at(i); }

    // The card's entries as path -> (directory, size).
    std::map<std::string, std::pair<bool, long long>> Card() const
    {
        std::map<std::string, std::pair<bool, long long>> out;
        // A snapshot from one query, so that paths, kinds and sizes belong together. The simulator
        // numbers its keys: path.0, dir.0 and size.0 describe the first entry.
        const DevSimAnswer a = m_sim.Control("files");
        for (long long i = 0; i < a.Int("entries"); ++i) {
            const std::string n = std::to_string(i);
            out[a.Get("path." + n)] = {a.Get("dir." + n) == "1", a.Int("size." + n)};
        }
        return out;
    }

    // Into the bootloader's upload mode the way a service does it: the
    // restart command relayed on 0x53, after which the relay waits for the
    // interface to come back.
    static void ScriptEnterUpload(ScriptedJob& job, const std::string& text)
    {
        // The command and the text travel in one answer. The image has to be scripted as the next
        // one, so that it is fetched once the relay has waited for the bootloader.
        pbResponse r = Answer(pbResponse::ECommands);
        AddCommand(r, 0x53, {0x06});
        r.set_displayhtml(text);
        job.m_script.push_back(Exchange::Message(r));
    }

    ScriptedJob m_job;
    RecordingHandler m_progress;
    pbResponse m_last;
};

TEST_F(Relay, CommandsFirstThenTheTextThenThePause)
{
    pbResponse r = Answer(pbResponse::ECommands);
    // On channel 10 the code 0x08 sends its data back unchanged, so the expected result can be
    // written down by hand.
    AddCommand(r, 10, {0x08, 'h', 'i'});
    AddCommand(r, 0x53, {0x04});
    // The text holds a dash and an umlaut as UTF-8, which must reach the progress handler byte for
    // byte.
    r.set_displayhtml("Schritt 1 \xE2\x80\x93 \xC3\xBC");
    r.set_sleeptime(1500);
    Script(r);
    Script(Answer(pbResponse::EAck));
    const long long before = Counter("commands");
    // The probe reads the simulator's command counter when a text is posted. The value kept with
    // the post tells which commands the interface had already seen at that moment.
    m_progress.m_probe = [this]() { return m_sim.Counter("commands"); };

    ASSERT_EQ("", Converse());

    ASSERT_EQ(2u, m_job.m_requests.size());
    EXPECT_EQ(pbRequest::EUpdate, Request(0).type());
    const pbRequest& results = Request(1);
    EXPECT_EQ(pbRequest::EResponses, results.type());
    ASSERT_EQ(2, results.results().ifresponse_size());
    // Channel, answer data length + 4, answer code, answer data.
    EXPECT_EQ("0a06086869", EntryHex(results, 0));
    const DevSimAnswer status = Status();
    const Bytes serial = ToBytes(results.results().ifresponse(1).data());
    ASSERT_EQ(11u, serial.size());
    // Channel 0x53, then 0x0c = 8 data bytes + 4, then the answer code 0x04. With these three
    // bytes in front, the entry is 11 bytes long.
    EXPECT_EQ("530c04", DevSim::Hex(Bytes(serial.begin(), serial.begin() + 3)));
    // The number lies in bytes 5 to 8, highest byte first: 00 01 E2 40 gives 123456. The status
    // text carries the same six digits after its first three characters. std::to_string adds no
    // leading zeros, so the comparison needs a number of six digits.
    const long number = (serial[5] << 24) | (serial[6] << 16) | (serial[7] << 8) | serial[8];
    EXPECT_EQ(status.Get("serial").substr(3, 6), std::to_string(number)) << status.Get("serial");

    ASSERT_EQ(1u, m_progress.posts().size());
    const Post& p = m_progress.posts()[0];
    EXPECT_EQ("Schritt 1 \xE2\x80\x93 \xC3\xBC", p.text);
    EXPECT_EQ(0, p.max);
    EXPECT_EQ(0, p.pos);
    EXPECT_GE(p.probe, before + 2) << "the text came before the commands were relayed";
    // The pause lies between showing the text and sending the next request. The unsigned
    // difference stays right even if the clock wraps round in between.
    EXPECT_GE(static_cast<uint32_t>(m_job.m_requestTimes[1] - p.at), 1500u) << "no pause after the text";
    EXPECT_EQ(pbResponse::EAck, m_last.type()) << "the last answer stays for the job";
}

TEST_F(Relay, NegativePauseIsNone)
{
    pbResponse r = Answer(pbResponse::EAck);
    AddCommand(r, 10, {0x08, 1});
    r.set_sleeptime(-1);
    Script(r);
    Script(Answer(pbResponse::EAck));
    const uint32_t start = norvcode::progressClock();
    ASSERT_EQ("", Converse());
    EXPECT_EQ(2u, m_job.m_requests.size());
    // Taken as unsigned, -1 would pause for weeks.
    EXPECT_LT(static_cast<uint32_t>(norvcode::progressClock() - start), 20000u);
}

// What ends a conversation: an answer without commands, whatever its type;
// one with commands goes on, whatever its type.
TEST_F(Relay, OnlyAnAnswerWithoutCommandsEndsTheConversation)
{
    struct Case {
        pbResponse::ResponseType type;
        bool command;
        // Two when the conversation goes on to fetch the closing EAck, one when the answer under
        // test ends it.
        size_t requests;
    } cases[] = {
        {pbResponse::EAck, true, 2},
        {pbResponse::EUpdateResponse, true, 2},
        {pbResponse::ECommands, false, 1},
        {pbResponse::EDisplayHtml, false, 1},
        {pbResponse::EAck, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pbResponse::ResponseType_Name(c.type) + (c.command ? " with a command" : " without"));
        // A case that ends early leaves answers unused in the script. They would be served to the
        // next case if they were not removed.
        m_job.m_requests.clear();
        m_job.m_script.clear();
        pbResponse r = Answer(c.type);
        if (c.command)
            AddCommand(r, 10, {0x08, 'x'});
        // All cases carry a text, including those that must end, so a text alone is shown not to
        // keep the conversation going.
        r.set_displayhtml("text");
        Script(r);
        Script(Answer(pbResponse::EAck));
        // One answer more than a correct run needs. A relay that went on after the first EAck
        // would show up as a third request.
        Script(Answer(pbResponse::EAck));
        ASSERT_EQ("", Converse());
        EXPECT_EQ(c.requests, m_job.m_requests.size());
        if (c.command) {
            ASSERT_EQ(1, Request(1).results().ifresponse_size());
            EXPECT_EQ("0a050878", EntryHex(Request(1), 0));
        }
    }
}

TEST_F(Relay, EmptyCommandsGiveNoResultsAndNoResultsField)
{
    pbResponse r = Answer(pbResponse::ECommands);
    // Two forms of emptiness: data set to nothing here, and no data field at all below. Neither
    // reaches the interface, yet both count as commands, so the conversation goes on.
    AddCommand(r, 10, {});
    r.add_ifcommands()->set_channel(10); // no data at all
    Script(r);
    pbResponse r2 = Answer(pbResponse::ECommands);
    AddCommand(r2, 10, {});
    AddCommand(r2, 10, {0x08, 'q'});
    Script(r2);
    Script(Answer(pbResponse::EAck));
    const long long before = Counter("commands");

    ASSERT_EQ("", Converse());

    ASSERT_EQ(3u, m_job.m_requests.size());
    EXPECT_EQ(pbRequest::EResponses, Request(1).type());
    EXPECT_FALSE(Request(1).has_results()) << "an empty results field went out";
    // The empty command leaves no gap in the results, so the answer to the second command is entry
    // 0. A command that was sent but not answered is different: it keeps an entry without data.
    ASSERT_EQ(1, Request(2).results().ifresponse_size());
    EXPECT_EQ("0a050871", EntryHex(Request(2), 0));
    // Four commands came in the two answers, and the one with data is all the interface saw.
    EXPECT_EQ(before + 1, Counter("commands"));
}

// Answers past the bounds that no real one comes near fail the conversation
// with a text that says so, before anything of them is relayed or shown; at
// the bound they are taken. The service's error text reaches the user cut
// to a bound and the log as one escaped line with its length.
TEST_F(Relay, AnswersPastTheirBoundsFailBeforeAnythingIsRelayed)
{
    // 262144 bytes. A page of exactly this size is taken; one byte more gives the 262145 in the
    // expected log line.
    const size_t pageBound = 256u << 10;
    const std::string longError(1200000, 'e');
    struct Case {
        const char* name;
        // Receives an answer already set to ECommands and may change its type. The type it leaves
        // decides whether the loop below adds a command with data.
        std::function<void(pbResponse&)> fill;
        std::string failure;  // empty: taken
        const char* logged;   // an error line that must be in the log, or null
    };
    // Some of the functions capture pageBound and longError by reference, so both have to be
    // declared before this table and outlive it.
    const Case cases[] = {
        // Each answer of commands ends in one with data, after these.
        {"10000 commands", [](pbResponse& r) { for (int i = 0; i < 9999; ++i) AddCommand(r, 10, {}); }, "", nullptr},
        {"10001 commands",
         [](pbResponse& r) {
             // An empty command takes two bytes on the wire, so these come to 20000. The type adds
             // 2 and the command with data that the loop appends adds 8, which makes the 20010
             // bytes in the log. That appended command is also number 10001.
             for (int i = 0; i < 10000; ++i)
                 r.add_ifcommands();
         },
         "The server sent more than 10000 commands in one answer.", "Answer of 20010 bytes refused: more than 10000 commands"},
        {"a page at the bound", [&](pbResponse& r) { r.set_displayhtml(std::string(pageBound, 'p')); }, "", nullptr},
        {"a progress page past it", [&](pbResponse& r) { r.set_displayhtml(std::string(pageBound + 1, 'p')); },
         "The server sent a page larger than 256 KiB.", "Page of 262145 bytes refused"},
        {"a result page past it",
         [&](pbResponse& r) {
             // With this type the loop adds no command, so the page is refused even in an answer
             // that would have ended the conversation.
             r.set_type(pbResponse::EUpdateResponse);
             r.mutable_updateresponse()->set_updatehtml(std::string(pageBound + 1, 'u'));
         },
         "The server sent a page larger than 256 KiB.", "Page of 262145 bytes refused"},
        {"tables nested 3 deep, then 300 in a row",
         [](pbResponse& r) {
             // Closing a table must lower the depth again, or the 300 tables in a row would be
             // refused. With closing tags counted too, the page has 18 + 300 * 6 = 1818 tags, so
             // it stays below the other limit. The mixed case checks that tag names are matched
             // without regard to it.
             std::string page = "<table><tr><td><TABLE><tr><td><table><tr><td>x</td></tr></table></td></tr>"
                                "</TABLE></td></tr></table>";
             for (int i = 0; i < 300; ++i)
                 page += "<table><tr><td>x</td></tr></table>";
             r.set_displayhtml(page);
         },
         "", nullptr},
        {"tables nested 4 deep",
         [](pbResponse& r) { r.set_displayhtml("<table><tr><td></table><Table><table><table><tAbLe>x"); },
         "The server sent a page too complex to show.", nullptr},
        {"2000 tags", [](pbResponse& r) { r.set_displayhtml(repeat("<br>", 2000)); }, "", nullptr},
        {"2001 tags",
         [](pbResponse& r) {
             // 2001 tags of four bytes are 8004 bytes, far below the page bound, so the number of
             // tags alone causes the refusal.
             r.set_type(pbResponse::EUpdateResponse);
             r.mutable_updateresponse()->set_updatehtml(repeat("<br>", 2001));
         },
         "The server sent a page too complex to show.",
         "Page refused: more than 2000 tags or tables nested more than 3 deep"},
        {"an error text with a line break",
         [](pbResponse& r) {
             // The user gets the line break as it came. In the log it is written as a backslash
             // and an n, so the second half cannot pass for an entry of its own.
             r.set_type(pbResponse::EError);
             r.set_error("locked\n12:00:00 (E): forged");
         },
         "locked\n12:00:00 (E): forged", "Server error: locked\\n12:00:00 (E): forged"},
        {"an error text of 1.2 MB",
         [&](pbResponse& r) {
             // The user's copy ends after 2048 bytes with an ellipsis. The log has a smaller bound
             // of its own, which is checked after the loop.
             r.set_type(pbResponse::EError);
             r.set_error(longError);
         },
         longError.substr(0, 2048) + "\xE2\x80\xA6", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_job.m_requests.clear();
        m_job.m_script.clear();
        m_progress.posts().clear();
        m_log.Clear();
        const long long before = Counter("commands");
        pbResponse r = Answer(pbResponse::ECommands);
        c.fill(r);
        // Gives a taken answer something to relay and so a second request. For a refused one it is
        // the command that must not show up in the simulator's counter.
        if (r.type() == pbResponse::ECommands)
            AddCommand(r, 10, {0x08, 'y'});
        Script(r);
        Script(Answer(pbResponse::EAck));

        const std::string failure = Converse();

        EXPECT_EQ(c.failure, failure);
        if (!c.failure.empty()) {
            EXPECT_EQ(1u, m_job.m_requests.size());
            EXPECT_EQ(before, Counter("commands")) << "relayed from a refused answer";
            EXPECT_TRUE(m_progress.posts().empty()) << "shown from a refused answer";
            // Cases that were taken leave their closing EAck in m_last. A size of zero therefore
            // shows that the relay also emptied what an earlier conversation had left there.
            EXPECT_EQ(0u, m_last.ByteSizeLong()) << "a refused answer stayed with the job";
        } else {
            EXPECT_EQ(2u, m_job.m_requests.size());
        }
        if (c.logged) {
            EXPECT_TRUE(m_log.Has(wxLOG_Error, c.logged)) << m_log.All();
        }
        // Every line in the log is short, whatever came.
        for (size_t at = 0, next; at < m_log.All().size(); at = next + 1) {
            next = m_log.All().find('\n', at);
            if (next == std::string::npos)
                next = m_log.All().size();
            // The longest line expected holds 14 bytes of "Server error: ", 1024 of text and 20
            // for the length note, 1058 in all, plus the level mark in front.
            EXPECT_LE(next - at, 1100u);
        }
    }
    // This relies on the 1.2 MB case being the last in the table, since the log is cleared at the
    // start of each round.
    EXPECT_TRUE(m_log.Has(wxLOG_Error, "Server error: " + longError.substr(0, 1024) + " [... 1200000 bytes]"))
        << m_log.All().substr(0, 2000);
}

TEST_F(Relay, DeviceTimeOutOnOneOfThreeCommands)
{
    // The interface stays silent once, for code 0x08 on channel 10. Of the three commands below
    // that is the middle one.
    Control("fault silent channel=10 cmd=0x08 count=1");
    pbResponse r = Answer(pbResponse::ECommands);
    AddCommand(r, 10, {0x01});
    AddCommand(r, 10, {0x08, 'b'});
    AddCommand(r, 10, {0x01});
    Script(r);
    Script(Answer(pbResponse::EAck));

    const uint32_t start = norvcode::progressClock();
    ASSERT_EQ("", Converse());
    const uint32_t elapsed = norvcode::progressClock() - start;

    ASSERT_EQ(2u, m_job.m_requests.size());
    const pbRequest& results = Request(1);
    ASSERT_EQ(3, results.results().ifresponse_size());
    EXPECT_TRUE(results.results().ifresponse(0).has_data());
    // The entry is there but empty, so that the results keep the order and number of the commands
    // sent.
    EXPECT_FALSE(results.results().ifresponse(1).has_data());
    EXPECT_TRUE(results.results().ifresponse(2).has_data());
    // Channel 10, 18 answer bytes after the code.
    EXPECT_EQ("0a1601", EntryHex(results, 0).substr(0, 6));
    // The same command before and after the time-out gives the same entry, so the silence did not
    // shift later answers onto the wrong command.
    EXPECT_EQ(EntryHex(results, 0), EntryHex(results, 2));
    const std::string timeout =
        norvcode::CLinkException::describe(norvcode::CLinkException::ETimeout, nullptr).ToStdString();
    EXPECT_TRUE(m_log.Has(wxLOG_Message, timeout)) << m_log.All();
    // Channel 10 is read with its own 2.5 s time-out, not the port's 10 s.
    EXPECT_GE(elapsed, 2400u);
    // The lower bound of 2400 leaves a little room for timer inaccuracy below 2500. The upper one
    // stays clear of the port's 10 s, so a wait with the wrong time-out fails here.
    EXPECT_LT(elapsed, 8000u);
}

struct ErrorCase {
    const char* name;
    int channel;
    Bytes refused; // a code the interface answers with an error
    Bytes next;
    const char* nextEntry;
    // Not set anywhere by the test. It gives the limit for the run, which has to finish in half
    // this time.
    uint32_t timeoutMs; // the read time-out in force
};

// The expected entries read as channel, data length + 4, code and data. On channel 4, 09 stands
// for the five data bytes after the code 05; on channel 10, 05 stands for the single byte 7a, the
// letter z.
const ErrorCase kErrors[] = {
    {"channel4", 4, {0x7E}, {0x05}, "0409050040000c00", 10000},
    {"channel10", 10, {0x7F, 1}, {0x08, 'z'}, "0a05087a", 2500},
};

// GoogleTest finds this by the type of its argument, so it must stay in the namespace of
// ErrorCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class RelayError : public Relay, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(RelayError, InterfaceErrorAnswerGivesItsResultAtOnce)
{
    const ErrorCase& c = GetParam();
    pbResponse r = Answer(pbResponse::ECommands);
    AddCommand(r, c.channel, c.refused);
    AddCommand(r, c.channel, c.next);
    Script(r);
    Script(Answer(pbResponse::EAck));
    // Read before the conversation, so that the check below proves the interface answered with
    // exactly one error and did not simply stay silent.
    const long long errors = Counter("errors-sent");

    const uint32_t start = norvcode::progressClock();
    ASSERT_EQ("", Converse());
    const uint32_t elapsed = norvcode::progressClock() - start;

    EXPECT_EQ(errors + 1, Counter("errors-sent"));
    ASSERT_EQ(2u, m_job.m_requests.size());
    const pbRequest& results = Request(1);
    ASSERT_EQ(2, results.results().ifresponse_size());
    EXPECT_FALSE(results.results().ifresponse(0).has_data());
    // The error answer was taken whole: the next command's answer is its own.
    EXPECT_EQ(c.nextEntry, EntryHex(results, 1));
    // The limit is 5000 ms on channel 4 and 1250 ms on channel 10, for both commands together.
    EXPECT_LT(elapsed, c.timeoutMs / 2) << "the relay waited for the time-out";
}

// The case name becomes part of the test's name, so it must be unique in its table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Channels, RelayError, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

struct FileCase {
    const char* name;
    // The name as the service sends it; path below is where the file must end up after separators
    // are converted and the length is cut.
    std::string fileName;
    std::vector<std::string> directories; // as the card lists them
    std::string path;
};

// 2 + 60 + 4 = 66 bytes, so the cut to 55 removes the extension as well.
const std::string kLong = "d/" + std::string(60, 'n') + ".bin";
// A three-byte character across the 55th byte: the cut goes before it.
const std::string kLongEuro = "d/" + std::string(51, 'n') + "\xE2\x82\xAC.bin";

// A backslash counts as a separator, and dots within a longer part are allowed. In kLongEuro 2 +
// 51 = 53 bytes stand before the three-byte character, which fills bytes 54 to 56. A cut at 55
// would split it, so 53 bytes remain.
const FileCase kFiles[] = {
    {"nested", "a/b/c.bin", {"a", "a/b"}, "a/b/c.bin"},
    {"backslash", "w\\v.bin", {"w"}, "w/v.bin"},
    {"backslash_nested", "w\\u/t.bin", {"w", "w/u"}, "w/u/t.bin"},
    {"dots_inside_a_part", "a..b/..c.bin", {"a..b"}, "a..b/..c.bin"},
    {"cut_to_55_bytes", kLong, {"d"}, kLong.substr(0, 55)},
    {"cut_before_a_character", kLongEuro, {"d"}, kLongEuro.substr(0, 53)},
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class RelayFile : public Relay, public ::testing::WithParamInterface<FileCase> {};

TEST_P(RelayFile, WrittenToTheCardWithItsDirectoriesAndReported)
{
    const FileCase& c = GetParam();
    // Files of earlier tests could otherwise satisfy the checks for directories and path.
    Control("card-clear");
    const Bytes data = Random(700, 7);
    ScriptFile(c.fileName, data);
    Script(Answer(pbResponse::EAck));

    ASSERT_EQ("", Converse());

    const auto card = Card();
    for (const std::string& d : c.directories) {
        ASSERT_TRUE(card.count(d)) << d << " missing: " << m_sim.Control("files").raw;
        EXPECT_TRUE(card.at(d).first) << d;
    }
    ASSERT_TRUE(card.count(c.path)) << m_sim.Control("files").raw;
    EXPECT_FALSE(card.at(c.path).first);
    EXPECT_EQ(DevSim::Hex(data), m_sim.Control("file path=" + DevSim::Quote(c.path)).Get("data"));

    ASSERT_EQ(2u, m_job.m_requests.size());
    EXPECT_EQ(pbRequest::EFileWritten, Request(1).type());
    EXPECT_FALSE(Request(1).has_results());
    // One byte for the field's tag and one for its value: nothing else is set in the request.
    EXPECT_EQ(2u, Request(1).ByteSizeLong()) << "more than the type";
    ASSERT_FALSE(m_progress.posts().empty());
    EXPECT_EQ("Writing Data... ", m_progress.posts()[0].text);
    EXPECT_EQ(700, m_progress.posts()[0].max);
    EXPECT_EQ(0, m_progress.posts()[0].pos);
}

INSTANTIATE_TEST_SUITE_P(Names, RelayFile, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.name); });

// Names that point outside the card, or at nothing, or carry a control
// character: refused before any request reaches the interface, and never
// reported as written.
TEST_F(Relay, FileNamesThatAreRefused)
{
    // Four groups: parts that climb upwards, names that start at the root, empty parts, and
    // control characters. The first three appear with both kinds of separator.
    const char* const names[] = {
        "../x.bin", "a/../../x.bin", "../../../x/y.bin", "a/..", "a\\..\\x.bin", "..\\x.bin",
        "/top/x.bin", "\\x.bin", "a//b.bin", "a\\\\b.bin", "a/\\b.bin", "a/", "/",
        "a\rb.bin", "a\nb.bin", "tab\tname.bin", "del\x7F.bin", "nul\x01.bin",
    };
    Control("card-clear");
    for (const char* name : names) {
        // In hex, because some of the names contain control characters.
        SCOPED_TRACE(DevSim::Hex(ToBytes(name)));
        m_job.m_requests.clear();
        m_job.m_script.clear();
        ScriptFile(name, Random(100, 3));
        Script(Answer(pbResponse::EAck));
        // Counts requests with code 02 on channel 4, the ones that open a file. An unchanged value
        // shows that the name was refused before the interface was asked.
        const long long opens = Counter("cmd.04:02");

        EXPECT_EQ("Failed to open file: invalid name", Converse());

        EXPECT_EQ(opens, Counter("cmd.04:02")) << "an open request reached the interface";
        EXPECT_EQ(1u, m_job.m_requests.size()) << "reported as written";
    }
    EXPECT_EQ(0, m_sim.Control("files").Int("entries")) << m_sim.Control("files").raw;

    // What the cut leaves must hold too: a separator, or "..", at its end.
    for (const std::string& name : {std::string(54, 'a') + "/b.bin", std::string(52, 'a') + "/..x.bin"}) {
        // Both names are harmless at full length and fail by their cut. 54 letters and the slash
        // make 55 bytes, so a separator is left at the end. 52 letters, a slash and two dots also
        // make 55, so "..x.bin" shrinks to "..". The check therefore has to look at the name after
        // the cut.
        SCOPED_TRACE(name);
        m_job.m_requests.clear();
        m_job.m_script.clear();
        ScriptFile(name, Random(100, 3));
        Script(Answer(pbResponse::EAck));
        const long long opens = Counter("cmd.04:02");
        EXPECT_EQ("Failed to open file: invalid name", Converse());
        EXPECT_EQ(opens, Counter("cmd.04:02"));
    }
}

TEST_F(Relay, DataPackBecomesSlash5)
{
    // The pack is recognised by its first bytes and not by its file name. The 13 after the letters
    // is what the interface later reports as its data pack.
    Bytes pack = {'V', 'X', 'D', 'P', 13, 0};
    const Bytes rest = Random(600, 9);
    pack.insert(pack.end(), rest.begin(), rest.end());
    ScriptFile("pack.bin", pack);
    Script(Answer(pbResponse::EAck));

    ASSERT_EQ("", Converse());

    // The stored file includes the header, and the name the service gave is not used.
    EXPECT_EQ(DevSim::Hex(pack), m_sim.Control("file path=/5.bin").Get("data"));
    EXPECT_EQ("13", Status("datapack"));
    ASSERT_EQ(2u, m_job.m_requests.size());
    EXPECT_EQ(pbRequest::EPackWritten, Request(1).type());
    EXPECT_EQ(2u, Request(1).ByteSizeLong());
    ASSERT_FALSE(m_progress.posts().empty());
    EXPECT_EQ("Writing Datapack... ", m_progress.posts()[0].text);
}

// Progress of a slow file write: the start at once, then at most one report
// per more than two seconds, and at least one while it runs.
TEST_F(Relay, FileProgressIsThrottled)
{
    // 14 writes at 250 ms take about 3.5 s. That is long enough for one report after the
    // two-second gap, which the test requires.
    Control("fault slow ms=250 count=0");
    const Bytes data = Random(3500, 11); // 14 writes, each answered 250 ms late
    ScriptFile("slow.bin", data);
    Script(Answer(pbResponse::EAck));

    ASSERT_EQ("", Converse());
    Control("fault clear");

    const auto& posts = m_progress.posts();
    // The report at the start plus at least one during the write.
    ASSERT_GE(posts.size(), 2u) << "no report while the file was written";
    EXPECT_EQ(0, posts[0].pos);
    for (size_t i = 1; i < posts.size(); ++i) {
        EXPECT_EQ("Writing Data... ", posts[i].text);
        EXPECT_EQ(3500, posts[i].max);
        EXPECT_GT(posts[i].pos, posts[i - 1].pos);
        EXPECT_GE(static_cast<uint32_t>(posts[i].at - posts[i - 1].at), kMinReportGapMs) << "report " << i;
    }
    EXPECT_EQ(DevSim::Hex(data), m_sim.Control("file path=slow.bin").Get("data"));
}

class RelayFirmware : public Relay {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Relay::SetUp());
        // Start requests pile up while the relay waits for the interface.
        Control("set c-interval-ms=100");
    }
};

TEST_F(RelayFirmware, ImageByXModemThenWrittenAndTheInterfaceBack)
{
    const Bytes image = FirmwareImage(1, 7, Random(60000, 5));
    ScriptEnterUpload(m_job, "Updating firmware");
    ScriptFile("image.bin", image);
    Script(Answer(pbResponse::EAck));
    // Two restarts are expected from here: one into the bootloader, and one back into the
    // application after the image is installed.
    const long long restarts = Counter("restarts");
    // A paced link, so that the transfer takes long enough to report.
    Control("set link-us=2000");

    ASSERT_EQ("", Converse()) << m_log.All();

    const DevSimAnswer received = m_sim.Control("image");
    EXPECT_EQ("installed", received.Get("result")) << received.raw;
    EXPECT_EQ(static_cast<long long>(image.size()), received.Int("size"));
    // Taken over header and body together, since the whole image is what goes over the link.
    EXPECT_EQ(Hex0x(crc16_ccitt(image.data(), static_cast<int>(image.size()))), received.Get("crc16"));
    EXPECT_EQ(restarts + 2, Counter("restarts"));
    // The version comes from the header built above, major 1 and minor 7, so the new firmware is
    // really running.
    EXPECT_EQ("1.7", Status("fw"));
    EXPECT_EQ("app", Status("mode"));

    ASSERT_EQ(3u, m_job.m_requests.size());
    EXPECT_EQ(pbRequest::EResponses, Request(1).type()) << "the request that fetched the image";
    ASSERT_EQ(1, Request(1).results().ifresponse_size());
    // Length 04 means no data after the code fe: the restart is acknowledged before the interface
    // goes away.
    EXPECT_EQ("5304fe", EntryHex(Request(1), 0)) << "the acknowledgement of the restart";
    EXPECT_EQ(pbRequest::EFWWritten, Request(2).type());
    EXPECT_EQ(2u, Request(2).ByteSizeLong());
    // One wait for each of the two restarts. The relay must not report the firmware as written
    // before the second is over.
    EXPECT_EQ(2u, LogLines(m_log.All(), wxLOG_Message, "Waiting for re-connection...\n")) << m_log.All();

    // The service's text, then the transfer's start and its throttled course.
    const auto& posts = m_progress.posts();
    ASSERT_GE(posts.size(), 3u) << "no report during the transfer";
    EXPECT_EQ("Updating firmware", posts[0].text);
    EXPECT_EQ(0, posts[0].max);
    EXPECT_EQ("Updating firmware ", posts[1].text);
    EXPECT_EQ(static_cast<int>(image.size()), posts[1].max);
    EXPECT_EQ(0, posts[1].pos);
    // Starts at the third post because the transfer's start is reported at once, whatever the time
    // since the service's text. The minimum gap holds from that start on.
    for (size_t i = 2; i < posts.size(); ++i) {
        EXPECT_EQ("Updating firmware ", posts[i].text);
        EXPECT_EQ(static_cast<int>(image.size()), posts[i].max);
        EXPECT_GT(posts[i].pos, posts[i - 1].pos);
        EXPECT_GE(static_cast<uint32_t>(posts[i].at - posts[i - 1].at), kMinReportGapMs) << "report " << i;
    }
}

struct CutCase {
    const char* name;
    const char* fault;
    bool complete;
    // What counts is the number of acknowledged 128-byte blocks. 3020 bytes fill 23 blocks (2944
    // bytes) and 76 bytes of a 24th, which ends at 3072. If the acknowledgement of the last block
    // is lost, 2944 is less than 3020 and the update fails. A cut at 1024 leaves eight blocks.
    const char* log; // logged when the transfer counts as failed
};

// 3020 bytes: 24 blocks, the last one ending in the filler.
const CutCase kCuts[] = {
    {"after_the_last_block", "fault xmodem cut-at=3072", true, ""},
    {"before_the_last_ack", "fault xmodem cut-at=3072 cut-ack=0", false, "Xfer sent: 2944, expected: 3020"},
    {"part_way", "fault xmodem cut-at=1024", false, "Xfer sent: 1024, expected: 3020"},
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class RelayCut : public RelayFirmware, public ::testing::WithParamInterface<CutCase> {};

TEST_P(RelayCut, TransferCutOffCountsByWhatWasAcknowledged)
{
    const CutCase& c = GetParam();
    const Bytes image = FirmwareImage(1, 9, Random(3000, 13));
    ScriptEnterUpload(m_job, "Updating");
    ScriptFile("image.bin", image);
    Script(Answer(pbResponse::EAck));
    Control(c.fault);

    const std::string failure = Converse();

    // The broken link is logged once in all cases, even when the update then counts as complete.
    EXPECT_TRUE(LogLines(m_log.All(), wxLOG_Message, "Xfer error: ") == 1) << m_log.All();
    if (c.complete) {
        EXPECT_EQ("", failure);
        ASSERT_EQ(3u, m_job.m_requests.size());
        EXPECT_EQ(pbRequest::EFWWritten, Request(2).type());
        // The simulator had received the whole image before the link broke, and installed it.
        EXPECT_EQ("cut-installed", m_sim.Control("image").Get("result"));
    } else {
        EXPECT_EQ("Failed to update firmware", failure);
        // The update check and the restart's results were sent; the report of written firmware was
        // not.
        EXPECT_EQ(2u, m_job.m_requests.size()) << "reported as written";
        EXPECT_TRUE(m_log.Has(wxLOG_Message, c.log)) << m_log.All();
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, RelayCut, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

// An empty image cannot be firmware: refused before the interface, waiting
// in its bootloader, hears of it, and a failed update, never one written.
TEST_F(RelayFirmware, EmptyImageIsAFailedUpdate)
{
    ScriptEnterUpload(m_job, "Updating firmware");
    ScriptFile("image.bin", {});
    Script(Answer(pbResponse::EAck));

    EXPECT_EQ("Failed to update firmware: the image is empty", Converse()) << m_log.All();

    EXPECT_EQ(2u, m_job.m_requests.size()) << "reported as written";
    const DevSimAnswer image = m_sim.Control("image");
    EXPECT_EQ("0", image.Get("received")) << image.raw;
    // The interface still waits in its bootloader, ready for another image.
    EXPECT_EQ("upload", Status("mode"));
}

// The interface went into its restart and never came back: the port that
// the wait for it left closed cannot take the image.
TEST_F(RelayFirmware, ImageForAnInterfaceThatNeverCameBackIsAFailedUpdate)
{
    const Bytes image = FirmwareImage(1, 9, Random(3000, 17));
    ScriptFile("image.bin", image);
    Script(Answer(pbResponse::EAck));
    // Closing the port directly leaves it as a failed wait would, without spending the time of
    // that wait. The image is then the answer to the very first request, so one request is all
    // that is expected.
    m_port->Close();

    EXPECT_EQ("Failed to update firmware", Converse()) << m_log.All();

    EXPECT_EQ(1u, m_job.m_requests.size()) << "reported as written";
    EXPECT_TRUE(m_log.Has(wxLOG_Message, "Xfer sent: 0, expected: 3020")) << m_log.All();
}

// An image larger than the interface's flash cannot be its firmware: the
// update fails with a text that says so and not one byte goes out.
TEST_F(RelayFirmware, ImageLargerThanTheFlashIsRefusedBeforeTheInterfaceIsTouched)
{
    // With the 20-byte header this is one byte above the limit: 4194304 - 19 + 20 = 4194305.
    const Bytes image = FirmwareImage(1, 9, Random(norvcode::CRPCFuture::KMaxFirmwareImage - 19, 19));
    // Guards the sum above: should the header or the limit change, the test stops here and does
    // not quietly check another size.
    ASSERT_EQ(norvcode::CRPCFuture::KMaxFirmwareImage + 1, image.size());
    ScriptEnterUpload(m_job, "Updating");
    ScriptFile("image.bin", image);
    Script(Answer(pbResponse::EAck));
    const long long transfers = Counter("xmodem-transfers");

    EXPECT_EQ("The firmware image from the server is larger than the interface can hold (4096 KiB): it was not "
              "written.",
              Converse())
        << m_log.All();

    EXPECT_EQ(2u, m_job.m_requests.size()) << "reported as written";
    // No transfer was even begun, so the refusal comes before the first block and not part-way
    // through.
    EXPECT_EQ(transfers, Counter("xmodem-transfers"));
    EXPECT_EQ(0, m_sim.Control("image").Int("received"));
    EXPECT_TRUE(m_log.Has(wxLOG_Error, "Firmware image of 4194305 bytes refused: more than 4194304")) << m_log.All();
}

struct RestartCase {
    const char* name;
    int channel;
    Bytes command;
    const char* entry;
};

// Two commands that restart the interface, with different acknowledgements: fe without data on
// 0x53, and on channel 10 the code 05 with one data byte 00, hence the length 05.
const RestartCase kRestarts[] = {
    {"reset_on_0x53", 0x53, {0x01}, "5304fe"},
    {"restart_on_channel10", 10, {0x05}, "0a050500"},
};

void PrintTo(const RestartCase& c, std::ostream* os)
{
    *os << c.name;
}

class RelayRestart : public Relay, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RelayRestart, NextCommandWaitsForTheInterface)
{
    const RestartCase& c = GetParam();
    pbResponse r = Answer(pbResponse::ECommands);
    AddCommand(r, c.channel, c.command);
    // Comes in the same answer as the restart, so the relay has to wait between two commands and
    // not merely before the next request.
    AddCommand(r, 0x53, {0x04});
    Script(r);
    Script(Answer(pbResponse::EAck));
    const long long restarts = Counter("restarts");

    ASSERT_EQ("", Converse());

    EXPECT_EQ(restarts + 1, Counter("restarts"));
    ASSERT_EQ(2u, m_job.m_requests.size());
    const pbRequest& results = Request(1);
    ASSERT_EQ(2, results.results().ifresponse_size());
    EXPECT_EQ(c.entry, EntryHex(results, 0));
    // A full serial number answer, 0x0c for eight data bytes, can only come from an interface that
    // is running again.
    EXPECT_EQ("530c04", EntryHex(results, 1).substr(0, 6)) << "the interface was not waited for";
    EXPECT_TRUE(m_log.Has(wxLOG_Message, "Waiting for re-connection..."));
}

INSTANTIATE_TEST_SUITE_P(Restarts, RelayRestart, ::testing::ValuesIn(kRestarts),
                         [](const ::testing::TestParamInfo<RestartCase>& i) { return std::string(i.param.name); });

TEST_F(Relay, WaitReconnectGivesUpOnAnInterfaceThatStaysAway)
{
    Control("fault never-back");
    Control("restart");
    // The restart takes effect a little later. Starting the measurement before the interface is
    // off could let the first attempt still reach it.
    ASSERT_TRUE(DevSim::WaitFor([&]() { return Status("mode") == "off"; })) << Status().raw;

    const uint32_t start = norvcode::progressClock();
    const bool back = norvcode::CRPC::WaitReconnect(*m_port);
    const uint32_t elapsed = norvcode::progressClock() - start;

    // Giving up is reported by the return value. The shortest time for that is 3000 + 5 * 2000 =
    // 13000 ms.
    EXPECT_FALSE(back);
    // 3 s, then five attempts 2 s apart.
    EXPECT_GE(elapsed, 13000u);
    EXPECT_TRUE(m_log.Has(wxLOG_Message, "Waiting for re-connection..."));
    // And it really is back once plugged in.
    Control("plug");
    // Waits until the simulator has started its application, so that the second call has an
    // interface to find.
    ASSERT_TRUE(DevSim::WaitFor([&]() { return Status("mode") == "app"; })) << Status().raw;
    EXPECT_TRUE(norvcode::CRPC::WaitReconnect(*m_port));
    std::string serial;
    // Reading the serial number proves that the port WaitReconnect left behind can really be used,
    // beyond its returning true.
    EXPECT_EQ("", simlink::FailureOf([&]() { m_dev.getSerialNo(serial); }));
}

} // namespace
} // namespace rpctest
