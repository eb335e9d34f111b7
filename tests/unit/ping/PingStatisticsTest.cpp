// The WiFi tests' statistics over the answers of a run: what counts as a
// reply, which time field each figure takes, the average over the pings
// asked for and the loss over the pings made; and the lines they are
// printed in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "norvcode/PingStatistics.h"

namespace {

norvcode::TPingRspTag Response(unsigned status, unsigned time, unsigned timeMax)
{
    norvcode::TPingRspTag r;
    std::memset(&r, 0, sizeof r);
    r.status = static_cast<uint16_t>(status);
    r.time = static_cast<uint16_t>(time);
    r.timeMax = static_cast<uint16_t>(timeMax);
    return r;
}

} // namespace

TEST(PingStatisticsTest, FiguresOfARun)
{
    struct Case {
        const char* name;
        std::vector<norvcode::TPingRspTag> answers;
        uint32_t requested;
        uint32_t sent, lost, average, min, max;
        float loss;
    };
    const Case cases[] = {
        {"all replies", {Response(1, 20, 25), Response(1, 20, 25)}, 2, 2, 0, 20, 20, 25, 0.0f},
        // The maximum is the second time field, the minimum the reply time.
        {"times apart", {Response(1, 30, 31), Response(1, 10, 90), Response(1, 20, 21)}, 3, 3, 0, 20, 10, 90, 0.0f},
        // A status other than 1 is a loss whatever time it gives, and the
        // 0xFF filling of an answer that was not a reply is one too.
        {"losses", {Response(1, 40, 45), Response(0, 12, 12), Response(0xFFFF, 0xFFFF, 0xFFFF), Response(2, 5, 5)},
         10, 4, 3, 4, 40, 45, 75.0f},
        {"none answered", {Response(0, 65535, 65535), Response(0, 65535, 65535)}, 2, 2, 2, 0, 100000, 0, 100.0f},
        {"stopped before a ping", {}, 10, 0, 0, 0, 100000, 0, 100.0f},
        {"one lost of three", {Response(1, 20, 20), Response(0, 0, 0), Response(1, 20, 20)}, 10, 3, 1, 4, 20, 20,
         100.0f / 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        norvcode::CPingStatistics s;
        for (const norvcode::TPingRspTag& a : c.answers)
            s.Add(a);
        EXPECT_EQ(c.sent, s.m_sent);
        EXPECT_EQ(c.lost, s.m_lost);
        EXPECT_EQ(c.average, s.Average(c.requested));
        EXPECT_EQ(c.min, s.m_min);
        EXPECT_EQ(c.max, s.m_max);
        EXPECT_FLOAT_EQ(c.loss, s.Loss());
        s.Reset();
        EXPECT_EQ(0u, s.m_sent);
        EXPECT_EQ(100000u, s.m_min);
        EXPECT_EQ(0u, s.Average(c.requested));
    }
}

TEST(PingStatisticsTest, LinesAsTheWindowPrintsThem)
{
    EXPECT_EQ("64 bytes from 10.0.0.1: seq=0 time=20\n", norvcode::PingReplyLine(64, "10.0.0.1", 0, 20));
    EXPECT_EQ("64 bytes from 10.0.0.1: seq=7 time=65534\n", norvcode::PingReplyLine(64, "10.0.0.1", 7, 65534));
    EXPECT_EQ("Request timeout for seq 3\n", norvcode::PingReplyLine(64, "0.0.0.0", 3, norvcode::kPingNoReply));
    EXPECT_EQ("ping summary for 10.1.2.3 with timeout 250ms\navg=16, min=3, max=41, 20.0% packet loss\n",
              norvcode::PingSummary("10.1.2.3", 250, 16, 3, 41, norvcode::PingLoss(2, 10)));
    EXPECT_EQ("ping summary for host with timeout 50ms\navg=6, min=20, max=20, 33.3% packet loss\n",
              norvcode::PingSummary("host", 50, 6, 20, 20, norvcode::PingLoss(1, 3)));
    EXPECT_EQ("ping summary for host with timeout 1000ms\navg=0, min=100000, max=0, 100.0% packet loss\n",
              norvcode::PingSummary("host", 1000, 0, 100000, 0, norvcode::PingLoss(0, 0)));
}
