// A port that serves a fuzz input as the device's byte stream, with the
// all-or-nothing reads of the real ports; writes are taken and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <wx/init.h>
#include <wx/log.h>

#include "plkutil/MPort.h"

namespace vxfuzz {

class FuzzPort : public plkutil::MPort {
public:
    FuzzPort(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    const char* getPortDescription() const override { return "Fuzz Port"; }
    void setTimeouts(int, int) override {}
    void OpenL() override {}
    void Close() override {}
    int ReadL(char* destination, unsigned length) override
    {
        if (length == 0 || m_size - m_pos < length)
            return 0;
        std::memcpy(destination, m_data + m_pos, length);
        m_pos += length;
        return static_cast<int>(length);
    }
    using MPort::WriteL;
    int WriteL(const char*, int length) const override { return length; }

    size_t Remaining() const { return m_size - m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Formats every log line, as the program does, and drops it.
class DiscardLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override { (void)msg.length(); }
};

// Whether this input's log lines are formatted at all, from one flag bit of
// the input: most of an input's time can go into formatting them, and both
// paths (lines built and dropped, and none built) must stay covered.
inline void ChooseLogLevel(bool formatted)
{
    wxLog::SetLogLevel(formatted ? wxLOG_Max : wxLOG_FatalError);
}

// The toolkit's base library, so that logging runs as on the main thread.
inline void InitOnce()
{
    static bool done = false;
    if (!done) {
        wxInitialize();
        delete wxLog::SetActiveTarget(new DiscardLog);
        done = true;
    }
}

} // namespace vxfuzz
