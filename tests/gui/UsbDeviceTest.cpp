// The main window's device read against the interface simulator through the
// hidapi shim: an interface swapped for another between two reads, and the
// other PC application's lock as the read sees it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/log.h>

#include "platform/DataPaths.h"
#include "tests/gui/ShellFixture.h"
#include "tests/support/DevSim.h"
#include "tests/support/GuiTestUtil.h"
#include "ui/MainFrame.h"

using vxtest::DevSim;
using vxtest::OtherApplicationLock;
using vxtest::Pump;
using vxtest::PumpUntil;
using vxtest::ShellTest;

namespace {

// The log lines of the test, the worker's included (the toolkit hands those
// to the GUI thread).
class LogCapture : public wxLog {
public:
    LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }
    // Lines that end in `text` (the target puts the time in front).
    int Count(const wxString& text) const
    {
        int n = 0;
        for (const wxString& line : m_lines)
            n += line.EndsWith(text);
        return n;
    }
    wxString All() const
    {
        wxString text;
        for (const wxString& line : m_lines)
            text << line << "\n";
        return text;
    }

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { m_lines.push_back(msg); }

private:
    wxLog* m_previous;
    std::vector<wxString> m_lines;
};

class UsbDeviceTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(m_sim.Started()) << m_sim.StartError();
        m_sim.ExportShimSocket();
        // Only the device read talks to the interface: the weekly update
        // check counts as done today.
        MainFrame::WeeklyCheckDue(vxSettings(), wxDateTime::Now());
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "log:\n" << m_log.All() << "simulator log:\n" << m_sim.Log();
        ShellTest::TearDown();
    }
    void Control(const std::string& line)
    {
        const auto answer = m_sim.Control(line);
        ASSERT_TRUE(answer.ok) << line << ": " << answer.error;
    }
    std::string Shown(const std::string& serial)
    {
        wxString out;
        MainFrame::ConvToDisplayableSN(wxString::FromUTF8(serial), out);
        return out.utf8_string();
    }
    std::string SerialText() { return Frame()->m_serialText->GetLabel().utf8_string(); }

    LogCapture m_log;
    DevSim m_sim;
};

} // namespace

// Another interface in place of the first between two reads, without a read
// that found none: its own memory card is read and shown, and its own
// address is looked for on the LAN once, as for the first.
TEST_F(UsbDeviceTest, AnInterfaceSwappedBetweenTwoReadsIsReadAfresh)
{
    const std::string first = m_sim.Control("status").Get("serial");
    ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
    ASSERT_TRUE(PumpUntil([&] { return SerialText() == Shown(first) && Frame()->m_detailsButton->IsEnabled(); },
                          std::chrono::seconds(60)));
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("Starting scan.") >= 2; }, std::chrono::seconds(60)))
        << "no discovery after the first address";
    const int scans = m_log.Count("Starting scan.");
    ASSERT_EQ(1, m_sim.Counter("cmd.53:63"));
    EXPECT_EQ(15558144u, Frame()->m_sdDetail.capacity.get());
    // A few more reads of the same interface: the card is not read again.
    const long long serialReads = m_sim.Counter("cmd.53:04");
    ASSERT_TRUE(PumpUntil([&] { return m_sim.Counter("cmd.53:04") >= serialReads + 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(1, m_sim.Counter("cmd.53:63"));

    // The swap, while no read is out.
    auto& blocker = HoldRunner();
    Control("set serial=01-654321-BEEF card-capacity-kib=7774208 ip=10.77.0.99");
    blocker.Release();
    ASSERT_TRUE(PumpUntil([&] { return SerialText() == Shown("01-654321-BEEF"); }, std::chrono::seconds(60)));
    EXPECT_EQ(2, m_sim.Counter("cmd.53:63"));
    EXPECT_EQ(7774208u, Frame()->m_sdDetail.capacity.get());
    EXPECT_EQ("10.77.0.99", Frame()->m_ipText->GetLabel().utf8_string());
    EXPECT_EQ(scans + 1, m_log.Count("Starting scan.")) << "no discovery for the new interface";
}

// The read looks at the other application's lock on the worker; the window
// shows what that read found, even when the lock has gone by the time the
// result arrives (a second look on the GUI thread would race the worker's).
TEST_F(UsbDeviceTest, TheOtherApplicationsLockAsTheReadFoundIt)
{
    ASSERT_NO_FATAL_FAILURE(ShowFrameAndWait());
    const std::string first = m_sim.Control("status").Get("serial");
    ASSERT_TRUE(PumpUntil([&] { return SerialText() == Shown(first); }, std::chrono::seconds(60)));

    auto other = std::make_unique<OtherApplicationLock>();
    ASSERT_TRUE(other->Held());
    vxtest::ResultRecorder results;
    bool sawHeld = false;
    results.onResult = [&](const MFunctionPointer* job) {
        if (job == &Frame()->m_future && Frame()->m_future.m_heldByOther && other) {
            sawHeld = true;
            other.reset();
        }
    };
    ASSERT_TRUE(PumpUntil([&] { return sawHeld; }, std::chrono::seconds(60)));
    Pump();
    EXPECT_EQ("Device in use by VX-417.", SerialText());
    // The next read finds the interface free.
    ASSERT_TRUE(PumpUntil([&] { return SerialText() == Shown(first); }, std::chrono::seconds(60)));
    EXPECT_FALSE(Frame()->m_future.m_heldByOther);
}
