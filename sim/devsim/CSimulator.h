// The simulator process: its interfaces, their USB and LAN links, the control
// channel and the event loop that runs them all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/devsim/CControlServer.h"
#include "sim/devsim/CEventLoop.h"
#include "sim/devsim/CLanTransport.h"
#include "sim/devsim/CSimInterface.h"

namespace devsim {

struct TSimulatorOptions {
    std::string control;
    std::string usb;
    std::vector<uint32_t> lan;
    int interfaces = 0; // 0: one per LAN address, at least one
    std::string cardDir;
    unsigned linkUs = 1000;
    unsigned restartMs = 2000;
    unsigned joinMs = 2000;
    unsigned scanMs = 1500;
    std::string serial;
    bool unplugged = false;
    bool damaged = false;
    bool verbose = false;
};

class CSimulator {
public:
    explicit CSimulator(const TSimulatorOptions& options);
    ~CSimulator();
    CSimulator(const CSimulator&) = delete;
    CSimulator& operator=(const CSimulator&) = delete;

    bool Start(std::string& error);
    // Until "quit" or SIGINT/SIGTERM.
    void Run();

private:
    std::string Handle(const std::string& line);

    // Declared first: the interfaces' timers die with the loop, after them.
    CEventLoop m_loop;
    TSimulatorOptions m_options;
    std::vector<std::unique_ptr<CSimInterface>> m_interfaces;
    std::unique_ptr<CLanTransport> m_lan;
    std::unique_ptr<CControlServer> m_control;
    int m_signals;
};

} // namespace devsim
