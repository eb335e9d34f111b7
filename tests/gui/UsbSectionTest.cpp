// The main window's USB section against the simulated interface through the
// hidapi shim: which questions a device read asks for each firmware and code
// block and what the window then shows, and the WiFi configuration that
// "Connect to network" writes for the networks a scan found, checked in the
// bytes the interface received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gui/ShellFixture.h"
#include "tests/support/DevSim.h"
#include "tests/support/GuiTestUtil.h"

using vxtest::DevSim;
using vxtest::Pump;
using vxtest::PumpUntil;
using vxtest::ResultRecorder;
using vxtest::ShellTest;

namespace {

const char* const kRegistrationTip = "This interface has not been registered yet.";

DevSim::Options SimOptions()
{
    DevSim::Options options;
    options.scanMs = 100;
    options.joinMs = 100;
    return options;
}

class UsbSectionTest : public ShellTest {
protected:
    UsbSectionTest() : m_sim(SimOptions()) {}

    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(m_sim.Started()) << m_sim.StartError();
        m_sim.ExportShimSocket();
        // Only the reads of the test: the window stays hidden, so the poll
        // does not run, and the weekly check counts as done today.
        MainFrame::WeeklyCheckDue(vxSettings(), wxDateTime::Now());
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "simulator log:\n" << m_sim.Log();
        ShellTest::TearDown();
    }

    void Control(const std::string& line)
    {
        const auto answer = m_sim.Control(line);
        ASSERT_TRUE(answer.ok) << line << ": " << answer.error;
    }
    // A counter the simulator has not counted yet is 0.
    long long Counter(const std::string& name)
    {
        const long long n = m_sim.Counter(name);
        return n < 0 ? 0 : n;
    }

    // One device read, as the poll queues it, up to its result.
    void Read()
    {
        ResultRecorder results;
        ASSERT_TRUE(Frame()->m_future.Queue(true));
        ASSERT_TRUE(PumpUntil([&] { return results.Count(&Frame()->m_future) == 1; }, std::chrono::seconds(60)));
        ASSERT_TRUE(WaitUntilRunnerIdle());
    }

    void Click(wxWindow* button)
    {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }

    // "Scan for networks", up to the filled list.
    void Scan()
    {
        ResultRecorder results;
        Click(Frame()->m_scanButton);
        ASSERT_TRUE(PumpUntil([&] { return results.Count(&Frame()->m_scanFuture) == 1; },
                              std::chrono::seconds(60)));
        ASSERT_TRUE(WaitUntilRunnerIdle());
    }

    // The simulator's log lines saying that the written network cannot be
    // joined.
    size_t JoinRefusals()
    {
        const std::string log = m_sim.Log();
        size_t n = 0;
        for (size_t at = log.find("WiFi: cannot join"); at != std::string::npos;
             at = log.find("WiFi: cannot join", at + 1))
            ++n;
        return n;
    }

    size_t RegistrationTips() { return vxtest::ShownPopupsWithLabel("Registration").size(); }

    DevSim m_sim;
};

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

} // namespace

// The registration query from code block 0.47 on, the update status from
// 0.63 on, the memory card from firmware 0.247 on (or any major above 0):
// each boundary from both sides. The simulator's interface is not
// registered, so the tip shows exactly when the read asked.
TEST_F(UsbSectionTest, VersionThresholdsOfTheDeviceRead)
{
    struct Case {
        const char* cb;
        const char* fw;
        bool registrationAsked;
        bool updateStatusAsked;
        bool cardAsked;
    };
    const Case cases[] = {
        {"0.46", "0.246", false, false, false}, {"0.47", "0.247", true, false, true},
        {"0.48", "0.245", true, false, false},  {"0.62", "0.248", true, false, true},
        {"0.63", "0.246", true, true, false},   {"0.64", "1.0", true, true, true},
        {"1.0", "0.247", true, true, true},     {"1.46", "1.200", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("code block ") + c.cb + ", firmware " + c.fw);
        Control(std::string("set cb=") + c.cb + " fw=" + c.fw);
        Control("reset-counters");
        // Each read starts like the first one of an interface just plugged
        // in: no memory card known, the buttons disabled.
        Frame()->m_future.m_sdValid = false;
        Frame()->EnableUSBButtons(false);
        const size_t tipsBefore = RegistrationTips();
        ASSERT_NO_FATAL_FAILURE(Read());

        EXPECT_EQ(c.registrationAsked ? 1 : 0, Counter("cmd.04:0A"));
        EXPECT_EQ(c.updateStatusAsked ? 1 : 0, Counter("cmd.04:0D"));
        EXPECT_EQ(c.cardAsked ? 1 : 0, Counter("cmd.53:63"));
        EXPECT_EQ(tipsBefore + (c.registrationAsked ? 1 : 0), RegistrationTips());
        EXPECT_TRUE(Frame()->m_registerButton->IsEnabled());
        // The details page has the memory-card row with the card's record
        // exactly when the card was asked for.
        const wxString page = Frame()->BuildDetailsPage();
        EXPECT_EQ(c.cardAsked, page.Contains("SC16G")) << page;
        EXPECT_EQ(c.cardAsked, page.Contains(":15G")) << page;
    }
    const std::vector<wxWindow*> tips = vxtest::ShownPopupsWithLabel("Registration");
    ASSERT_FALSE(tips.empty());
    EXPECT_TRUE(vxtest::HasLabel(tips[0], kRegistrationTip));
}

