// The USB section's jobs as the window drives them: the record "Connect to
// network" writes, the weekly update check, and the rule that a job object
// is never queued again while a run of it is out.
#include <cstring>
#include <string>

#include <wx/fileconf.h>

#include "tests/gui/ShellFixture.h"

using namespace vxtest;

namespace {

std::string Bytes(const void* p, size_t n)
{
    return std::string(static_cast<const char*>(p), n);
}

} // namespace

TEST(WifiConfigRecord, FieldsByPosition)
{
    struct Case {
        const char* what;
        std::string ssid;
        std::string password;
        int type;
        bool accepted;
        std::string ssidField;       // bytes 0-31
        std::string wepKey;          // bytes 47-60, as many as the key has
        int wepLength;               // byte 61
        std::string passphraseField; // bytes 62-124, up to the first zero
    };
    const std::string longPassword(70, 'p');
    const std::string longName(40, 'n');
    const Case cases[] = {
        {"WPA by name", "Home", "secret12", 2, true, "Home", "", 0, "secret12"},
        {"password cut to 63 bytes", "Home", longPassword, 2, true, "Home", "", 0, longPassword.substr(0, 63)},
        {"name cut to 32 bytes", longName, "x", 2, true, longName.substr(0, 32), "", 0, "x"},
        {"WEP of ten digits", "Old", "0123456789", 1, true, "Old", "\x01\x23\x45\x67\x89", 5, ""},
        {"WEP of 26 digits", "Old", "ABCDEF0123456789ABCDEF0123", 1, true, "Old",
         "\xAB\xCD\xEF\x01\x23\x45\x67\x89\xAB\xCD\xEF\x01\x23", 13, ""},
        {"open network writes no secret", "Cafe", "ignored", 0, true, "Cafe", "", 0, ""},
        {"WEP of eleven characters", "Old", "0123456789A", 1, false, "", "", 0, ""},
        {"WEP in lower case", "Old", "abcdef0123", 1, true, "Old", "\xAB\xCD\xEF\x01\x23", 5, ""},
        {"WEP in mixed case", "Old", "aBcDeF0123456789AbCdEf01fA", 1, true, "Old",
         "\xAB\xCD\xEF\x01\x23\x45\x67\x89\xAB\xCD\xEF\x01\xFA", 13, ""},
        {"WEP with letters past f", "Old", "abcdefg123", 1, false, "", "", 0, ""},
        {"WEP with other characters", "Old", "0123456G89", 1, false, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        norvcode::TWifiConfigTag record;
        std::memset(&record, 0x5A, sizeof record);
        ASSERT_EQ(c.accepted, MainFrame::BuildWifiConfig(c.ssid, c.password, c.type, "01-123456-ABCD", record));
        if (!c.accepted)
            continue;
        const auto* b = reinterpret_cast<const unsigned char*>(&record);
        EXPECT_EQ(c.ssidField, std::string(reinterpret_cast<const char*>(b), strnlen((const char*)b, 32)));
        EXPECT_EQ(0, b[32]);
        EXPECT_EQ(1, b[33]);
        EXPECT_EQ(c.type, b[46]);
        EXPECT_EQ(c.wepKey, Bytes(b + 47, c.wepKey.size()));
        EXPECT_EQ(std::string(14 - c.wepKey.size(), '\0'), Bytes(b + 47 + c.wepKey.size(), 14 - c.wepKey.size()));
        EXPECT_EQ(c.wepLength, b[61]);
        EXPECT_EQ(c.passphraseField, std::string((const char*)b + 62, strnlen((const char*)b + 62, 63)));
        EXPECT_EQ(std::string("VX417_3456", 10) + std::string(6, '\0'), Bytes(b + 125, 16));
        // Everything between the fields stays zero.
        EXPECT_EQ(std::string(12, '\0'), Bytes(b + 34, 12));
    }
}

TEST(WeeklyUpdateCheck, OnceAWeekFromTheStoredJulianDay)
{
    const wxString path = wxFileName::CreateTempFileName("vxconf");
    wxRemoveFile(path);
    {
        wxFileConfig config("VX-417wifi", wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        const wxDateTime start(15, wxDateTime::Mar, 2026, 10, 30, 0);
        // No key: the first complete read checks, and stores the day.
        EXPECT_TRUE(MainFrame::WeeklyCheckDue(config, start));
        double stored = 0;
        ASSERT_TRUE(config.Read("UpChk", &stored));
        EXPECT_NEAR(start.GetJulianDayNumber(), stored, 1e-5);
        // The file holds it at once, with its fraction.
        ASSERT_TRUE(wxFileExists(path));
        wxFileConfig reread("VX-417wifi", wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        double onDisk = 0;
        ASSERT_TRUE(reread.Read("UpChk", &onDisk));
        EXPECT_NEAR(start.GetJulianDayNumber(), onDisk, 1e-5);

        EXPECT_FALSE(MainFrame::WeeklyCheckDue(config, start + wxTimeSpan::Hours(1)));
        EXPECT_FALSE(MainFrame::WeeklyCheckDue(config, start + wxTimeSpan::Days(6) + wxTimeSpan::Hours(23)));
        EXPECT_TRUE(MainFrame::WeeklyCheckDue(config, start + wxTimeSpan::Days(7)));
        EXPECT_FALSE(MainFrame::WeeklyCheckDue(config, start + wxTimeSpan::Days(8)));
    }
    wxRemoveFile(path);
}

TEST_F(ShellTest, TheDeviceReadIsNeverQueuedTwice)
{
    ResultRecorder results;
    BlockingJob& blocker = HoldRunner();
    wxTimerEvent tick(*Frame()->m_slowTimer);
    // The slow poll, minute after minute behind a long job.
    for (int i = 0; i < 3; ++i)
        Frame()->OnSlowTimer(tick);
    EXPECT_TRUE(Frame()->m_future.IsQueued());
    blocker.Release();
    ASSERT_TRUE(WaitUntilRunnerIdle());
    EXPECT_EQ(1, results.Count(&Frame()->m_future));
    EXPECT_FALSE(Frame()->m_future.IsQueued());
    // No interface on USB in this test: the read failed.
    EXPECT_EQ("No device connected.", Frame()->m_serialText->GetLabel());

    // Once the result is in, the next minute queues it again.
    Frame()->OnSlowTimer(tick);
    ASSERT_TRUE(WaitUntilRunnerIdle());
    EXPECT_EQ(2, results.Count(&Frame()->m_future));
}

TEST_F(ShellTest, ConnectDuringAReadWaitsForItsResult)
{
    ResultRecorder results;
    std::vector<int> kinds;
    results.onResult = [&](const MFunctionPointer* job) {
        if (job == &Frame()->m_future)
            kinds.push_back(Frame()->m_future.m_kind);
    };
    BlockingJob& blocker = HoldRunner();
    wxTimerEvent tick(*Frame()->m_slowTimer);
    Frame()->OnSlowTimer(tick);
    ASSERT_TRUE(Frame()->m_future.IsQueued());

    Frame()->m_networkCombo->SetValue("Workshop");
    Frame()->m_passwordText->SetValue("secret12");
    wxCommandEvent connect(wxEVT_BUTTON, ID_CONNECT_BUTTON);
    Frame()->GetEventHandler()->ProcessEvent(connect);
    // The queued read still owns the job: its kind and record are untouched.
    EXPECT_EQ(0, Frame()->m_future.m_kind);
    EXPECT_EQ(0, Frame()->m_future.m_newWifiConfig.ssid[0]);
    EXPECT_TRUE(wxIsBusy());

    blocker.Release();
    ASSERT_TRUE(PumpUntil([&] { return kinds.size() == 2; }));
    ASSERT_TRUE(WaitUntilRunnerIdle());
    // The read, then the write of what the user asked for.
    EXPECT_EQ((std::vector<int>{0, 1}), kinds);
    // No scan has listed it: a name typed by hand is a WPA network, and the
    // password goes with it.
    const norvcode::TWifiConfigTag& written = Frame()->m_future.m_newWifiConfig;
    EXPECT_EQ(std::string("Workshop"), std::string(written.ssid));
    EXPECT_EQ(norvcode::EEncWPAPhrase, written.encryption);
    EXPECT_EQ(std::string("secret12"), std::string(written.passphrase));
    EXPECT_EQ(0, Frame()->m_future.m_kind);
    EXPECT_FALSE(wxIsBusy());
}

TEST_F(ShellTest, WrongWepKeyShowsTheTipAndStartsNothing)
{
    ResultRecorder results;
    // A scan result that names the network as WEP.
    norvcode::TScanResultTag wep{};
    wep.total = 1;
    std::strcpy(wep.ssid, "OldRouter");
    wep.encryption = norvcode::EEncWEP;
    Frame()->m_scanFuture.m_results = {wep};
    Frame()->ScanDone(true);
    ASSERT_TRUE(WaitUntilRunnerIdle());
    const size_t before = results.jobs.size();
    EXPECT_EQ("OldRouter", Frame()->m_networkCombo->GetValue());

    for (const char* key : {"0123456789A", "012345678g"}) {
        SCOPED_TRACE(key);
        Frame()->m_passwordText->SetValue(key);
        wxCommandEvent connect(wxEVT_BUTTON, ID_CONNECT_BUTTON);
        Frame()->GetEventHandler()->ProcessEvent(connect);
        EXPECT_EQ("Invalid WEP key entered", Frame()->m_passwordText->GetToolTipText());
        EXPECT_FALSE(Frame()->m_future.IsQueued());
        EXPECT_EQ(0, Frame()->m_future.m_kind);
        EXPECT_FALSE(wxIsBusy());
    }
    ASSERT_TRUE(WaitUntilRunnerIdle());
    EXPECT_EQ(before, results.jobs.size());
}

TEST_F(ShellTest, ScanListsEachNameOnceWithoutTrailingBlanks)
{
    std::vector<norvcode::TScanResultTag> found;
    for (const char* name : {"Home", "home", "Home ", "", "Cafe <5G>", "Home\t"}) {
        norvcode::TScanResultTag r{};
        std::strncpy(r.ssid, name, sizeof r.ssid - 1);
        r.encryption = 2;
        found.push_back(r);
    }
    Frame()->m_scanFuture.m_results = found;
    Frame()->ScanDone(true);
    ASSERT_EQ(2u, Frame()->m_networkCombo->GetCount());
    EXPECT_EQ("Home", Frame()->m_networkCombo->GetString(0));
    EXPECT_EQ("Cafe <5G>", Frame()->m_networkCombo->GetString(1));
    EXPECT_EQ(0, Frame()->m_networkCombo->GetSelection());
    ASSERT_TRUE(WaitUntilRunnerIdle());
}
