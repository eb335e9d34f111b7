// A host of the simulator's USB side written from the shim's wire alone: the
// hello, 64-byte reports with the chunked framing, and the device's frames
// read back from the report payloads. Deliberately not the utility's HID port
// or protocol classes, so that the simulator is checked against the wire.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "plkutil/Exception.h"
#include "plkutil/MPort.h"

namespace vxtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Frame(uint8_t channel, const Bytes& payload)
{
    Bytes f{channel};
    if (channel == 10) {
        f.push_back(static_cast<uint8_t>(payload.size() + 4));
        f.push_back(static_cast<uint8_t>((payload.size() + 4) >> 8));
    } else {
        f.push_back(static_cast<uint8_t>(payload.size() + 3));
    }
    f.insert(f.end(), payload.begin(), payload.end());
    uint8_t x = 0;
    for (uint8_t b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

struct DeviceFrame {
    uint8_t channel = 0;
    Bytes payload; // answer code first
    bool checksumOk = false;
    uint8_t code() const { return payload.empty() ? 0 : payload[0]; }
    Bytes data() const { return payload.size() > 1 ? Bytes(payload.begin() + 1, payload.end()) : Bytes(); }
};

struct Identity {
    uint16_t vendorId = 0, productId = 0, release = 0;
    std::string manufacturer, product, serial;
};

class ShimClient {
public:
    ShimClient() : m_fd(-1), m_closed(false) {}
    ~ShimClient() { Close(); }
    ShimClient(const ShimClient&) = delete;
    ShimClient& operator=(const ShimClient&) = delete;

    // The hello of kind 'E' or 'O'; false when nobody listens or the
    // device does not answer it.
    bool Connect(const std::string& path, char kind, Identity* identity = nullptr)
    {
        Close();
        m_closed = false;
        m_rx.clear();
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            Close();
            return false;
        }
        const uint8_t hello[5] = {'V', 'X', 'H', '1', static_cast<uint8_t>(kind)};
        ::send(m_fd, hello, sizeof hello, MSG_NOSIGNAL);
        uint8_t answer[1024];
        pollfd p = {m_fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) {
            Close();
            return false;
        }
        const ssize_t got = ::recv(m_fd, answer, sizeof answer, 0);
        if (got < 10 || std::memcmp(answer, "VXH1", 4) != 0) {
            Close();
            return false;
        }
        if (identity) {
            identity->vendorId = static_cast<uint16_t>(answer[4] | answer[5] << 8);
            identity->productId = static_cast<uint16_t>(answer[6] | answer[7] << 8);
            identity->release = static_cast<uint16_t>(answer[8] | answer[9] << 8);
            std::string* fields[] = {&identity->manufacturer, &identity->product, &identity->serial};
            size_t at = 10;
            for (std::string* f : fields) {
                f->clear();
                while (at < static_cast<size_t>(got) && answer[at] != 0)
                    f->push_back(static_cast<char>(answer[at++]));
                ++at;
            }
        }
        if (kind != 'O')
            Close();
        return true;
    }

    bool Open(const std::string& path) { return Connect(path, 'O'); }

    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool IsOpen() const { return m_fd >= 0; }
    // The device closed the session (vanished).
    bool Closed() const { return m_closed; }

    // One write of the host, cut into 64-byte reports.
    void Write(const Bytes& bytes)
    {
        const size_t pieces = (bytes.size() + 59) / 60;
        for (size_t i = 0; i < pieces; ++i) {
            uint8_t report[64] = {};
            const size_t n = std::min<size_t>(60, bytes.size() - i * 60);
            report[0] = 1;
            report[1] = static_cast<uint8_t>(n);
            report[2] = static_cast<uint8_t>(i + 1);
            report[3] = static_cast<uint8_t>(pieces);
            std::memcpy(report + 4, bytes.data() + i * 60, n);
            if (::send(m_fd, report, sizeof report, MSG_NOSIGNAL) != 64)
                m_closed = true;
        }
    }

    void Send(uint8_t channel, const Bytes& payload) { Write(Frame(channel, payload)); }

    // Waits at most `timeoutMs` for `n` payload bytes; false on time-out or
    // when the device went away first.
    bool ReadBytes(size_t n, Bytes& out, int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_rx.size() < n) {
            if (m_closed || m_fd < 0)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            uint8_t report[1024];
            const ssize_t got = ::recv(m_fd, report, sizeof report, 0);
            if (got <= 0) {
                m_closed = true;
                return false;
            }
            ++m_reports;
            if (got >= 4 && report[0] == 1)
                m_rx.insert(m_rx.end(), report + 4, report + 4 + std::min<size_t>(report[1], got - 4));
        }
        out.assign(m_rx.begin(), m_rx.begin() + static_cast<long>(n));
        m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<long>(n));
        return true;
    }

    // The next frame the device sends, whatever its channel. Bytes that
    // cannot start a frame (the bootloader's 'C', say) are skipped and
    // counted, as the utility's reader drains them.
    bool ReadFrame(DeviceFrame& frame, int timeoutMs = 10000)
    {
        Bytes head;
        for (;;) {
            if (!ReadBytes(1, head, timeoutMs))
                return false;
            if (head[0] == 0x4D || head[0] == 0x54 || head[0] == 0x04 || head[0] == 0x0A)
                break;
            ++m_skipped;
        }
        Bytes length;
        if (!ReadBytes(1, length, timeoutMs))
            return false;
        head.push_back(length[0]);
        Bytes raw = head;
        size_t total = head[1];
        if (head[0] == 10) {
            Bytes high;
            if (!ReadBytes(1, high, timeoutMs))
                return false;
            raw.push_back(high[0]);
            total |= static_cast<size_t>(high[0]) << 8;
        }
        if (total < raw.size() + 1)
            return false;
        Bytes rest;
        if (!ReadBytes(total - raw.size(), rest, timeoutMs))
            return false;
        raw.insert(raw.end(), rest.begin(), rest.end());
        uint8_t x = 0;
        for (uint8_t b : raw)
            x ^= b;
        frame.channel = raw[0];
        frame.payload.assign(raw.begin() + (raw[0] == 10 ? 3 : 2), raw.end() - 1);
        frame.checksumOk = x == 0;
        return true;
    }

    // A command and the device's next frame.
    bool Exchange(uint8_t channel, const Bytes& payload, DeviceFrame& answer, int timeoutMs = 10000)
    {
        Send(channel, payload);
        return ReadFrame(answer, timeoutMs);
    }

    // Waits until the device ends the session; true when it did.
    bool WaitClosed(int timeoutMs = 30000)
    {
        Bytes ignored;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_closed && std::chrono::steady_clock::now() < deadline)
            ReadBytes(m_rx.size() + 1, ignored, 200);
        return m_closed;
    }

    size_t Queued() const { return m_rx.size(); }
    unsigned Skipped() const { return m_skipped; }
    unsigned Reports() const { return m_reports; }

