// The program's device link against the interface simulator: a fixture with
// one simulated interface on USB, reached the way every USB job reaches it
// (CHIDPort through the hidapi shim, REV3Interface on top), and the helpers
// the USB tests share.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <wx/log.h>

#include "norvcode/CHIDPort.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"
#include "tests/support/DevSim.h"

namespace simlink {

using Bytes = std::vector<uint8_t>;
using vxtest::DevSim;
using vxtest::DevSimAnswer;

// Reads are given this long: nothing here waits for a time-out on purpose
// except where a test sets a short one, so the limit only turns a lost
// answer into a failure instead of a hang.
constexpr int kPatientMs = 10000;

// Every line the code under test logs on this thread.
class LogCapture : public wxLog {
public:
    LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }

    bool Has(wxLogLevel level, const std::string& text) const
    {
        for (const auto& line : m_lines)
            if (line.first == level && line.second == text)
                return true;
        return false;
    }
    void Clear() { m_lines.clear(); }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& line : m_lines)
            texts.push_back(line.second);
        return texts;
    }
    std::string All() const
    {
        std::string out;
        for (const auto& line : m_lines)
            out += "  [" + std::to_string(line.first) + "] " + line.second + "\n";
        return out;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        m_lines.emplace_back(level, msg.ToStdString());
    }

private:
    wxLog* m_previous;
    std::vector<std::pair<wxLogLevel, std::string>> m_lines;
};

// The text of the IOException (or CLinkException) `action` throws; empty
// when it throws nothing, "<other>" for anything else.
inline std::string FailureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const plkutil::IOException& e) {
        return e.getMessage();
    } catch (...) {
        return "<other>";
    }
    return "";
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

template <size_t N>
void PutText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

inline std::string Hex(const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return DevSim::Hex(Bytes(p, p + length));
}

class UsbLink : public ::testing::Test {
protected:
    // Pace 0 and short device delays: nothing in these tests depends on how
    // long the interface takes, only on what it does.
    static DevSim::Options Fast()
    {
        DevSim::Options o;
        o.linkUs = 0;
        o.restartMs = 100;
        o.joinMs = 300;
        o.scanMs = 100;
        return o;
    }

    UsbLink() : UsbLink(Fast()) {}
    explicit UsbLink(const DevSim::Options& options) : m_sim(options) {}

    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Started()) << m_sim.StartError();
        m_sim.ExportShimSocket();
        ASSERT_NO_FATAL_FAILURE(Open());
    }

    void TearDown() override
    {
        ClosePort();
        if (HasFailure())
            std::cerr << "log of the link:\n" << m_log.All() << "simulator log:\n" << m_sim.Log();
    }

    // A fresh port, as each job of the program makes its own. The old one
    // goes first: closing a port shuts the HID library down.
    void Open()
    {
        ClosePort();
        m_port.reset(new norv::CHIDPort);
        ASSERT_EQ("", FailureOf([this]() { m_port->OpenL(); })) << "cannot open the interface";
        m_port->setTimeouts(kPatientMs, 0);
        m_dev = norvcode::REV3Interface();
        m_dev.setPort(m_port.get());
    }

    void ClosePort()
    {
        m_dev.setPort(nullptr);
        m_port.reset();
    }

    void Control(const std::string& line)
    {
        const DevSimAnswer a = m_sim.Control(line);
        ASSERT_TRUE(a.ok) << line << ": " << a.error;
    }

    DevSimAnswer Status() const { return m_sim.Control("status"); }
    std::string Status(const std::string& key) const { return Status().Get(key); }
    long long Counter(const std::string& name) const { return m_sim.Counter(name); }

    bool WaitCounter(const std::string& name, long long value) const
    {
        return DevSim::WaitFor([&]() { return m_sim.Counter(name) >= value; });
    }

    // After the interface acknowledged a restart: its session ends (the old
    // port fails with the disconnect text), it restarts once more than
    // before, comes back on USB in `mode`, and a new port reaches it.
    void ExpectLeavesAndComesBack(long long restartsBefore, const std::string& mode)
    {
        ASSERT_TRUE(WaitCounter("restarts", restartsBefore + 1)) << "the interface did not restart";
        // Whatever it still sent is read first; then the session is over.
        std::string gone;
        m_port->setTimeouts(kPatientMs, 0);
        for (int i = 0; i < 4096 && gone.empty(); ++i) {
            char byte = 0;
            gone = FailureOf([&]() {
                if (m_port->ReadL(&byte, 1) != 1)
                    throw plkutil::IOException(wxString("the old session stays quiet"), -1);
            });
        }
        EXPECT_TRUE(Contains(gone, "not connected")) << "the old session: \"" << gone << "\"";
        ASSERT_TRUE(DevSim::WaitFor([&]() {
            const DevSimAnswer s = Status();
            return s.Get("mode") == mode && s.Get("plugged") == "1";
        })) << "not back in " << mode << ": " << Status().raw;
        ASSERT_NO_FATAL_FAILURE(Open());
        std::string serial;
        EXPECT_EQ("", FailureOf([&]() { m_dev.getSerialNo(serial); }));
        EXPECT_EQ(Status("serial"), serial);
    }

    DevSim m_sim;
    LogCapture m_log;
    std::unique_ptr<norv::CHIDPort> m_port;
    norvcode::REV3Interface m_dev;
};

} // namespace simlink
