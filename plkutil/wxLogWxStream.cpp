#include "plkutil/wxLogWxStream.h"

#include <cstdint>

#include <wx/datetime.h>
#include <wx/time.h>
#include <wx/txtstrm.h>

wxLogWxStream::wxLogWxStream(wxOutputStream* stream) : m_stream(stream), m_lastMillis(0)
{
    // Records stop here; the previous target never sees one.
    PassMessages(false);
    m_lastMillis = wxGetLocalTimeMillis();
}

wxLogWxStream::~wxLogWxStream()
{
    if (m_stream) {
        m_stream->Sync();
        m_stream->Close();
        delete m_stream;
        m_stream = nullptr;
    }
}

wxLongLong wxLogWxStream::NowMillis() const
{
    return wxGetLocalTimeMillis();
}

const char* wxLogWxStream::LevelTag(wxLogLevel level)
{
    switch (level) {
    case wxLOG_Error: return "(E): ";
    case wxLOG_Warning: return "(W): ";
    case wxLOG_Message: return "(M): ";
    case wxLOG_Info: return "(I): ";
    case wxLOG_Debug: return "(D): ";
    case wxLOG_Trace: return "(T): ";
    default: return ""; // fatal error, status, progress and user levels
    }
}

wxString wxLogWxStream::Format(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) const
{
    wxString line;
    // A record without a time stamp gives an empty time part, as an invalid
    // date formats to nothing.
    if (info.timestampMS >= 0) {
        const wxDateTime when(static_cast<time_t>(info.timestampMS / 1000));
        line = when.Format("%H:%M:%S:");
    }
    // The interval is taken modulo 2^32, like the field it is printed into.
    const uint32_t elapsed = static_cast<uint32_t>((NowMillis() - m_lastMillis).GetValue());
    line += wxString::Format("%lu T:%lu ", static_cast<unsigned long>(elapsed),
                             static_cast<unsigned long>(info.threadId));
    line += LevelTag(level);
    line += message;
    return line;
}

void wxLogWxStream::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
{
    DoLogTextAtLevel(level, Format(level, message, info));
    m_lastMillis = NowMillis();
}

void wxLogWxStream::DoLogTextAtLevel(wxLogLevel, const wxString& text)
{
    DoLogText(text);
}

void wxLogWxStream::DoLogText(const wxString& text)
{
    if (!m_stream)
        return;
    {
        wxTextOutputStream out(*m_stream, wxEOL_UNIX, wxConvUTF8);
        out.WriteString(text + "\n");
    }
    m_stream->Sync();
}
