// The interface on USB, as the hidapi shim sees it: a listening
// SOCK_SEQPACKET socket. While it listens the device is plugged in; every
// connection opens with a hello ("VXH1" and 'E' to enumerate or 'O' to open)
// that is answered with the device's identity, and an open becomes a session
// of HID reports. Closing the session is the device vanishing; closing the
// listener is the device unplugged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/devsim/CEventLoop.h"
#include "sim/devsim/CUsbSession.h"

namespace devsim {

class CUsbTransport {
public:
    struct TIdentity {
        uint16_t vendorId = 0x0483;
        uint16_t productId = 0xA00F;
        uint16_t release = 0x0100;
        std::string manufacturer;
        std::string product;
        std::string serial;
    };
    using IdentityProvider = std::function<TIdentity()>;

    // The shim's side of the hello. Kept here rather than taken from the
    // shim's headers: the simulator stands for the device and follows the
    // documented wire only.
    static constexpr uint8_t ms_magic[4] = {'V', 'X', 'H', '1'};
    static constexpr uint8_t ms_kindEnumerate = 'E';
    static constexpr uint8_t ms_kindOpen = 'O';
    static constexpr int ms_helloTimeoutMs = 5000;

    CUsbTransport(CEventLoop& loop, const std::string& path, IdentityProvider identity,
                  CUsbSession::BytesHandler onBytes);
    ~CUsbTransport();
    CUsbTransport(const CUsbTransport&) = delete;
    CUsbTransport& operator=(const CUsbTransport&) = delete;

    const std::string& Path() const { return m_path; }
    bool Plug(std::string& error);
    // Stops listening; the open session ends at once or, with `drain`, once
    // its pending reports have gone out.
    void Unplug(bool drain);
    bool Plugged() const { return m_listener >= 0; }
    std::shared_ptr<CUsbSession> Session() const;

    void SetLinkUs(unsigned linkUs);
    unsigned LinkUs() const { return m_linkUs; }
    // Fixed report slots (CUsbSession), for this and every later session.
    void SetLinkSlots(bool on);
    bool LinkSlots() const { return m_linkSlots; }
    // A device held by another program: opens are refused, enumeration works.
    void SetRefuseOpens(bool on) { m_refuseOpens = on; }
    bool RefusesOpens() const { return m_refuseOpens; }

    TUsbCounters m_counters;

private:
    void OnAccept();
    void OnHello(int fd);
    void DropPending(int fd);

    CEventLoop& m_loop;
    std::string m_path;
    IdentityProvider m_identity;
    CUsbSession::BytesHandler m_onBytes;
    int m_listener;
    unsigned m_linkUs;
    bool m_linkSlots;
    bool m_refuseOpens;
    std::map<int, CEventLoop::TimerId> m_pending; // connections awaiting their hello
    std::shared_ptr<CUsbSession> m_session;
    // Sessions of a restart, kept until their last reports have gone out.
    std::vector<std::shared_ptr<CUsbSession>> m_vanishing;
};

} // namespace devsim
