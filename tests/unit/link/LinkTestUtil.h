// Shared pieces of the device-link tests: a log target that keeps every line,
// and a fixture with an interface on an in-memory port.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <wx/log.h>

#include "norvcode/REV3Interface.h"
#include "tests/support/MemoryPort.h"
#include "tests/support/OperationCases.h"

namespace vxtest {

// Installed as the active log target for its lifetime.
class LogCapture : public wxLog {
public:
    LogCapture() { m_previous = wxLog::SetActiveTarget(this); }
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }

    struct Line {
        wxLogLevel level;
        std::string text;
    };

    const std::vector<Line>& Lines()
    {
        wxLog::FlushActive();
        return m_lines;
    }
    bool Has(wxLogLevel level, const std::string& text)
    {
        for (const Line& l : Lines())
            if (l.level == level && l.text == text)
                return true;
        return false;
    }
    std::vector<std::string> Texts(wxLogLevel level)
    {
        std::vector<std::string> out;
        for (const Line& l : Lines())
            if (l.level == level)
                out.push_back(l.text);
        return out;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        m_lines.push_back({level, msg.ToStdString()});
    }

private:
    wxLog* m_previous;
    std::vector<Line> m_lines;
};

class LinkTest : public ::testing::Test {
protected:
    LinkTest() { dev.setPort(&port); }

    MemoryPort port;
    norvcode::REV3Interface dev;
    LogCapture log;
};

} // namespace vxtest
