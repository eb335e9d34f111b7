// Runs the interface simulator (vx417-devsim) for one test.
//
//   vxtest::DevSim sim;                       // interface 1 on USB
//   ASSERT_TRUE(sim.Started()) << sim.StartError();
//   sim.ExportShimSocket();                   // VX_HIDSHIM_SOCKET for the shim
//   EXPECT_TRUE(sim.Control("fault error cmd=0x14 number=4").ok);
//   EXPECT_EQ(1, sim.Counter("beeps"));
//
// The simulator gets a temporary directory of its own (its USB and control
// sockets, its log); with Options::lan > 0 it runs inside the LAN namespace
// of scripts/netns ($VX_NETNS_LAN) on the first addresses of
// $VX_LAN_ADDRESSES. Start-up waits until the control channel answers. The
// destructor stops the simulator and removes the directory, also when the
// test failed; should the test process die, the simulator gets SIGTERM.
//
// Tests that use it call vx_use_devsim(target) in CMake, which tells this
// header where the executable is (VX_DEVSIM_PATH; $VX_DEVSIM overrides).
#pragma once

#include "sim/devsim/CControlLine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

// One answer line of the control channel: "OK key=value ..." or "ERR text".
// Starts a simulator program with its output in `logPath`; it ends with the
// test process, whatever ends that. Returns the child's pid, or -1 with the
// reason in `error`.
inline pid_t SpawnSimulator(std::vector<std::string> args, const std::string& logPath, std::string& error)
{
    // Everything the child needs is made before fork(): after it, only
    // async-signal-safe calls are allowed in a process with threads.
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Sends `line` on the control connection `fd` and reads the one answer line,
// returned without its newline. A signal is no reason to give up waiting:
// poll() ends early on every signal, however its handler was installed, and a
// test process gets SIGCHLD whenever a child of its own ends (the browser the
// program starts, for one). False, with the reason in `error`, when no whole
// line came within `timeoutMs`.
inline bool ControlExchange(int fd, const std::string& line, int timeoutMs, std::string& reply, std::string& error)
{
    const std::string request = line + "\n";
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "control send failed";
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    reply.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (reply.empty() || reply.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(got));
    }
    if (reply.empty() || reply.back() != '\n') {
        error = "no answer to: " + line;
        return false;
    }
    reply.pop_back();
    return true;
}

struct DevSimAnswer {
    bool ok = false;
    std::string error;
    std::string raw;
    std::map<std::string, std::string> values;

