// A serial line: an operating-system serial device, or an FTDI USB-serial
// adapter when the path is "USB0".
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "plkutil/MPort.h"

namespace plkutil {

class CSerialFtdi;

// Line settings: raw bytes, 8 data bits, no parity, one stop bit, no flow
// control. A device path runs at the baud rate set with setBaudRate()
// (115200 unless changed); the adapter always runs at 115200 with a 16 ms
// latency timer. ReadL() has the all-or-nothing contract of the other ports:
// the full count, or 0 once the read time-out has passed with the bytes that
// did arrive left queued.
class CSerialPort : public MPort {
public:
    static constexpr unsigned ms_defaultBaudRate = 115200;
    // setTimeouts() never sets a shorter read time-out than this.
    static constexpr int ms_minReadTimeoutMs = 1000;

    // `portPath` is "USB0" or the path of a serial device (e.g. /dev/ttyS0).
    explicit CSerialPort(const char* portPath);
    ~CSerialPort() override;

    // "USB" for the adapter, "serial port" otherwise.
    const char* getPortDescription() const override;
    // Takes effect on the next OpenL(), or at once on an open device; the
    // adapter ignores it.
    void setBaudRate(unsigned baudRate) override;
    // Read time-out raised to at least 1000 ms; a write time-out of 0 or less
    // means a write waits as long as it takes. Both 4000 ms at construction.
    void setTimeouts(int readTimeoutMs, int writeTimeoutMs) override;
    // Discards what is buffered either way, including bytes queued for ReadL.
    void Flush() const override;
    // Waits until everything written has left the device.
    void Drain() const override;
    void setBreak(bool on) const override;

    // Throws "Port already open" when open.
    void OpenL() override;
    void Close() override;
    // Throw "Port closed" when closed.
    int ReadL(char* destination, unsigned length) override;
    // Returns fewer than `length` only when the write time-out passed.
    int WriteL(const char* data, int length) const override;
    using MPort::WriteL;

    bool IsOpen() const;

private:
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    bool IsUSB() const { return m_path == "USB0"; }
    void OpenDeviceL();
    // Applies the line settings to the open device; false with errno set
    // when the rate is not supported or the device refuses.
    bool ConfigureDevice() const;
    // Appends what arrives within `waitMs` to the queue; false on time-out.
    bool ReceiveL(int waitMs);

    std::string m_path;
    int m_fd;
    std::unique_ptr<CSerialFtdi> m_usb;
    int m_readTimeout;
    int m_writeTimeout;
    // Mutable so that Flush() can drop it along with the device's buffers.
    mutable std::deque<char> m_rxQueue;
};

} // namespace plkutil
