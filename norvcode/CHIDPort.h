// The interface on USB: a HID device turned into a byte-stream port.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <wx/string.h>

#include "plkutil/MPort.h"

struct hid_device_;

namespace norv {

// Every write is cut into numbered reports of m_outReportSize bytes
// ("chunked" framing: report id 0x01, payload length, piece number, piece
// count, payload); the payload of incoming reports is queued and reads are
// served from the queue, all or nothing. Devices with vendor id 0x03EB use
// raw framing instead (report id 0x00 then payload out; lines in).
//
// Close() shuts the HID library down, so only one port may be open per
// process at a time.
class CHIDPort : public plkutil::MPort {
public:
    static constexpr int ms_vid = 0x0483;
    static constexpr int ms_pid = 0xA00F;
    // The vendor id whose devices speak raw framing.
    static constexpr int ms_rawVid = 0x03EB;
    // Piece number and count are one byte each.
    static constexpr int ms_maxPieces = 255;

    CHIDPort();
    ~CHIDPort() override;

    const char* getPortDescription() const override { return "HID Port"; }
    // Sets the time-out of each report read; writes have none of their own.
    void setTimeouts(int readTimeoutMs, int writeTimeoutMs) override;
    void OpenL() override;
    void Close() override;
    int ReadL(char* destination, unsigned length) override;
    using MPort::WriteL;
    int WriteL(const char* data, int length) const override;

    // The text an IOException carries for a failed hid_write or
    // hid_read_timeout, from hid_error() of the device. This is the one place
    // where a device that vanished while open is recognised: Linux hidapi
    // reports it as "No such device" on write and as -1 without text (its
    // "Success" placeholder, or a poll error "(device disconnected)") on
    // read. All of these become "Device not connected", because the callers
    // above this port tell an unplugged device from other failures by
    // "not connected" in the text. Any other library text is kept as it is.
    static wxString describeFailure(const wchar_t* libraryText);

    // One enumerated interface: its device path and serial number (UTF-8).
    struct Candidate {
        std::string path;
        std::string serial;
    };
    // With several interfaces on USB every job must reach the same one,
    // whatever order the enumeration lists them in: the one whose path the
    // last open took, else the one with its serial number (plugged in
    // elsewhere), else the lowest path. The others are logged once per
    // change. Returns the index into `candidates`, which is not empty.
    static size_t chooseDevice(const std::vector<Candidate>& candidates);

    // USB ids to open; m_vid 0 selects ms_vid and ms_pid.
    int m_vid;
    int m_pid;
    // Product string the device must report (UTF-8); empty accepts any.
    std::string m_product;

protected:
    bool isRawFraming() const { return m_vid == ms_rawVid; }
    [[noreturn]] void throwFailure() const;
    static std::string describe(const Candidate& candidate);

    hid_device_* m_handle;
    int m_outReportSize;
    int m_inReportSize;
    int m_timeout;
    std::deque<uint8_t> m_rxQueue;
};

} // namespace norv
