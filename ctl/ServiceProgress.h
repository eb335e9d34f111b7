// How the service commands show progress on standard output: a bar redrawn
// in place on a terminal, plain lines otherwise (a pipe, a file), at most
// KMinLineGapMs apart so that a service that sends a new text in every
// round cannot flood a log. Messages on standard error (the Ctrl-C warning)
// go through the same lock and start on a line of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <wx/string.h>

namespace vxctl {

class ServiceProgress {
public:
    static constexpr uint32_t KMinLineGapMs = 100;
    static constexpr int KBarWidth = 30;

    // `bar`: standard output is a terminal. `pageText` turns a service page
    // into plain text (the service library's PageText).
    ServiceProgress(bool bar, std::function<std::string(const std::string&)> pageText);

    // One report of the conversation: the service's page (HTML, UTF-8), the
    // maximum (0: the text alone) and the position. Any thread.
    void Show(const wxString& html, int max, int pos);
    // A message on standard error. Any thread.
    void Note(const wxString& message);
    // Ends the bar's line and writes a line held back by the rate bound.
    void Finish();

private:
    // With the lock held.
    void WriteLine(const std::string& line);
    void EndBar();
    std::string Line(int max, int pos) const;

    const bool m_bar;
    std::function<std::string(const std::string&)> m_pageText;
    std::mutex m_mutex;
    std::string m_html;
    std::string m_text;
    std::string m_lastLine;
    std::string m_pending;
    bool m_barShown = false;
    bool m_anyLine = false;
    uint32_t m_lastLineAt = 0;
};

} // namespace vxctl
