// Without a network: the download progress a connection forwards, and the
// application description a job puts into its requests.
#include <gtest/gtest.h>

#include <wx/utils.h>

#include "norvcode/HTTPConnection.h"
#include "tests/unit/rpc/RpcTestSupport.h"

namespace rpctest {
namespace {

// As the transfer helper drives it while a body arrives: the announced
// length once, then text and position for every chunk.
TEST(ConnectionProgress, StartAtOnceThenAtMostOncePerTwoSeconds)
{
    RecordingHandler handler;
    norvcode::HTTPConnection connection;
    connection.SetProgressHandler(&handler);

    connection.setMessage("before");
    connection.setMax(90000);
    ASSERT_EQ(1u, handler.posts().size()) << "the start is reported at once";
    EXPECT_EQ(90000, handler.posts()[0].max);
    EXPECT_EQ(0, handler.posts()[0].pos);
    EXPECT_EQ("before", handler.posts()[0].text);

    const uint32_t start = norvcode::progressClock();
    int pos = 0;
    while (static_cast<uint32_t>(norvcode::progressClock() - start) < 4500) {
        pos += 100;
        connection.setMessage(wxString::Format("Downloaded %d", pos));
        connection.setPos(pos);
        wxMilliSleep(20);
    }

    const auto& posts = handler.posts();
    ASSERT_GE(posts.size(), 3u) << "nothing forwarded during the download";
    for (size_t i = 1; i < posts.size(); ++i) {
        EXPECT_GE(static_cast<uint32_t>(posts[i].at - posts[i - 1].at), kMinReportGapMs) << "report " << i;
        EXPECT_EQ(90000, posts[i].max);
        // The text of this chunk, the position of the one before it.
        const int shown = std::stoi(posts[i].text.substr(std::string("Downloaded ").size()));
        EXPECT_EQ(shown - 100, posts[i].pos);
    }

    handler.posts().clear();
    connection.setPulse(true);
    connection.SetProgressHandler(nullptr);
    connection.setMax(10);
    EXPECT_TRUE(handler.posts().empty());
}

TEST(AppInfo, DescribesTheApplication)
{
    ScriptedJob job;
    pbRequest request;
    request.set_type(pbRequest::EFWUpdate);
    job.SetAppInfo(request);
    ASSERT_TRUE(request.has_appinfo());
    const norvcoderpc::pbAppInfo& info = request.appinfo();
    EXPECT_EQ("2203.1", info.version());
    EXPECT_EQ("mac", info.os());
    EXPECT_EQ("de_DE", info.lang());
    EXPECT_EQ(std::string(wxGetOsDescription().mb_str(wxConvLibc)), info.osdescription());
    EXPECT_FALSE(info.osdescription().empty());

    norvcoderpc::pbUpdateRequest update;
    job.SetAppInfo(update.mutable_appinfo());
    EXPECT_EQ(Serialized(info), Serialized(update.appinfo()));
    job.SetAppInfo(static_cast<norvcoderpc::pbAppInfo*>(nullptr));
}

} // namespace
} // namespace rpctest