// The scan's names as the interface sent them: shown trimmed and decoded,
// written back byte for byte with the network's own security type, so that
// the interface joins. A name typed by hand is written as typed (UTF-8) as
// a WPA network.
TEST_F(UsbSectionTest, ConnectWritesTheScannedNameBytes)
{
    const std::string nonUtf8 = "\xFF\xFE\xC3\x28\x80\x81\xF5\xF6\xF7\xC0\xC1\xE0\x80\xFF\xFE\xFD"
                                "\xFC\xFB\xFA\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC";
    ASSERT_EQ(32u, nonUtf8.size());
    struct Case {
        const char* what;
        std::string scanned;  // the name's bytes in the scan list; empty: none
        int encryption;       // of the scanned network
        const char* password; // the network's, and what the user types
        wxString typed;       // empty: the scan's first entry as selected
        wxString shown;       // the scan's entry
        std::string written;  // the name the interface received
        int writtenType;
        bool joins;
    };
    const Case cases[] = {
        {"Latin-1, open", "Caf\xE9", 0, "", wxString(), wxString::FromUTF8("Caf\u00E9"), "Caf\xE9", 0, true},
        {"32 bytes that are no UTF-8", nonUtf8, 2, "bytes-pass", wxString(),
         wxString(nonUtf8.data(), wxConvISO8859_1, nonUtf8.size()), nonUtf8, 2, true},
        {"trailing blank", "Home ", 2, "home-pass", wxString(), "Home", "Home ", 2, true},
        {"trailing blank, the shown name typed", "Home ", 1, "0123456789", "Home", "Home", "Home ", 1, true},
        {"UTF-8", "Caf\xC3\xA9 5G", 2, "utf8-pass", wxString(), wxString::FromUTF8("Caf\u00E9 5G"),
         "Caf\xC3\xA9 5G", 2, true},
        {"typed by hand, not scanned", "Elsewhere", 0, "typed-pass", wxString::FromUTF8("Caf\u00E9"),
         "Elsewhere", "Caf\xC3\xA9", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Control("scan-clear");
        Control("scan-add ssid-hex=" + Hex(c.scanned) + " enc=" + std::to_string(c.encryption) + " pass=" +
                (c.encryption == 0 ? std::string("-") : std::string(c.password)));
        Control("scan-add ssid=Decoy enc=2 key=10 pass=decoy-pass");
        ASSERT_NO_FATAL_FAILURE(Read());
        ASSERT_NO_FATAL_FAILURE(Scan());
        ASSERT_EQ(2u, Frame()->m_networkCombo->GetCount());
        EXPECT_EQ(c.shown, Frame()->m_networkCombo->GetString(0));
        EXPECT_EQ(c.shown, Frame()->m_networkCombo->GetValue());

        if (!c.typed.empty())
            Frame()->m_networkCombo->SetValue(c.typed);
        Frame()->m_passwordText->SetValue(wxString::FromUTF8(c.password));
        const long long writes = Counter("wifi-writes");
        const size_t refusals = JoinRefusals();
        Click(Frame()->m_connectButton);
        ASSERT_TRUE(PumpUntil([&] { return Counter("wifi-writes") == writes + 1; }, std::chrono::seconds(60)));
        ASSERT_TRUE(WaitUntilRunnerIdle());

        const auto written = m_sim.Control("wifi-written");
        EXPECT_EQ(Hex(c.written), written.Get("ssid-hex"));
        EXPECT_EQ(std::to_string(c.writtenType), written.Get("encryption"));
        if (c.writtenType == 2) {
            EXPECT_EQ(c.password, written.Get("passphrase"));
        }
        EXPECT_EQ("VX417_3456", written.Get("device-name"));
        // The simulator either joins after its delay or logs at once that it
        // cannot.
        ASSERT_TRUE(DevSim::WaitFor(
            [&] { return m_sim.Control("status").Get("joined") == "1" || JoinRefusals() > refusals; }));
        EXPECT_EQ(c.joins, m_sim.Control("status").Get("joined") == "1");
        EXPECT_EQ(c.joins, JoinRefusals() == refusals);
    }
}

// "Connect to network" pressed while a read is out on the worker: the write
// follows the read, and its device name comes from the serial text of the
// read the window shows, never from the one the worker is filling in (here
// another interface's, plugged in meanwhile).
TEST_F(UsbSectionTest, ConnectWhileAReadIsOutUsesTheReadShown)
{
    Control("set serial=01-654321-ABCD");
    ASSERT_NO_FATAL_FAILURE(Read());
    ResultRecorder results;
    std::vector<int> kinds;
    results.onResult = [&](const MFunctionPointer* job) {
        if (job == &Frame()->m_future)
            kinds.push_back(Frame()->m_future.m_kind);
    };
    Control("set serial=01-111222-ABCD");
    // The new read has its serial number and then waits in vain for the
    // WiFi details (until the port's time-out) while the user clicks.
    Control("fault silent channel=0x53 cmd=0xE2 count=1");
    const long long asked = Counter("cmd.53:E2");
    ASSERT_TRUE(Frame()->m_future.Queue(true));
    ASSERT_TRUE(PumpUntil([&] { return Counter("cmd.53:E2") > asked; }));
    Frame()->m_networkCombo->SetValue("Typed");
    Frame()->m_passwordText->SetValue("typed-pass");
    Click(Frame()->m_connectButton);
    ASSERT_TRUE(PumpUntil([&] { return kinds.size() == 2; }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitUntilRunnerIdle());
    EXPECT_EQ((std::vector<int>{0, 1}), kinds);
    const auto written = m_sim.Control("wifi-written");
    EXPECT_EQ("Typed", written.Get("ssid"));
    EXPECT_EQ("2", written.Get("encryption"));
    EXPECT_EQ("typed-pass", written.Get("passphrase"));
    EXPECT_EQ("VX417_4321", written.Get("device-name"));
}
