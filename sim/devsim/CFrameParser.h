// The interface's receiver: cuts the host's byte stream into channel frames.
//
// A frame starts with a channel byte the interface listens on (0x53, 0x54, 4
// or 10), then its length (16 bits, low byte first, on channel 10; 8 bits
// otherwise) counting the whole frame, the payload and an XOR checksum that
// makes the XOR of the whole frame 0. Anything that cannot start a frame is a
// stray byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/devsim/ByteUtil.h"

namespace devsim {

struct TFrame {
    uint8_t channel = 0;
    Bytes payload;
    bool checksumOk = false;
};

class CFrameParser {
public:
    enum class EKind { EFrame, EStray };
    struct TEvent {
        EKind kind;
        TFrame frame;      // EFrame
        uint8_t stray = 0; // EStray: the byte dropped
    };

    // Channels the host writes to.
    static constexpr uint8_t ms_channelMain = 0x53;
    static constexpr uint8_t ms_channelAnswer = 0x4D;
    static constexpr uint8_t ms_channelBoot = 0x54;
    static constexpr uint8_t ms_channelData = 4;
    static constexpr uint8_t ms_channelRelay = 10;

    static bool IsInputChannel(uint8_t b);
    // A frame as the interface sends it: channel, length, payload, checksum.
    static Bytes Frame(uint8_t channel, const uint8_t* payload, size_t length);
    static Bytes Frame(uint8_t channel, const Bytes& payload) { return Frame(channel, payload.data(), payload.size()); }

    // Appends what these bytes complete to `events`, in stream order.
    void Feed(const uint8_t* data, size_t length, std::vector<TEvent>& events);
    bool AtBoundary() const { return m_buffer.empty(); }
    size_t Pending() const { return m_buffer.size(); }
    // Gives up on a frame that stopped arriving; returns the bytes dropped.
    size_t DropPartial();

private:
    Bytes m_buffer; // the frame being collected, from its channel byte on
};

} // namespace devsim
