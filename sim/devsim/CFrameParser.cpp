/*
 * Builds outgoing frames and cuts incoming bytes, in whatever pieces they arrive, into frames and
 * stray bytes. Feed keeps an unfinished frame in m_buffer and goes on with it at the next call.
 * Whenever Feed returns, the buffer is empty or starts with an input channel byte. DropPartial is
 * the way out when the rest of a frame never comes.
 */
#include "sim/devsim/CFrameParser.h"

namespace devsim {

bool CFrameParser::IsInputChannel(uint8_t b)
{
    return b == ms_channelMain || b == ms_channelBoot || b == ms_channelData || b == ms_channelRelay;
}

Bytes CFrameParser::Frame(uint8_t channel, const uint8_t* payload, size_t length)
{
    Bytes frame;
    frame.push_back(channel);
    if (channel == ms_channelRelay) {
        const size_t total = length + 4;
        frame.push_back(static_cast<uint8_t>(total));
        frame.push_back(static_cast<uint8_t>(total >> 8));
    } else {
        // The length byte holds at most 255, so the payload here may be no longer than 252 bytes.
        // Channel 4 with payload 01 becomes 04 04 01 01.
        frame.push_back(static_cast<uint8_t>(length + 3));
    }
    frame.insert(frame.end(), payload, payload + length);
    frame.push_back(XorOf(frame.data(), frame.size()));
    return frame;
}

void CFrameParser::Feed(const uint8_t* data, size_t length, std::vector<TEvent>& events)
{
    m_buffer.insert(m_buffer.end(), data, data + length);
    for (;;) {
        if (m_buffer.empty())
            return;
        const uint8_t channel = m_buffer[0];
        bool stray = !IsInputChannel(channel);
        size_t header = channel == ms_channelRelay ? 3 : 2;
        size_t total = 0;
        if (!stray) {
            if (m_buffer.size() < header)
                return;
            total = channel == ms_channelRelay ? GetLE16(&m_buffer[1]) : m_buffer[1];
            // Shorter than a header, one payload byte and the checksum: not
            // a frame, so the channel byte was noise and the search goes on
            // from the byte after it.
            stray = total < header + 2;
        }
        if (stray) {
            TEvent e{EKind::EStray, {}, channel};
            events.push_back(std::move(e));
            // Only one byte is dropped: 53 02 gives stray 53, and then 02 is tried as a channel
            // byte in its turn.
            m_buffer.erase(m_buffer.begin());
            continue;
        }
        if (m_buffer.size() < total)
            return;
        TEvent e{EKind::EFrame, {}, 0};
        e.frame.channel = channel;
        e.frame.payload.assign(m_buffer.begin() + static_cast<long>(header),
                               m_buffer.begin() + static_cast<long>(total) - 1);
        // A frame with a wrong checksum is still reported and taken out whole, so whoever handles
        // the events has to look at this flag.
        e.frame.checksumOk = XorOf(m_buffer.data(), total) == 0;
        events.push_back(std::move(e));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(total));
    }
}

size_t CFrameParser::DropPartial()
{
    const size_t dropped = m_buffer.size();
    m_buffer.clear();
    return dropped;
}

} // namespace devsim
