// The device end of the hidapi shim's socket (sim/hidshim/README.md), for
// tests that drive the real HID port code through libvxhidshim.
//
// The peer listens on a socket in a fresh temporary folder, answers
// enumerations with its identity, accepts one device session at a time and
// records every report it receives. Answers come from a byte-level responder
// (the reassembled bytes of each chunked write in, the answer bytes out, cut
// into 64-byte chunked reports), from a report-level responder, or are pushed
// by the test with SendReport(). Disconnect() plays an unplugged device.
//
// All socket work happens on the peer's own thread; the public calls post to
// it and may be made from any thread except from inside a responder, which
// runs on that thread and answers by its return value instead.
#pragma once

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/hidshim/HidShimWire.h"

namespace vxtest {

// What the peer says it is, in every enumeration and open.
struct HidPeerIdentity {
    uint16_t vendorId = 0x0483;
    uint16_t productId = 0xA00F;
    uint16_t release = 0x0100;
    std::string manufacturer = "VX";
    std::string product = "VX-417wifi";
    std::string serial = "0000000001";
};

class HidScriptedPeer {
public:
    using Bytes = std::vector<uint8_t>;
    // Reassembled bytes of one chunked write -> the answer's bytes (empty:
    // no answer).
    using Responder = std::function<Bytes(const Bytes& written)>;
    // One received report -> the reports to send back.
    using ReportResponder = std::function<std::vector<Bytes>(const Bytes& report)>;

    using Identity = HidPeerIdentity;

    static constexpr size_t kReportSize = 64;

    explicit HidScriptedPeer(Identity identity = Identity()) : m_identity(std::move(identity))
    {
        char folder[] = "/tmp/vxhidpeer-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_folder = folder;
        m_socketPath = m_folder + "/device.sock";

        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_socketPath.c_str(), sizeof address.sun_path - 1);
        m_listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listenFd, 16) != 0)
            throw std::runtime_error("cannot listen on " + m_socketPath);
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { Run(); });
    }

    ~HidScriptedPeer()
    {
        Post([this] { m_stop = true; });
        m_thread.join();
        for (int fd : m_pending)
            ::close(fd);
        CloseSession();
        ::close(m_listenFd);
        ::close(m_wakeFd);
        ::unlink(m_socketPath.c_str());
        ::rmdir(m_folder.c_str());
    }

    HidScriptedPeer(const HidScriptedPeer&) = delete;
    HidScriptedPeer& operator=(const HidScriptedPeer&) = delete;

    const std::string& SocketPath() const { return m_socketPath; }
    // Points the shim of this process at the peer.
    void Export() const { ::setenv(vxhidshim::kSocketVariable, m_socketPath.c_str(), 1); }

    void SetIdentity(const Identity& identity)
    {
        Post([this, identity] { m_identity = identity; });
    }
    // Accept enumerations but close every open request unanswered, as a
    // device held by another program.
    void SetRefuseOpen(bool refuse)
    {
        Post([this, refuse] { m_refuseOpen = refuse; });
    }
    void SetResponder(Responder responder)
    {
        Post([this, responder] { m_responder = responder; });
    }
    void SetReportResponder(ReportResponder responder)
    {
        Post([this, responder] { m_reportResponder = responder; });
    }
    // Benchmarks switch recording off so that memory stays flat.
    void SetRecording(bool recording)
    {
        Post([this, recording] { m_recording = recording; });
    }

    // Queues one input report on the open session; false without one.
    bool SendReport(const Bytes& report)
    {
        bool sent = false;
        Post([this, &report, &sent] {
            if (m_sessionFd < 0)
                return;
            m_outbox.push_back(report);
            Flush();
            sent = true;
        });
        return sent;
    }
    // Cuts `payload` into chunked reports and queues them.
    bool SendPayload(const Bytes& payload)
    {
        for (const Bytes& report : Chunk(payload))
            if (!SendReport(report))
                return false;
        return true;
    }

    // Ends the open session from the device's side: the device vanished.
    // Reports not yet taken by the socket are dropped.
    void Disconnect()
    {
        Post([this] {
            Flush();
            CloseSession();
        });
    }

    // Waits until at least `count` reports have arrived in all (recorded
    // or not).
    bool WaitForReports(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_reportCount >= count; });
    }
    // Waits until `count` sessions have been opened / ended by the shim.
    bool WaitForOpens(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_opens >= count; });
    }
    bool WaitForSessionsEnded(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_sessionsEnded >= count; });
    }

    std::vector<Bytes> Reports() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    // The reassembled bytes of every complete chunked write.
    std::vector<Bytes> Writes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    size_t Enumerations() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_enumerations;
    }
    size_t Opens() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opens;
    }

    // One chunked report: id 0x01, length, piece, pieces, payload, zeros.
    static Bytes ChunkReport(const Bytes& payload, uint8_t piece = 1, uint8_t pieces = 1,
                             size_t reportSize = kReportSize)
    {
        Bytes report(reportSize, 0);
        report[0] = 0x01;
        report[1] = static_cast<uint8_t>(payload.size());
        report[2] = piece;
        report[3] = pieces;
        std::copy_n(payload.begin(), std::min(payload.size(), reportSize - 4), report.begin() + 4);
        return report;
    }
    static std::vector<Bytes> Chunk(const Bytes& payload, size_t reportSize = kReportSize)
    {
        std::vector<Bytes> reports;
        const size_t room = reportSize - 4;
        const size_t pieces = (payload.size() + room - 1) / room;
        for (size_t i = 0; i < pieces; ++i) {
            const size_t begin = i * room;
            const size_t end = std::min(payload.size(), begin + room);
            reports.push_back(ChunkReport(Bytes(payload.begin() + begin, payload.begin() + end),
                                          static_cast<uint8_t>(i + 1), static_cast<uint8_t>(pieces), reportSize));
        }
        return reports;
    }

