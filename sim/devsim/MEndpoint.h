// One link over which a host speaks to an interface: the USB session, or one
// peer's address and port on the LAN. The interface's receiver state lives
// with the link, so that bytes from two hosts never mix.
#pragma once

#include <string>

#include "sim/devsim/ByteUtil.h"
#include "sim/devsim/CEventLoop.h"
#include "sim/devsim/CFrameParser.h"

namespace devsim {

class MEndpoint {
public:
    MEndpoint() : m_inStrayRun(false), m_partialTimer(0) {}
    virtual ~MEndpoint() = default;
    MEndpoint(const MEndpoint&) = delete;
    MEndpoint& operator=(const MEndpoint&) = delete;

    // One write of the interface: a frame, or the bytes of one XModem reply.
    virtual void Send(const Bytes& bytes) = 0;
    virtual bool IsOpen() const = 0;
    virtual bool IsUsb() const = 0;
    virtual std::string Describe() const = 0;

    CFrameParser m_parser;
    bool m_inStrayRun;
    CEventLoop::TimerId m_partialTimer;
    // Answers leave in the order they were made, whatever their delays.
    CEventLoop::Clock::time_point m_nextAnswer;
};

} // namespace devsim
