// An in-memory byte-stream port for tests of code that speaks to an MPort.
//
// Bytes the code reads come from a receive queue that the test fills, either
// up front (Feed) or in answer to each write (a responder). ReadL keeps the
// all-or-nothing contract of the real ports: it returns the full count or 0
// (a time-out, counted, returning at once) and leaves short data queued.
// It also notes how long the code stayed away from the port after each
// write, so that a pause it must make there can be seen.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "plkutil/Exception.h"
#include "plkutil/MPort.h"

namespace vxtest {

class MemoryPort : public plkutil::MPort {
public:
    using Bytes = std::vector<uint8_t>;
    // Called with every block the code writes; may Feed() an answer.
    using Responder = std::function<void(MemoryPort&, const Bytes&)>;

    const char* getPortDescription() const override { return "Memory Port"; }
    void setTimeouts(int readTimeoutMs, int writeTimeoutMs) override
    {
        m_readTimeout = readTimeoutMs;
        m_writeTimeout = writeTimeoutMs;
    }
    void OpenL() override { m_open = true; }
    void Close() override { m_open = false; }

    int ReadL(char* destination, unsigned length) override
    {
        NoteUse();
        if (m_throwOnRead)
            throw plkutil::IOException(wxString("not connected"), -1);
        if (length == 0)
            return 0;
        if (m_rx.size() < length) {
            ++m_timeouts;
            return 0;
        }
        for (unsigned i = 0; i < length; ++i) {
            destination[i] = static_cast<char>(m_rx.front());
            m_rx.pop_front();
        }
        return static_cast<int>(length);
    }

    using MPort::WriteL;
    int WriteL(const char* data, int length) const override
    {
        NoteUse();
        Bytes block(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + length);
        m_writes.push_back(block);
        if (m_responder)
            m_responder(const_cast<MemoryPort&>(*this), block);
        m_lastWrite = Clock::now();
        m_writePending = true;
        return length;
    }

    void Feed(const Bytes& bytes) { m_rx.insert(m_rx.end(), bytes.begin(), bytes.end()); }
    void Feed(const std::string& bytes) { m_rx.insert(m_rx.end(), bytes.begin(), bytes.end()); }
    void SetResponder(Responder responder) { m_responder = std::move(responder); }

    // Everything written so far, concatenated.
    Bytes Written() const
    {
        Bytes all;
        for (const Bytes& b : m_writes)
            all.insert(all.end(), b.begin(), b.end());
        return all;
    }
    const std::vector<Bytes>& Writes() const { return m_writes; }
    // For each write that was followed by another read or write: the time
    // from the write's return to that next call.
    const std::vector<std::chrono::steady_clock::duration>& PausesAfterWrites() const { return m_pauses; }
    void ClearWrites() { m_writes.clear(); }
    size_t Pending() const { return m_rx.size(); }

    bool m_open = false;
    bool m_throwOnRead = false;
    int m_readTimeout = 0;
    int m_writeTimeout = 0;
    int m_timeouts = 0;

private:
    using Clock = std::chrono::steady_clock;

    void NoteUse() const
    {
        if (m_writePending)
            m_pauses.push_back(Clock::now() - m_lastWrite);
        m_writePending = false;
    }

    std::deque<uint8_t> m_rx;
    mutable std::vector<Bytes> m_writes;
    Responder m_responder;
    mutable Clock::time_point m_lastWrite;
    mutable bool m_writePending = false;
    mutable std::vector<Clock::duration> m_pauses;
};

} // namespace vxtest
