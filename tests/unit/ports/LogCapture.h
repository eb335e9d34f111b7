// Records what the code under test logs on the main thread.
#pragma once

#include <utility>
#include <vector>

#include <wx/log.h>

namespace vxtest {

// Makes itself the active wxWidgets log target for as long as it lives and keeps each record as a
// level and text pair, in order of arrival, for the query methods to search. Each capture puts
// back the target it replaced, so nested captures must be destroyed in reverse order.
class LogCapture : public wxLog {
public:
    LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }

    bool Has(wxLogLevel level, const wxString& text) const
    {
        for (const auto& record : m_records)
            if (record.first == level && record.second == text)
                return true;
        return false;
    }
    bool HasPrefix(wxLogLevel level, const wxString& prefix) const
    {
        for (const auto& record : m_records)
            if (record.first == level && record.second.StartsWith(prefix))
                return true;
        return false;
    }
    size_t Count(wxLogLevel level, const wxString& text) const
    {
        size_t n = 0;
        // The comparison gives a bool, so a match adds 1 and any other record adds 0.
        for (const auto& record : m_records)
            n += record.first == level && record.second == text;
        return n;
    }
    bool HasText(const wxString& text) const
    {
        for (const auto& record : m_records)
            if (record.second == text)
                return true;
        return false;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        // Nothing is passed on to m_previous, so a captured message does not reach the earlier
        // target.
        m_records.emplace_back(level, msg);
    }

private:
    wxLog* m_previous;
    std::vector<std::pair<wxLogLevel, wxString>> m_records;
};

} // namespace vxtest
