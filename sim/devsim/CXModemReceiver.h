// The bootloader's XModem receiver: CRC-16 mode, 128-byte blocks. While armed
// and idle it asks for a transfer with 'C' at intervals; the first SOH starts
// one. Faults make it refuse, garble or cancel blocks, or cut the transfer.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/devsim/ByteUtil.h"
#include "sim/devsim/CEventLoop.h"

namespace devsim {

class CXModemReceiver {
public:
    enum class EEnd {
        EComplete,         // EOT acknowledged
        ECancelledBySender,// CAN CAN
        ECancelledByUs,    // CAN sent: a fault, a block out of sequence, or too many errors
        ETimeout,          // the sender went quiet mid-transfer
        ECut,              // the cut-off fault: the device leaves the link now
    };

    struct TFaults {
        unsigned naks = 0;          // answer the next N good blocks with NAK
        unsigned garbage = 0;       // ... or with garbageByte
        uint8_t garbageByte = 0x55;
        unsigned cancelAtBlock = 0; // CAN CAN CAN instead of the ACK of this block (1 = first)
        uint64_t cutAtBytes = 0;    // leave once this many data bytes arrived
        bool cutAfterAck = true;    // ... acknowledging that last block first
    };

    struct TStats {
        unsigned blocks = 0;     // blocks stored
        unsigned duplicates = 0;
        unsigned naksSent = 0;
        unsigned badBlocks = 0;  // CRC, complement or length errors
        unsigned startRequests = 0;
    };

    static constexpr uint8_t ms_SOH = 0x01;
    static constexpr uint8_t ms_EOT = 0x04;
    static constexpr uint8_t ms_ACK = 0x06;
    static constexpr uint8_t ms_NAK = 0x15;
    static constexpr uint8_t ms_CAN = 0x18;
    static constexpr uint8_t ms_CRC = 'C';

    using Sender = std::function<void(const Bytes&)>;
    using Finished = std::function<void(EEnd end, const Bytes& data)>;

    CXModemReceiver(CEventLoop& loop, Sender sender, Finished finished);
    ~CXModemReceiver();
    CXModemReceiver(const CXModemReceiver&) = delete;
    CXModemReceiver& operator=(const CXModemReceiver&) = delete;

    // Starts (or keeps) asking for a transfer every `intervalMs`.
    void Arm(unsigned intervalMs);
    // Stops asking and forgets a transfer in progress, silently.
    void Disarm();
    bool Armed() const { return m_state != EState::EOff; }
    // A transfer has started: every byte of the link is the receiver's.
    bool Active() const { return m_state != EState::EOff && m_state != EState::EWaitStart; }

    // One byte of the link. Call only when Active(), or with the SOH that
    // starts a transfer while Armed().
    void Feed(uint8_t byte);

    // How long a started transfer may stay silent before it is given up.
    void SetIdleTimeoutMs(unsigned ms) { m_idleTimeoutMs = ms ? ms : 1; }
    unsigned IdleTimeoutMs() const { return m_idleTimeoutMs; }

    TFaults m_faults;
    const TStats& Stats() const { return m_stats; }

private:
    enum class EState { EOff, EWaitStart, EHeader, EBlock, ECanSeen, EPurge };

    void SendByte(uint8_t b);
    void Finish(EEnd end);
    void OnBlock();
    void Refuse();
    void CancelTimers();
    void RestartIdleTimer();
    void AskForStart();

    CEventLoop& m_loop;
    Sender m_sender;
    Finished m_finished;
    EState m_state;
    unsigned m_interval;
    unsigned m_idleTimeoutMs;
    Bytes m_block;
    Bytes m_data;
    uint8_t m_expected;
    unsigned m_goodBlocks; // blocks accepted so far, for cancelAtBlock
    unsigned m_errorsInRow;
    CEventLoop::TimerId m_askTimer;
    CEventLoop::TimerId m_byteTimer;
    CEventLoop::TimerId m_idleTimer;
    TStats m_stats;
};

} // namespace devsim
