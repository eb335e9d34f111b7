// Log target that writes every record of the process as one line to a stream
// (the per-run log file), syncing after each line.
//
//   09:15:02:37 T:5 (M): Icon installed
//   ^time     ^ms since the previous line, ^thread id, ^level tag, text
#pragma once

#include <wx/log.h>
#include <wx/longlong.h>
#include <wx/stream.h>

class wxLogWxStream : public wxLogInterposer {
public:
    // Takes ownership of `stream` and becomes the active log target.
    explicit wxLogWxStream(wxOutputStream* stream);
    ~wxLogWxStream() override;

    // One log line, without its line end.
    wxString Format(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) const;

    static const char* LevelTag(wxLogLevel level);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override;
    void DoLogText(const wxString& text) override;

    // Milliseconds of the local clock.
    virtual wxLongLong NowMillis() const;

    wxOutputStream* m_stream;
    wxLongLong m_lastMillis;
};
