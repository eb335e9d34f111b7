/*
 * Turns the conversation's reports into terminal output. Show() converts the page to one line of
 * text, adds the figure and then either redraws the bar or writes a plain line, holding back lines
 * that come too fast. Note() and Finish() end an open bar first, and one mutex keeps the three
 * from interleaving.
 */
#include "ctl/ServiceProgress.h"

#include <algorithm>
#include <cstdio>

#include "ctl/Output.h"
#include "norvcode/MProgressHandler.h"

namespace vxctl {

namespace {

// A page's text on one line: the lines of the text joined by blanks, its
// control characters escaped.
std::string OneLine(const std::string& text)
{
    std::string joined;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Escaped after the split, or the line ends would no longer be found.
        std::string part = TerminalSafe(text.substr(start, end - start)).utf8_string();
        if (!part.empty()) {
            if (!joined.empty())
                joined += ' ';
            joined += part;
        }
        start = end + 1;
    }
    return joined;
}

} // namespace

ServiceProgress::ServiceProgress(bool bar, std::function<std::string(const std::string&)> pageText)
    : m_bar(bar), m_pageText(std::move(pageText))
{
}

std::string ServiceProgress::Line(int max, int pos) const
{
    if (max <= 0)
        return m_text;
    // Widened so that the multiplication by 100 cannot overflow an int. With max 200 and pos 50
    // the result is 25 percent, and the bar gets 25 * 30 / 100 = 7 marks and 23 blanks.
    const long long clamped = std::min<long long>(std::max(pos, 0), max);
    const int percent = static_cast<int>(clamped * 100 / max);
    std::string line = m_text.empty() ? std::string() : m_text + " ";
    if (m_bar) {
        const int filled = percent * KBarWidth / 100;
        line += "[" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(KBarWidth - filled), ' ') + "] ";
    }
    char figure[16];
    std::snprintf(figure, sizeof figure, "%3d%%", percent);
    return line + figure;
}

void ServiceProgress::Show(const wxString& html, int max, int pos)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string page = html.utf8_string();
    // The page is converted again only when it changes; reports that just move the position reuse
    // m_text.
    if (page != m_html) {
        m_html = page;
        m_text = OneLine(m_pageText ? m_pageText(page) : page);
    }
    const std::string line = Line(max, pos);
    if (line.empty() || line == m_lastLine)
        return;

    if (m_bar && max > 0) {
        // Redrawn in place: the cursor back to the line's start, the line
        // cleared behind it.
        std::fputs(("\r" + line + "\x1b[K").c_str(), stdout);
        std::fflush(stdout);
        m_barShown = true;
        m_lastLine = line;
        return;
    }
    const uint32_t now = norvcode::progressClock();
    // The unsigned difference stays right when the clock wraps: from 4294967290 to 44 is 50 ms, so
    // the line is held. A newer held line replaces an older one.
    if (m_anyLine && static_cast<uint32_t>(now - m_lastLineAt) < KMinLineGapMs) {
        m_pending = line;
        return;
    }
    m_pending.clear();
    WriteLine(line);
    m_lastLineAt = now;
}

void ServiceProgress::WriteLine(const std::string& line)
{
    // A text-only report can follow a bar even on a terminal, so the bar's line is ended first.
    EndBar();
    Out(wxString::FromUTF8(line));
    m_lastLine = line;
    m_anyLine = true;
}

void ServiceProgress::EndBar()
{
    if (!m_barShown)
        return;
    std::fputc('\n', stdout);
    std::fflush(stdout);
    m_barShown = false;
}

void ServiceProgress::Note(const wxString& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    EndBar();
    Err(message);
    // The bar comes back on the next report.
    m_lastLine.clear();
}

void ServiceProgress::Finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pending.empty() && m_pending != m_lastLine)
        WriteLine(m_pending);
    m_pending.clear();
    EndBar();
}

} // namespace vxctl
