// One FTDI USB-serial adapter, driven through libftdi1 loaded at run time.
#pragma once

struct ftdi_context;

namespace plkutil {

// The library is looked up on the first OpenL() and kept loaded for the rest
// of the run; the program does not need it unless a serial port on "USB0" is
// opened. Every failure is thrown as IOException with a text that says
// whether the library or the adapter is missing.
class CSerialFtdi {
public:
    // The FT232's factory ids: the adapter that is opened.
    static constexpr int ms_vendor = 0x0403;
    static constexpr int ms_product = 0x6001;

    CSerialFtdi() : m_context(nullptr) {}
    ~CSerialFtdi() { Close(); }

    // Opens the first adapter with the ids above and sets 115200 baud, 8N1,
    // no flow control and a 16 ms latency timer.
    void OpenL(int readTimeoutMs, int writeTimeoutMs);
    void Close();
    bool IsOpen() const { return m_context != nullptr; }

    // The library's own USB time-outs, for its bulk transfers.
    void SetTimeouts(int readTimeoutMs, int writeTimeoutMs);
    // What has arrived, up to `size` bytes; 0 when nothing came.
    int ReadL(char* destination, int size);
    int WriteL(const char* data, int size) const;
    // These two report failure instead of throwing: the port operations
    // they serve never throw.
    bool Flush() const;
    bool SetBreak(bool on) const;
    // The library's text for the last failure.
    const char* LastError() const;

private:
    CSerialFtdi(const CSerialFtdi&) = delete;
    CSerialFtdi& operator=(const CSerialFtdi&) = delete;

    ftdi_context* m_context;
};

} // namespace plkutil