private:
    // Runs `work` on the peer thread and waits for it.
    void Post(std::function<void()> work)
    {
        std::promise<void> done;
        {
            std::lock_guard<std::mutex> lock(m_postMutex);
            m_posted.push_back([&] {
                work();
                done.set_value();
            });
        }
        const uint64_t one = 1;
        if (::write(m_wakeFd, &one, sizeof one) < 0) {
            // The counter cannot overflow here; a failed write still leaves
            // the eventfd readable.
        }
        done.get_future().wait();
    }

    void Run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds;
            fds.push_back({m_wakeFd, POLLIN, 0});
            fds.push_back({m_listenFd, POLLIN, 0});
            if (m_sessionFd >= 0)
                fds.push_back({m_sessionFd, static_cast<short>(POLLIN | (m_outbox.empty() ? 0 : POLLOUT)), 0});
            for (int fd : m_pending)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            const int sessionFd = m_sessionFd;
            const std::vector<int> pending = m_pending;
            if (fds[0].revents)
                RunPosted();
            if (fds[1].revents & POLLIN)
                Accept();
            size_t next = 2;
            if (sessionFd >= 0) {
                const short revents = fds[next++].revents;
                if (sessionFd == m_sessionFd && (revents & POLLOUT))
                    Flush();
                if (sessionFd == m_sessionFd && (revents & (POLLIN | POLLHUP | POLLERR)))
                    ReceiveReport();
            }
            for (int fd : pending) {
                if (fds[next++].revents)
                    Greet(fd);
            }
        }
    }

    void RunPosted()
    {
        uint64_t count;
        while (::read(m_wakeFd, &count, sizeof count) > 0) {
        }
        std::deque<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lock(m_postMutex);
            posted.swap(m_posted);
        }
        for (auto& work : posted)
            work();
    }

    void Accept()
    {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            m_pending.push_back(fd);
    }

    // The first packet of a connection says whether it is an enumeration or
    // an open.
    void Greet(int fd)
    {
        m_pending.erase(std::find(m_pending.begin(), m_pending.end(), fd));
        uint8_t hello[64];
        const ssize_t got = ::recv(fd, hello, sizeof hello, MSG_DONTWAIT);
        const bool valid = got == static_cast<ssize_t>(vxhidshim::kHelloSize)
            && std::memcmp(hello, vxhidshim::kMagic, sizeof vxhidshim::kMagic) == 0;
        if (!valid) {
            ::close(fd);
            return;
        }
        // Counted before answering: the shim's call returns on the answer,
        // and a test may look at the counters straight away.
        if (hello[4] == vxhidshim::kKindEnumerate) {
            Count(m_enumerations);
            SendIdentity(fd);
            ::close(fd);
            return;
        }
        if (hello[4] != vxhidshim::kKindOpen || m_refuseOpen) {
            ::close(fd);
            return;
        }
        CloseSession();
        m_sessionFd = fd;
        m_assembling.clear();
        Count(m_opens);
        SendIdentity(fd);
    }

    void Count(size_t& counter)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++counter;
        m_changed.notify_all();
    }

    void SendIdentity(int fd)
    {
        Bytes answer(vxhidshim::kMagic, vxhidshim::kMagic + sizeof vxhidshim::kMagic);
        for (uint16_t v : {m_identity.vendorId, m_identity.productId, m_identity.release}) {
            answer.push_back(static_cast<uint8_t>(v));
            answer.push_back(static_cast<uint8_t>(v >> 8));
        }
        for (const std::string* s : {&m_identity.manufacturer, &m_identity.product, &m_identity.serial}) {
            answer.insert(answer.end(), s->begin(), s->end());
            answer.push_back(0);
        }
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void ReceiveReport()
    {
        uint8_t buffer[65536];
        const ssize_t got = ::recv(m_sessionFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (got <= 0) {
            // The shim closed the device.
            CloseSession();
            return;
        }
        const Bytes report(buffer, buffer + got);
        Bytes completed;
        bool complete = false;
        // Chunked framing: reassemble the pieces of one write.
        if (report.size() > 4 && report[0] == 0x01 && report[2] >= 1 && report[2] <= report[3]) {
            if (report[2] == 1)
                m_assembling.clear();
            const size_t count = std::min<size_t>(report[1], report.size() - 4);
            m_assembling.insert(m_assembling.end(), report.begin() + 4, report.begin() + 4 + count);
            if (report[2] == report[3]) {
                completed.swap(m_assembling);
                complete = true;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_reportCount;
            if (m_recording) {
                m_reports.push_back(report);
                if (complete)
                    m_writes.push_back(completed);
            }
            m_changed.notify_all();
        }
        if (m_reportResponder)
            for (const Bytes& answer : m_reportResponder(report))
                m_outbox.push_back(answer);
        if (complete && m_responder) {
            const Bytes answer = m_responder(completed);
            if (!answer.empty())
                for (const Bytes& piece : Chunk(answer))
                    m_outbox.push_back(piece);
        }
        Flush();
    }

    void Flush()
    {
        while (m_sessionFd >= 0 && !m_outbox.empty()) {
            const Bytes& report = m_outbox.front();
            const ssize_t sent = ::send(m_sessionFd, report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            m_outbox.pop_front();
        }
    }

    void CloseSession()
    {
        if (m_sessionFd < 0)
            return;
        ::close(m_sessionFd);
        m_sessionFd = -1;
        m_outbox.clear();
        Count(m_sessionsEnded);
    }

    // Peer-thread state.
    Identity m_identity;
    std::string m_folder;
    std::string m_socketPath;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_sessionFd = -1;
    std::vector<int> m_pending;
    std::deque<Bytes> m_outbox;
    Bytes m_assembling;
    bool m_refuseOpen = false;
    bool m_recording = true;
    bool m_stop = false;
    Responder m_responder;
    ReportResponder m_reportResponder;
    std::thread m_thread;

    std::mutex m_postMutex;
    std::deque<std::function<void()>> m_posted;

    // Shared with the test thread.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Bytes> m_reports;
    std::vector<Bytes> m_writes;
    size_t m_reportCount = 0;
    size_t m_enumerations = 0;
    size_t m_opens = 0;
    size_t m_sessionsEnded = 0;
};

} // namespace vxtest