private:
    int m_fd;
    bool m_closed;
    std::deque<uint8_t> m_rx;
    unsigned m_reports = 0;
    unsigned m_skipped = 0;
};

// The client as a byte-stream port, so that the utility's XModem sender can
// talk to the simulated bootloader. A vanished device reads and writes as
// "not connected", the text the HID port reports it with.
class ShimPort : public plkutil::MPort {
public:
    explicit ShimPort(ShimClient& client) : m_client(client), m_timeout(3000) {}

    const char* getPortDescription() const override { return "Shim test port"; }
    void setTimeouts(int readTimeoutMs, int) override { m_timeout = readTimeoutMs; }
    void OpenL() override {}
    void Close() override {}

    int ReadL(char* destination, unsigned length) override
    {
        Bytes bytes;
        if (!m_client.ReadBytes(length, bytes, m_timeout)) {
            if (m_client.Closed())
                throw plkutil::IOException(wxString("Device not connected"), -1);
            return 0;
        }
        std::memcpy(destination, bytes.data(), length);
        return static_cast<int>(length);
    }

    using MPort::WriteL;
    int WriteL(const char* data, int length) const override
    {
        if (m_client.Closed())
            throw plkutil::IOException(wxString("Device not connected"), -1);
        m_client.Write(Bytes(data, data + length));
        return length;
    }

private:
    ShimClient& m_client;
    int m_timeout;
};

} // namespace vxtest
