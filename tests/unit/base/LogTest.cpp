/*
 * Fixes the text of log lines, the interval printed in them, the switching of the active log
 * target and the choice of log file names. ClockedLog replaces the clock and gives access to the
 * time of the last record, so formatting and writing can be checked with exact numbers, using
 * recordAt() for the record data and streamText() to read the output back. A further test sends
 * ordinary toolkit log calls, one from a second thread, into a temporary file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <wx/datetime.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/thread.h>

#include "plkutil/LogFileName.h"
#include "plkutil/wxLogWxStream.h"

namespace {

// The log target with a clock the test sets.
class ClockedLog : public wxLogWxStream {
public:
    // While the base is being constructed, the override of NowMillis is not yet in effect, so a
    // start time taken there could not come from the test's clock. Zero gives a known start.
    explicit ClockedLog(wxOutputStream* stream) : wxLogWxStream(stream) { m_lastMillis = 0; }
    wxLongLong now = 0;
    void SetLast(wxLongLong last) { m_lastMillis = last; }
    wxLongLong Last() const { return m_lastMillis; }
    void Record(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) { DoLogRecord(level, msg, info); }

protected:
    wxLongLong NowMillis() const override { return now; }
};

wxLogRecordInfo recordAt(int h, int m, int s, unsigned long threadId)
{
    wxLogRecordInfo info(__FILE__, __LINE__, "test", "test");
    wxDateTime when = wxDateTime::Today();
    when.SetHour(h).SetMinute(m).SetSecond(s);
    // The extra 999 ms must not appear in the output: the line shows whole seconds, and the number
    // after them is the interval. The cast comes before the multiplication so that it is done in
    // 64 bits.
    info.timestampMS = static_cast<wxLongLong_t>(when.GetTicks()) * 1000 + 999;
    info.threadId = threadId;
    return info;
}

std::string streamText(wxMemoryOutputStream& out)
{
    const size_t n = out.GetLength();
    std::string text(n, '\0');
    out.CopyTo(&text[0], n);
    return text;
}

} // namespace

TEST(LogLine, ExactFormat)
{
    // The log takes over the stream, so the test never deletes it.
    auto* out = new wxMemoryOutputStream;
    ClockedLog log(out);
    log.SetLast(1000);
    log.now = 1037;
    // The 37 is the time since the previous record, 1037 - 1000, and not a fraction of the second.
    EXPECT_EQ("09:15:02:37 T:5 (M): Icon installed",
              log.Format(wxLOG_Message, "Icon installed", recordAt(9, 15, 2, 5)).ToStdString());
}

TEST(LogLine, LevelTags)
{
    struct Case {
        wxLogLevel level;
        const char* line;
    };
    // Last time and clock are both 0, hence the interval 0. Levels without a letter of their own,
    // fatal errors among them, get no tag at all.
    const Case cases[] = {
        {wxLOG_Error, "23:59:59:0 T:77 (E): x"},   {wxLOG_Warning, "23:59:59:0 T:77 (W): x"},
        {wxLOG_Message, "23:59:59:0 T:77 (M): x"}, {wxLOG_Info, "23:59:59:0 T:77 (I): x"},
        {wxLOG_Debug, "23:59:59:0 T:77 (D): x"},   {wxLOG_Trace, "23:59:59:0 T:77 (T): x"},
        {wxLOG_FatalError, "23:59:59:0 T:77 x"},   {wxLOG_Status, "23:59:59:0 T:77 x"},
        {wxLOG_Progress, "23:59:59:0 T:77 x"},     {wxLOG_User, "23:59:59:0 T:77 x"},
    };
    ClockedLog log(new wxMemoryOutputStream);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.line, log.Format(c.level, "x", recordAt(23, 59, 59, 77)).ToStdString());
    }
}

TEST(LogLine, MissingTimestampAndWrappedInterval)
{
    ClockedLog log(new wxMemoryOutputStream);
    wxLogRecordInfo info = recordAt(0, 0, 0, 3);
    // With a timestamp of -1 the time of day is left out and the line starts with the interval.
    info.timestampMS = -1;
    log.SetLast(10);
    // The interval is printed as an unsigned 32-bit number: 2^32 + 5 shows as 5, and 9 - 10 = -1
    // below shows as 4294967295. Both start from 10, because Format alone does not move the last
    // time.
    log.now = 10 + (wxLongLong(1) << 32) + 5; // a pause longer than 2^32 ms
    EXPECT_EQ("5 T:3 (E): gone", log.Format(wxLOG_Error, "gone", info).ToStdString());
    log.now = 9; // the clock stepped back
    EXPECT_EQ("4294967295 T:3 (E): gone", log.Format(wxLOG_Error, "gone", info).ToStdString());
}

TEST(LogTarget, WritesOneSyncedLineAndRestartsTheInterval)
{
    auto* out = new wxMemoryOutputStream;
    ClockedLog log(out);
    log.SetLast(100);
    log.now = 150;
    log.Record(wxLOG_Message, wxString::FromUTF8("Grüße"), recordAt(8, 0, 1, 9));
    // Writing a record, unlike formatting it, restarts the interval: the first line shows 150 -
    // 100 = 50, the second 153 - 150 = 3.
    EXPECT_EQ(150, log.Last());
    log.now = 153;
    log.Record(wxLOG_Warning, "second", recordAt(8, 0, 2, 9));
    // The literal is split before the "e" because a hex escape would otherwise take it as another
    // digit.
    EXPECT_EQ("08:00:01:50 T:9 (M): Gr\xC3\xBC\xC3\x9F" "e\n08:00:02:3 T:9 (W): second\n", streamText(*out));
}

TEST(LogTarget, IsTheActiveTargetAndKeepsRecordsFromThePreviousOne)
{
    const wxString path = wxFileName::CreateTempFileName("vxlog");
    wxLog* previous = wxLog::GetActiveTarget();
    {
        auto* log = new wxLogWxStream(new wxFileOutputStream(path));
        EXPECT_EQ(log, wxLog::GetActiveTarget());
        wxLogMessage("VX-417wifi Utility V%s starting...", "2203.1");
        wxLogWarning("a warning");
        wxLogStatus("a status");
        unsigned long workerId = 0;
        std::thread worker([&] {
            // Lets the test check that the line carries the id of the thread that logged it, not
            // of the one that flushes it.
            workerId = static_cast<unsigned long>(wxThread::GetCurrentId());
            wxLogMessage("from the worker");
        });
        worker.join();
        // Records from another thread are held back until the main thread flushes them, so this
        // must come before the delete.
        wxLog::FlushActive();
        delete log; // syncs and closes the file, puts the previous target back
        EXPECT_EQ(previous, wxLog::GetActiveTarget());

        wxFFile file(path);
        wxString text;
        ASSERT_TRUE(file.ReadAll(&text, wxConvUTF8));
        const std::string t = text.ToStdString();
        const std::string time = "[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]+ T:[0-9]+ ";
        EXPECT_TRUE(testing::internal::RE::PartialMatch(
            t, testing::internal::RE("^" + time + "\\(M\\): VX-417wifi Utility V2203\\.1 starting\\.\\.\\.\n")))
            << t;
        EXPECT_NE(std::string::npos, t.find("(W): a warning\n")) << t;
        EXPECT_TRUE(testing::internal::RE::PartialMatch(t, testing::internal::RE("\n" + time + "a status\n"))) << t;
        EXPECT_NE(std::string::npos, t.find("T:" + std::to_string(workerId) + " (M): from the worker\n")) << t;
    }
    wxRemoveFile(path);
}

TEST(LogFileName, SequenceFillsGaps)
{
    const wxString dir = wxFileName::CreateTempFileName("vxdir");
    // The call above creates a file to reserve a unique name; it has to go before a directory can
    // take that name.
    wxRemoveFile(dir);
    ASSERT_TRUE(wxFileName::Mkdir(dir));
    // Choosing a name does not create the file, so the answer changes only after touch().
    auto name = [&] { return wxFileName(ChooseLogFileName(dir, "2026-12-18")).GetFullName().ToStdString(); };
    auto touch = [&](const std::string& n) { wxFFile(dir + "/" + n, "w").Close(); };

    EXPECT_EQ("vx417wifiUtility-2026-12-18.log", name());
    touch(name());
    EXPECT_EQ("vx417wifiUtility-2026-12-18-1.log", name());
    touch(name());
    EXPECT_EQ("vx417wifiUtility-2026-12-18-2.log", name());
    touch(name());
    wxRemoveFile(dir + "/vx417wifiUtility-2026-12-18-1.log");
    // The first free number is used, not the one after the highest: -1 is free again although -2
    // exists.
    EXPECT_EQ("vx417wifiUtility-2026-12-18-1.log", name());
    // A directory given with a trailing slash must not lead to a double one in the path.
    EXPECT_EQ(dir + "/vx417wifiUtility-2026-12-19.log", ChooseLogFileName(dir + "/", "2026-12-19"));
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}
