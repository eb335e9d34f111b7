/*
 * Receives one XModem transfer byte by byte as a state machine and hands the collected data to a
 * callback. Arm() repeats 'C' until Feed() sees SOH; after that Feed() gathers the blocks,
 * OnBlock() checks and answers each full one, and Refuse() answers damage with NAK. Loop timers
 * repeat the 'C', bound a stalled block or wait out noise, and give up on a silent sender. A
 * transfer ends through Finish(), which stops the timers and disarms before it calls back, or
 * through Disarm(), which does not call back.
 */
#include "sim/devsim/CXModemReceiver.h"

#include "norvcode/crc16.h"

namespace devsim {

namespace {

constexpr unsigned ms_blockSize = 133; // SOH, number, complement, 128 data, CRC
// Covers the whole block: the timer starts at the SOH and later bytes do not restart it.
constexpr auto ms_byteTimeout = std::chrono::milliseconds(1000);
constexpr auto ms_purgeQuiet = std::chrono::milliseconds(100);
constexpr unsigned ms_maxErrorsInRow = 10;

} // namespace

CXModemReceiver::CXModemReceiver(CEventLoop& loop, Sender sender, Finished finished)
    : m_loop(loop), m_sender(std::move(sender)), m_finished(std::move(finished)), m_state(EState::EOff),
      m_interval(1000), m_idleTimeoutMs(10000), m_expected(1), m_goodBlocks(0), m_errorsInRow(0), m_askTimer(0),
      m_byteTimer(0), m_idleTimer(0)
{
}

CXModemReceiver::~CXModemReceiver()
{
    CancelTimers();
}

void CXModemReceiver::CancelTimers()
{
    m_loop.Cancel(m_askTimer);
    m_loop.Cancel(m_byteTimer);
    m_loop.Cancel(m_idleTimer);
    m_askTimer = m_byteTimer = m_idleTimer = 0;
}

void CXModemReceiver::SendByte(uint8_t b)
{
    m_sender(Bytes{b});
}

void CXModemReceiver::AskForStart()
{
    ++m_stats.startRequests;
    SendByte(ms_CRC);
    // Each request schedules the next with the interval of that moment, so a value changed by
    // Arm() counts from the next request on.
    m_askTimer = m_loop.After(std::chrono::milliseconds(m_interval), [this]() { AskForStart(); });
}

void CXModemReceiver::Arm(unsigned intervalMs)
{
    // At least 1 ms, so the requests cannot follow each other without a pause. If already armed,
    // only the interval changes and a running transfer keeps its data.
    m_interval = intervalMs ? intervalMs : 1;
    if (Armed())
        return;
    m_state = EState::EWaitStart;
    m_data.clear();
    m_block.clear();
    m_expected = 1;
    m_goodBlocks = 0;
    m_errorsInRow = 0;
    // m_faults is left alone, so faults set before arming apply to this transfer.
    m_stats = TStats();
    AskForStart();
}

void CXModemReceiver::Disarm()
{
    CancelTimers();
    m_state = EState::EOff;
}

void CXModemReceiver::RestartIdleTimer()
{
    m_loop.Cancel(m_idleTimer);
    m_idleTimer = m_loop.After(std::chrono::milliseconds(m_idleTimeoutMs), [this]() {
        m_idleTimer = 0;
        SendByte(ms_CAN);
        SendByte(ms_CAN);
        Finish(EEnd::ETimeout);
    });
}

void CXModemReceiver::Finish(EEnd end)
{
    CancelTimers();
    m_state = EState::EOff;
    // A copy, because the callback may arm the receiver again, which clears m_data while the
    // callback still reads its argument.
    const Bytes data = m_data;
    m_finished(end, data);
}

void CXModemReceiver::Refuse()
{
    ++m_stats.naksSent;
    SendByte(ms_NAK);
    m_state = EState::EHeader;
    m_block.clear();
    // The tenth error in a row still gets its NAK and then cancels. A sound block in sequence, or
    // a repeated one, sets the count back to 0.
    if (++m_errorsInRow >= ms_maxErrorsInRow) {
        SendByte(ms_CAN);
        SendByte(ms_CAN);
        SendByte(ms_CAN);
        Finish(EEnd::ECancelledByUs);
    }
}

void CXModemReceiver::Feed(uint8_t byte)
{
    if (m_state == EState::EOff)
        return;
    if (m_state == EState::EWaitStart) {
        // Anything before the first SOH is ignored. The SOH itself goes on to the EHeader case
        // below, which stores it as the block's first byte.
        if (byte != ms_SOH)
            return;
        m_loop.Cancel(m_askTimer);
        m_askTimer = 0;
        m_state = EState::EHeader;
    }
    RestartIdleTimer();

    switch (m_state) {
    case EState::EHeader:
        if (byte == ms_SOH) {
            m_block.assign(1, byte);
            m_state = EState::EBlock;
            m_byteTimer = m_loop.After(ms_byteTimeout, [this]() {
                m_byteTimer = 0;
                ++m_stats.badBlocks;
                Refuse();
            });
        } else if (byte == ms_EOT) {
            SendByte(ms_ACK);
            Finish(EEnd::EComplete);
        } else if (byte == ms_CAN) {
            m_state = EState::ECanSeen;
        } else {
            // Line noise: wait for quiet, then ask for the block again.
            m_state = EState::EPurge;
            m_byteTimer = m_loop.After(ms_purgeQuiet, [this]() {
                m_byteTimer = 0;
                Refuse();
            });
        }
        break;
    case EState::ECanSeen:
        if (byte == ms_CAN) {
            Finish(EEnd::ECancelledBySender);
        } else {
            // After a lone CAN the byte is judged as a header, so CAN SOH still starts a block.
            // The call nests once only, as the state is now EHeader.
            m_state = EState::EHeader;
            Feed(byte);
        }
        break;
    case EState::EPurge:
        // Each further byte restarts the wait, so the NAK leaves only after 100 ms without a byte.
        m_loop.Cancel(m_byteTimer);
        m_byteTimer = m_loop.After(ms_purgeQuiet, [this]() {
            m_byteTimer = 0;
            Refuse();
        });
        break;
    case EState::EBlock:
        m_block.push_back(byte);
        if (m_block.size() == ms_blockSize) {
            m_loop.Cancel(m_byteTimer);
            m_byteTimer = 0;
            OnBlock();
        }
        break;
    default:
        break;
    }
}

void CXModemReceiver::OnBlock()
{
    const uint8_t number = m_block[1];
    const uint8_t complement = m_block[2];
    const uint8_t* payload = &m_block[3];
    // Bytes 3 to 130 are the data; the CRC follows with its high byte first.
    const unsigned crc = (static_cast<unsigned>(m_block[131]) << 8) | m_block[132];
    m_state = EState::EHeader;
    if (static_cast<uint8_t>(number + complement) != 0xFF || crc16_ccitt(payload, 128) != crc) {
        ++m_stats.badBlocks;
        Refuse();
        return;
    }
    // Numbers wrap from 255 to 0, so the cast makes 255 the predecessor of 0. Before the first
    // good block nothing can be repeated, and number 0 then counts as out of sequence.
    if (number == static_cast<uint8_t>(m_expected - 1) && m_goodBlocks > 0) {
        // Our ACK was lost: the sender repeats the block it already gave.
        ++m_stats.duplicates;
        m_errorsInRow = 0;
        SendByte(ms_ACK);
        return;
    }
    if (number != m_expected) {
        SendByte(ms_CAN);
        SendByte(ms_CAN);
        SendByte(ms_CAN);
        Finish(EEnd::ECancelledByUs);
        return;
    }
    m_errorsInRow = 0;

    // m_goodBlocks does not wrap with the block number: cancelAtBlock 300 means the 300th block,
    // which carries number 44.
    if (m_faults.cancelAtBlock != 0 && m_goodBlocks + 1 == m_faults.cancelAtBlock) {
        m_faults.cancelAtBlock = 0;
        SendByte(ms_CAN);
        SendByte(ms_CAN);
        SendByte(ms_CAN);
        Finish(EEnd::ECancelledByUs);
        return;
    }
    // Both faults return before the block is stored and m_expected moves, so the sender's repeat
    // is taken as new, not as a duplicate.
    if (m_faults.naks > 0) {
        --m_faults.naks;
        ++m_stats.naksSent;
        SendByte(ms_NAK);
        return;
    }
    if (m_faults.garbage > 0) {
        --m_faults.garbage;
        SendByte(m_faults.garbageByte);
        return;
    }

    m_data.insert(m_data.end(), payload, payload + 128);
    ++m_goodBlocks;
    ++m_stats.blocks;
    ++m_expected;
    // Checked after whole blocks: a value of 200 cuts at the second block, with 256 bytes stored.
    if (m_faults.cutAtBytes != 0 && m_data.size() >= m_faults.cutAtBytes) {
        m_faults.cutAtBytes = 0;
        if (m_faults.cutAfterAck)
            SendByte(ms_ACK);
        Finish(EEnd::ECut);
        return;
    }
    SendByte(ms_ACK);
}

} // namespace devsim
