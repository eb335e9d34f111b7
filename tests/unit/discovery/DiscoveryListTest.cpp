// One discovery's list, as the window and the command line keep it: each
// interface once (the entry's text, without regard to case), a bound on the
// entries, and the log lines about dropped answers limited to so many a
// second.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvcode/DiscoveryList.h"
#include "tests/unit/ports/LogCapture.h"

using norvcode::CDiscoveryList;

namespace {

std::vector<unsigned char> Answer(unsigned prefix, uint32_t serial, unsigned char command = 0x04)
{
    std::vector<unsigned char> b = {0x4D,
                                    12,
                                    command,
                                    static_cast<unsigned char>(prefix),
                                    0,
                                    static_cast<unsigned char>(serial >> 24),
                                    static_cast<unsigned char>(serial >> 16),
                                    static_cast<unsigned char>(serial >> 8),
                                    static_cast<unsigned char>(serial),
                                    0x12,
                                    0x34,
                                    0};
    b[11] = norvcode::calcChk(b.data());
    return b;
}

CDiscoveryList::EOutcome Take(CDiscoveryList& list, const std::vector<unsigned char>& bytes, const char* sender,
                              long long nowMs = 0)
{
    const std::vector<unsigned char> exact(bytes);
    return list.Take(exact.data(), exact.size(), sender, nowMs);
}

} // namespace

TEST(DiscoveryListTest, EachEntryOnceWithItsFields)
{
    CDiscoveryList list;
    struct Step {
        std::vector<unsigned char> bytes;
        const char* sender;
        CDiscoveryList::EOutcome outcome;
    };
    std::vector<unsigned char> wrongRange = Answer(1, 123456);
    wrongRange[4] = 1;
    wrongRange[11] = norvcode::calcChk(wrongRange.data());
    const Step steps[] = {
        {Answer(1, 123456), "10.0.0.7", CDiscoveryList::EAdded},
        // Both passes of a discovery reach the interface.
        {Answer(1, 123456), "10.0.0.7", CDiscoveryList::EKnown},
        // The same interface from another address is another entry.
        {Answer(1, 123456), "10.0.0.8", CDiscoveryList::EAdded},
        {Answer(0x0A, 42), "10.0.0.9", CDiscoveryList::EAdded},
        {Answer(1, 999999, 0x05), "10.0.0.9", CDiscoveryList::ERejected},
        {wrongRange, "10.0.0.9", CDiscoveryList::EIgnored},
    };
    for (const Step& s : steps)
        EXPECT_EQ(s.outcome, Take(list, s.bytes, s.sender)) << s.sender;

    ASSERT_EQ(3u, list.Entries().size());
    const norvcode::TDiscoveryEntry& last = list.Entries().back();
    EXPECT_EQ("VXA 000 042", last.serial);
    EXPECT_EQ("10.0.0.9", last.address);
    EXPECT_EQ("VXA 000 042 : 10.0.0.9", last.text);
    EXPECT_EQ(0x0A, last.answer.prefix);
    EXPECT_EQ(42u, last.answer.serial);
    EXPECT_EQ("VX1 123 456 : 10.0.0.8", list.Entries()[1].text);

    list.Clear();
    EXPECT_TRUE(list.Entries().empty());
    EXPECT_EQ(CDiscoveryList::EAdded, Take(list, Answer(1, 123456), "10.0.0.7"));
}

// The key is the whole text without regard to case: a sender whose address
// text differs only in case (no IPv4 address does, but the key must not care
// where the text came from) adds nothing.
TEST(DiscoveryListTest, EntriesDifferingOnlyInCaseAreOne)
{
    CDiscoveryList list;
    EXPECT_EQ(CDiscoveryList::EAdded, Take(list, Answer(0xAB, 1), "host-a"));
    EXPECT_EQ(CDiscoveryList::EKnown, Take(list, Answer(0xAB, 1), "HOST-A"));
    EXPECT_EQ(1u, list.Entries().size());
}

TEST(DiscoveryListTest, TheListStopsAtItsBoundAndSaysSoOncePerDiscovery)
{
    vxtest::LogCapture log;
    CDiscoveryList list;
    for (uint32_t i = 0; i < norvcode::kDiscoveryMaxEntries; ++i)
        ASSERT_EQ(CDiscoveryList::EAdded, Take(list, Answer(1, i), "10.0.0.1"));
    EXPECT_EQ(CDiscoveryList::EFull, Take(list, Answer(2, 1), "10.0.0.1"));
    EXPECT_EQ(CDiscoveryList::EFull, Take(list, Answer(2, 2), "10.0.0.1"));
    // A listed one is still known, not refused.
    EXPECT_EQ(CDiscoveryList::EKnown, Take(list, Answer(1, 0), "10.0.0.1"));
    EXPECT_EQ(norvcode::kDiscoveryMaxEntries, list.Entries().size());
    const wxString full = "The device list holds 1000 entries: further answers are not listed.";
    EXPECT_EQ(1u, log.Count(wxLOG_Message, full));

    list.Clear();
    for (uint32_t i = 0; i <= norvcode::kDiscoveryMaxEntries; ++i)
        Take(list, Answer(3, i), "10.0.0.1");
    EXPECT_EQ(2u, log.Count(wxLOG_Message, full));
}

// A flood of bad answers: twenty lines a second, then one line with the
// number dropped without a line once the next second's first one comes.
TEST(DiscoveryListTest, RejectionsAreLoggedAtMostTwentyASecond)
{
    vxtest::LogCapture log;
    CDiscoveryList list;
    std::vector<unsigned char> bad = Answer(1, 123456);
    bad[11] ^= 1;
    const long long start = 5000000;
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(CDiscoveryList::ERejected, Take(list, bad, "10.0.0.1", start + i * 10));
    EXPECT_EQ(20u, log.Count(wxLOG_Error, "Checksum failed"));
    EXPECT_FALSE(log.HasPrefix(wxLOG_Error, "30 further"));

    // Not yet a second after the first line: still dropped.
    list.LogRejected("Socket rcv error.", start + 999);
    EXPECT_FALSE(log.HasText("Socket rcv error."));
    list.LogRejected("Socket rcv error.", start + 1000);
    EXPECT_TRUE(log.Has(wxLOG_Error, "31 further invalid answers dropped without a log line"));
    EXPECT_TRUE(log.Has(wxLOG_Error, "Socket rcv error."));

    // A quiet second: the count starts again, nothing is owed.
    for (int i = 0; i < 20; ++i)
        Take(list, bad, "10.0.0.1", start + 5000 + i);
    EXPECT_EQ(40u, log.Count(wxLOG_Error, "Checksum failed"));
    EXPECT_EQ(1u, log.Count(wxLOG_Error, "31 further invalid answers dropped without a log line"));
    // The list itself is not touched by rejections.
    EXPECT_TRUE(list.Entries().empty());
}
