// The tests' side of the simulators' control channel: one request, one
// answer line, whatever signals the test process gets while it waits (the
// window tests get SIGCHLD each time a browser started by the program ends).
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/support/DevSim.h"

namespace {

std::atomic<int> g_signals{0};

void CountSignal(int)
{
    ++g_signals;
}

// The scheduler state of thread `tid` of this process ('R', 'S', ...).
char ThreadState(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// A signal handled while the answer is awaited, as a child's SIGCHLD is:
// the answer that follows is still read. SA_RESTART makes no difference to
// poll(), which ends early on every signal.
TEST(ControlExchangeTest, AnswerFollowingASignalIsRead)
{
    struct sigaction action = {}, previous = {};
    action.sa_handler = CountSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    const pid_t waiter = static_cast<pid_t>(syscall(SYS_gettid));
    std::string request;
    bool signalled = false;
    std::thread peer([&] {
        char c = 0;
        while (request.empty() || request.back() != '\n') {
            if (::recv(pair[1], &c, 1, 0) != 1)
                return;
            request.push_back(c);
        }
        // Once the waiter sleeps in its wait for the answer.
        const int before = g_signals;
        if (WaitFor([&] { return ThreadState(waiter) == 'S'; })) {
            syscall(SYS_tgkill, getpid(), waiter, SIGUSR1);
            signalled = WaitFor([&] { return g_signals > before; }) &&
                        WaitFor([&] { return ThreadState(waiter) == 'S'; });
        }
        const std::string answer = "OK count=2 type.1=ERegister\n";
        ::send(pair[1], answer.data(), answer.size(), MSG_NOSIGNAL);
    });

    std::string reply, error;
    const bool answered = vxtest::ControlExchange(pair[0], "requests", 30000, reply, error);
    peer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(signalled);
    EXPECT_EQ("requests\n", request);
    EXPECT_TRUE(answered) << error;
    EXPECT_EQ("OK count=2 type.1=ERegister", reply);
}

// The peer closes without a whole line: no answer, said so.
TEST(ControlExchangeTest, ConnectionClosedBeforeTheLineEnds)
{
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    ASSERT_EQ(4, ::send(pair[1], "OK a", 4, MSG_NOSIGNAL));
    ::shutdown(pair[1], SHUT_WR);
    std::string reply, error;
    EXPECT_FALSE(vxtest::ControlExchange(pair[0], "status", 30000, reply, error));
    EXPECT_EQ("no answer to: status", error);
    ::close(pair[0]);
    ::close(pair[1]);
}