    bool Has(const std::string& key) const { return values.count(key) != 0; }
    std::string Get(const std::string& key) const
    {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    // Decimal or 0x-prefixed; -1 when missing or not a number.
    long long Int(const std::string& key) const
    {
        const std::string v = Get(key);
        if (v.empty())
            return -1;
        char* end = nullptr;
        const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
        const long long n = std::strtoll(v.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
        return *end == '\0' ? n : -1;
    }
};

class DevSim {
public:
    struct Options {
        int interfaces = 0;      // 0: one per LAN address, at least one
        bool usb = true;         // interface 1 on USB
        int lan = 0;             // LAN addresses to take from $VX_LAN_ADDRESSES
        int linkUs = -1;         // USB pace; -1: the simulator's default (1000)
        int restartMs = -1;
        int joinMs = -1;
        int scanMs = -1;
        std::string cardDir;
        bool verbose = false;
        std::vector<std::string> extraArgs;
    };

    DevSim() : DevSim(Options()) {}

    explicit DevSim(const Options& options) : m_pid(-1)
    {
        char dir[] = "/tmp/vxdevsim-XXXXXX";
        if (!mkdtemp(dir)) {
            m_startError = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        m_dir = dir;
        m_control = m_dir + "/control.sock";
        if (options.usb)
            m_usb = m_dir + "/usb.sock";
        Launch(options);
    }

    ~DevSim() { Stop(); }

    DevSim(const DevSim&) = delete;
    DevSim& operator=(const DevSim&) = delete;

    bool Started() const { return m_startError.empty(); }
    const std::string& StartError() const { return m_startError; }
    const std::string& Dir() const { return m_dir; }
    const std::string& UsbSocket() const { return m_usb; }
    const std::string& ControlSocket() const { return m_control; }
    const std::vector<std::string>& LanAddresses() const { return m_lan; }

    // For code in this process that reaches the device through the shim.
    void ExportShimSocket() const { setenv("VX_HIDSHIM_SOCKET", m_usb.c_str(), 1); }

    // The simulator's stderr so far: worth printing when a test fails.
    std::string Log() const
    {
        std::ifstream in(m_dir + "/devsim.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // One request; the answer has ok = false and the reason in `error` when
    // the simulator refused it or could not be reached.
    DevSimAnswer Control(const std::string& line, int timeoutMs = 30000) const
    {
        DevSimAnswer answer;
        const int fd = ConnectControl();
        if (fd < 0) {
            answer.error = "control socket unreachable";
            return answer;
        }
        std::string reply;
        const bool answered = ControlExchange(fd, line, timeoutMs, reply, answer.error);
        ::close(fd);
        if (!answered)
            return answer;
        answer.raw = reply;
        if (reply.compare(0, 4, "ERR ") == 0) {
            answer.error = reply.substr(4);
            return answer;
        }
        std::vector<std::string> tokens = Tokenise(reply);
        if (tokens.empty() || tokens[0] != "OK") {
            answer.error = "malformed answer: " + reply;
            return answer;
        }
        for (size_t i = 1; i < tokens.size(); ++i) {
            const size_t eq = tokens[i].find('=');
            if (eq != std::string::npos)
                answer.values[tokens[i].substr(0, eq)] = tokens[i].substr(eq + 1);
        }
        answer.ok = true;
        return answer;
    }

    // A counter of interface `iface` (0 when it has not counted yet).
    long long Counter(const std::string& name, int iface = 1) const
    {
        const DevSimAnswer a = Control("counters if=" + std::to_string(iface));
        const long long n = a.Int(name);
        return n < 0 ? 0 : n;
    }

    // Polls `condition` until it holds or `limit` passed; conditions are read
    // over the control channel, never guessed from elapsed time.
    static bool WaitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(30000))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static std::string Quote(const std::string& value)
    {
        std::string out = "\"";
        for (char c : value) {
            if (c == '"' || c == '\\')
                out.push_back('\\');
            out.push_back(c);
        }
        return out + "\"";
    }

    static std::string Hex(const std::vector<uint8_t>& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (uint8_t b : bytes) {
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        }
        return out;
    }

    static std::vector<uint8_t> FromHex(const std::string& text)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i + 1 < text.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        return out;
    }

    // Ends the simulator now (also done by the destructor).
    void Stop()
    {
        if (m_pid > 0) {
            Control("quit", 2000);
            if (!WaitExit(5000)) {
                ::kill(m_pid, SIGKILL);
                WaitExit(5000);
            }
            m_pid = -1;
        }
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
            m_dir.clear();
        }
    }

private:
    // The simulator's own reading of a line, so both sides agree on quoting.
    static std::vector<std::string> Tokenise(const std::string& text)
    {
        std::vector<std::string> tokens;
        std::string error;
        devsim::CControlLine::Tokenise(text, tokens, error);
        return tokens;
    }

    static std::string Executable()
    {
        if (const char* env = std::getenv("VX_DEVSIM"))
            return env;
#ifdef VX_DEVSIM_PATH
        return VX_DEVSIM_PATH;
#else
        return "vx417-devsim";
#endif
    }

    int ConnectControl() const
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (m_control.size() >= sizeof address.sun_path)
            return -1;
        std::strcpy(address.sun_path, m_control.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    bool WaitExit(int limitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid || (r < 0 && errno == ECHILD))
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void Launch(const Options& o)
    {
        std::vector<std::string> args;
        if (o.lan > 0) {
            const char* lanNs = std::getenv("VX_NETNS_LAN");
            const char* addresses = std::getenv("VX_LAN_ADDRESSES");
            if (!lanNs || !addresses) {
                m_startError = "LAN interfaces need scripts/netns (VX_NETNS_LAN, VX_LAN_ADDRESSES)";
                return;
            }
            std::istringstream list(addresses);
            std::string a;
            while (static_cast<int>(m_lan.size()) < o.lan && list >> a)
                m_lan.push_back(a);
            if (static_cast<int>(m_lan.size()) < o.lan) {
                m_startError = "not enough LAN addresses in VX_LAN_ADDRESSES";
                return;
            }
            args = {"ip", "netns", "exec", lanNs};
        }
        args.push_back(Executable());
        args.push_back("--control");
        args.push_back(m_control);
        if (o.usb) {
            args.push_back("--usb");
            args.push_back(m_usb);
        } else {
            args.push_back("--no-usb");
        }
        std::string lan;
        for (const std::string& a : m_lan)
            lan += (lan.empty() ? "" : ",") + a;
        if (!lan.empty()) {
            args.push_back("--lan");
            args.push_back(lan);
        }
        auto number = [&args](const char* name, int value) {
            if (value >= 0) {
                args.push_back(name);
                args.push_back(std::to_string(value));
            }
        };
        number("--interfaces", o.interfaces > 0 ? o.interfaces : -1);
        number("--link-us", o.linkUs);
        number("--restart-ms", o.restartMs);
        number("--join-ms", o.joinMs);
        number("--scan-ms", o.scanMs);
        if (!o.cardDir.empty()) {
            args.push_back("--card-dir");
            args.push_back(o.cardDir);
        }
        if (o.verbose)
            args.push_back("--verbose");
        args.insert(args.end(), o.extraArgs.begin(), o.extraArgs.end());

        const std::string logPath = m_dir + "/devsim.log";
        m_pid = SpawnSimulator(args, logPath, m_startError);
        if (m_pid < 0)
            return;

        const bool ready = WaitFor(
            [this]() {
                int status = 0;
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    return true;
                }
                return Control("interfaces", 1000).ok;
            },
            std::chrono::milliseconds(30000));
        if (m_pid < 0)
            m_startError = "vx417-devsim ended during start-up:\n" + Log();
        else if (!ready)
            m_startError = "vx417-devsim did not become ready:\n" + Log();
    }

    pid_t m_pid;
    std::string m_dir;
    std::string m_control;
    std::string m_usb;
    std::vector<std::string> m_lan;
    std::string m_startError;
};

} // namespace vxtest
