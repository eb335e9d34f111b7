/*
 * Builds a set of simulated interfaces from the options, brings them up around one event loop and
 * answers text requests about them. The constructor creates the interfaces, Start opens the links
 * and the control channel, and Run then stays in the loop until a signal or a quit request stops
 * it. Control lines come in through the control server's callback to Handle, which answers some
 * itself and passes the rest to one interface.
 */
#include "sim/devsim/CSimulator.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "sim/devsim/CControlAnswer.h"
#include "sim/devsim/CControlLine.h"

namespace devsim {

CSimulator::CSimulator(const TSimulatorOptions& options) : m_options(options), m_signals(-1)
{
    // An explicit count wins. Otherwise three LAN addresses give three interfaces, and an empty
    // list still gives one.
    const int count = options.interfaces > 0 ? options.interfaces
                                             : std::max<int>(1, static_cast<int>(options.lan.size()));
    for (int i = 1; i <= count; ++i) {
        TInterfaceConfig c;
        c.index = i;
        c.usbPath = i == 1 ? options.usb : std::string();
        // Interfaces past the end of the address list get 0, which Start and Handle take as "no
        // LAN address": with three interfaces and one address, 2 and 3 get 0.
        c.lanAddress = static_cast<size_t>(i) <= options.lan.size() ? options.lan[static_cast<size_t>(i) - 1] : 0;
        c.cardDir = options.cardDir.empty() ? std::string() : options.cardDir + "/" + std::to_string(i);
        c.linkUs = options.linkUs;
        c.restartMs = options.restartMs;
        c.joinMs = options.joinMs;
        c.scanMs = options.scanMs;
        c.serial = options.serial;
        c.damaged = options.damaged && i == 1;
        c.unplugged = options.unplugged;
        c.verbose = options.verbose;
        m_interfaces.emplace_back(new CSimInterface(m_loop, c));
    }
}

CSimulator::~CSimulator()
{
    // The control callback and the LAN transport both refer to the interfaces, so they have to go
    // before them.
    m_control.reset();
    m_lan.reset();
    m_interfaces.clear();
    if (m_signals >= 0)
        ::close(m_signals);
}

// The first failure returns at once and leaves what was already started in place; the destructor
// takes it down.
bool CSimulator::Start(std::string& error)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked signals stay pending for the signalfd to report; unblocked, their default action
    // would end the process before the loop saw them.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    m_signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_signals >= 0)
        m_loop.Watch(m_signals, POLLIN, [this](short) { m_loop.Stop(); });

    for (auto& iface : m_interfaces)
        if (!iface->Start(error))
            return false;

    if (!m_options.lan.empty()) {
        m_lan.reset(new CLanTransport(m_loop));
        for (auto& iface : m_interfaces)
            if (iface->LanAddress() != 0 && !m_lan->Add(*iface, iface->LanAddress(), error))
                return false;
        if (!m_lan->Start(error))
            return false;
    }

    // Last: a control channel that answers means everything else is up.
    m_control.reset(new CControlServer(m_loop, m_options.control, [this](const std::string& line) {
        return Handle(line);
    }));
    if (!m_control->Start(error))
        return false;

    for (auto& iface : m_interfaces) {
        std::string where = m_options.usb.empty() || iface->Index() != 1 ? "" : " usb=" + m_options.usb;
        if (iface->LanAddress())
            where += " lan=" + IPv4ToString(iface->LanAddress());
        std::fprintf(stderr, "devsim[%d]: %s%s\n", iface->Index(), iface->SerialText().c_str(), where.c_str());
    }
    std::fprintf(stderr, "devsim: ready, control=%s\n", m_options.control.c_str());
    return true;
}

void CSimulator::Run()
{
    m_loop.Run();
}

std::string CSimulator::Handle(const std::string& line)
{
    CControlLine request;
    CControlAnswer answer;
    std::string error;
    if (!request.Parse(line, error)) {
        answer.Fail(error);
        return answer.Line();
    }
    if (request.Verb() == "quit") {
        m_loop.Stop();
        return answer.Line();
    }
    if (request.Verb() == "interfaces") {
        answer.Add("count", static_cast<unsigned long long>(m_interfaces.size()));
        for (const auto& iface : m_interfaces) {
            const std::string n = std::to_string(iface->Index());
            answer.Add("serial." + n, iface->SerialText());
            answer.Add("lan." + n, iface->LanAddress() ? IPv4ToString(iface->LanAddress()) : std::string());
        }
        return answer.Line();
    }
    unsigned long long index = 1;
    // Without "if" the request goes to interface 1. Numbers start at 1 and the vector at 0, so
    // if=2 picks m_interfaces[1]; 0 is refused because index - 1 would wrap around.
    if (request.Has("if") && (!ParseUnsigned(request.Get("if"), m_interfaces.size(), index) || index == 0)) {
        answer.Fail("no interface " + request.Get("if"));
        return answer.Line();
    }
    if (!m_interfaces[index - 1]->Control(request, answer))
        answer.Fail("unknown request: " + request.Verb());
    return answer.Line();
}

} // namespace devsim
