// A minimal HTTP CONNECT proxy on 127.0.0.1 for tests: it tunnels to
// loopback targets only and records each CONNECT target it was asked for.
// It may add header lines of its own to its CONNECT reply, as a proxy that
// plays the service would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vxtest {

class TestConnectProxy {
public:
    // `replyHeaders`: whole lines, each ending in CRLF, put into the reply
    // to every CONNECT that opens a tunnel.
    explicit TestConnectProxy(std::string replyHeaders = std::string()) : m_replyHeaders(std::move(replyHeaders))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot start the test proxy");
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~TestConnectProxy()
    {
        m_stop = true;
        m_acceptor.join();
        std::vector<std::thread> tunnels;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            tunnels.swap(m_tunnels);
        }
        for (auto& t : tunnels)
            t.join();
        ::close(m_listen);
    }
    TestConnectProxy(const TestConnectProxy&) = delete;
    TestConnectProxy& operator=(const TestConnectProxy&) = delete;

    int port() const { return m_port; }
    // The "host:port" of every CONNECT request, in arrival order.
    std::vector<std::string> targets() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_targets;
    }

private:
    void acceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tunnels.emplace_back([this, client] { tunnel(client); });
        }
    }

    // Reads the request head, opens the tunnel, then copies both ways until
    // one side closes or the proxy stops.
    void tunnel(int client)
    {
        std::string head;
        char buf[16384];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 && !m_stop) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, static_cast<size_t>(n));
        }
        int server = -1;
        const std::string prefix = "CONNECT ";
        size_t end = head.find(' ', prefix.size());
        if (head.compare(0, prefix.size(), prefix) == 0 && end != std::string::npos) {
            const std::string target = head.substr(prefix.size(), end - prefix.size());
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_targets.push_back(target);
            }
            server = connectLoopback(target);
        }
        const std::string reply =
            server >= 0 ? "HTTP/1.1 200 Connection established\r\n" + m_replyHeaders + "\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        while (server >= 0 && !m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0 || ::send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    closed = true;
            }
            if (closed)
                break;
        }
        if (server >= 0)
            ::close(server);
        ::close(client);
    }

    // Only "127.0.0.1:port": the proxy must never reach beyond loopback.
    static int connectLoopback(const std::string& target)
    {
        const std::string host = "127.0.0.1:";
        if (target.compare(0, host.size(), host) != 0)
            return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(host.size()))));
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    const std::string m_replyHeaders;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_tunnels;
    std::vector<std::string> m_targets;
};

} // namespace vxtest
