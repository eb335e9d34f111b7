// Runs the service simulator (vx417-servicesim) for one test.
//
//   vxtest::ServiceSim sim({"--script", "check"});
//   ASSERT_TRUE(sim.Started()) << sim.StartError();
//   sim.Url();            // https://localhost:PORT/upgrades/rpwifi
//   sim.CertFile();       // the PEM file to trust (ServiceCertificate)
//   EXPECT_EQ(1, sim.Counter("handshakes"));
//
// The simulator listens on 127.0.0.1 on a port of its choosing, in a
// temporary directory of its own (control socket, certificate, port file,
// log) that the destructor removes after stopping it, also when the test
// failed; should the test process die, the simulator gets SIGTERM.
// CMake: vx_use_servicesim(target) (sim/servicesim/CMakeLists.txt) builds it
// first and tells this header where it is; $VX_SERVICESIM overrides.
#pragma once

#include "tests/support/DevSim.h"

namespace vxtest {

class ServiceSim {
public:
    explicit ServiceSim(std::vector<std::string> extraArgs = {}) : m_pid(-1), m_port(0)
    {
        char dir[] = "/tmp/vxsvcsim-XXXXXX";
        if (!mkdtemp(dir)) {
            m_startError = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        m_dir = dir;
        m_control = m_dir + "/control.sock";
        m_cert = m_dir + "/service.pem";
        std::vector<std::string> args = {Executable(), "--control", m_control, "--cert", m_cert,
                                         "--port-file", m_dir + "/port"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        Launch(args);
    }

    ~ServiceSim() { Stop(); }
    ServiceSim(const ServiceSim&) = delete;
    ServiceSim& operator=(const ServiceSim&) = delete;

    bool Started() const { return m_startError.empty(); }
    const std::string& StartError() const { return m_startError; }
    const std::string& Dir() const { return m_dir; }
    const std::string& CertFile() const { return m_cert; }
    int Port() const { return m_port; }
    std::string Url(const std::string& host = "localhost") const
    {
        return "https://" + host + ":" + std::to_string(m_port) + "/upgrades/rpwifi";
    }

    std::string Log() const
    {
        std::ifstream in(m_dir + "/servicesim.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    DevSimAnswer Control(const std::string& line, int timeoutMs = 30000) const
    {
        return ControlAt(m_control, line, timeoutMs);
    }

    long long Counter(const std::string& name) const
    {
        const long long n = Control("counters").Int(name);
        return n < 0 ? 0 : n;
    }

    // Ends the simulator (also done by the destructor); false when it had
    // to be killed. `limitMs` is how long it may take to end by itself.
    bool Stop(int limitMs = 5000)
    {
        bool clean = true;
        if (m_pid > 0) {
            Control("quit", 2000);
            if (!WaitExit(limitMs)) {
                clean = false;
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
        return clean;
    }

    // Exit status once the simulator ended (-1 while it runs); 128 + the
    // signal when one ended it.
    int ExitStatus()
    {
        if (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return m_exit;
    }

private:
    static std::string Executable()
    {
        if (const char* env = std::getenv("VX_SERVICESIM"))
            return env;
#ifdef VX_SERVICESIM_PATH
        return VX_SERVICESIM_PATH;
#else
        return "vx417-servicesim";
#endif
    }

    // The control protocol of the interface simulator, read with its
    // tokeniser so that both sides agree on quoting.
    static DevSimAnswer ControlAt(const std::string& path, const std::string& line, int timeoutMs)
    {
        DevSimAnswer answer;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            answer.error = "control socket path too long";
            return answer;
        }
        std::strcpy(address.sun_path, path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0)
                ::close(fd);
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
        std::vector<std::string> tokens;
        std::string error;
        devsim::CControlLine::Tokenise(reply, tokens, error);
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

    bool WaitExit(int limitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            if (r < 0 && errno == ECHILD)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void Launch(std::vector<std::string> args)
    {
        const std::string logPath = m_dir + "/servicesim.log";
        m_pid = SpawnSimulator(args, logPath, m_startError);
        if (m_pid < 0)
            return;
        const bool ready = DevSim::WaitFor([this]() {
            if (ExitStatus() >= 0)
                return true;
            return Control("status", 1000).ok;
        });
        if (m_pid < 0 || !ready) {
            m_startError = "vx417-servicesim did not start (exit " + std::to_string(m_exit) + "):\n" + Log();
            return;
        }
        m_port = static_cast<int>(Control("status").Int("port"));
        std::ifstream portFile(m_dir + "/port");
        int written = -1;
        portFile >> written;
        if (m_port <= 0 || written != m_port)
            m_startError = "port file " + std::to_string(written) + " and status " + std::to_string(m_port)
                           + " disagree";
    }

    pid_t m_pid;
    int m_port;
    int m_exit = -1;
    std::string m_dir, m_control, m_cert, m_startError;
};

} // namespace vxtest
