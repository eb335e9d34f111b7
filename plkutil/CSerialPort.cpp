/*
 * Moves bytes over either a termios device held in m_fd or an FTDI adapter held in m_usb. IsUSB()
 * picks which one OpenL() opens; afterwards, m_fd < 0 on an open port means the adapter. Received
 * bytes pass through m_rxQueue: ReadL() calls ReceiveL() until the queue holds the requested
 * length or the deadline passes. Writes go straight to the device or adapter. Opening, reading and
 * writing report failure as IOException, while Flush(), Drain(), setBreak() and setBaudRate() log
 * it and return.
 */
#include "plkutil/CSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <wx/log.h>
#include <wx/string.h>

#include "plkutil/CSerialFtdi.h"
#include "plkutil/Exception.h"

namespace plkutil {

namespace {

using Clock = std::chrono::steady_clock;

// What one read takes off the line at most; the rest waits in the driver.
const size_t kChunk = 512;

struct SpeedEntry {
    unsigned baud;
    speed_t speed;
};

const SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// B0 (hang up) for a rate the driver interface has no constant for.
speed_t SpeedFor(unsigned baud)
{
    for (const SpeedEntry& entry : kSpeeds)
        if (entry.baud == baud)
            return entry.speed;
    return B0;
}

int MillisecondsLeft(Clock::time_point deadline)
{
    // Rounded up, so that 0.3 ms left gives 1 and not 0, which would make poll() return at once
    // and end the wait early. Past the deadline the result is 0 and not negative, which poll()
    // would take as waiting without limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

wxString ErrnoText(int error)
{
    return wxString(std::strerror(error));
}

} // namespace

CSerialPort::CSerialPort(const char* portPath)
    : m_path(portPath ? portPath : ""), m_fd(-1), m_readTimeout(4000), m_writeTimeout(4000)
{
    m_baudRate = ms_defaultBaudRate;
}

CSerialPort::~CSerialPort()
{
    Close();
}

const char* CSerialPort::getPortDescription() const
{
    return IsUSB() ? "USB" : "serial port";
}

bool CSerialPort::IsOpen() const
{
    return m_fd >= 0 || (m_usb && m_usb->IsOpen());
}

void CSerialPort::setBaudRate(unsigned baudRate)
{
    // Takes effect at once on an open device, otherwise at the next OpenL(). The adapter is not
    // told: CSerialFtdi sets its own fixed rate.
    m_baudRate = baudRate;
    if (m_fd >= 0 && !ConfigureDevice())
        wxLogError("Cannot set %u baud on %s: %s", baudRate, m_path, ErrnoText(errno));
}

void CSerialPort::setTimeouts(int readTimeoutMs, int writeTimeoutMs)
{
    // Only the read time-out has a floor. A write time-out of zero or less is kept, since WriteL()
    // takes it as no limit on a device.
    m_readTimeout = std::max(readTimeoutMs, ms_minReadTimeoutMs);
    m_writeTimeout = writeTimeoutMs;
    if (m_usb)
        m_usb->SetTimeouts(m_readTimeout, m_writeTimeout);
}

void CSerialPort::OpenL()
{
    if (IsOpen())
        throw IOException(wxString("Port already open"), -1);
    if (IsUSB()) {
        if (!m_usb)
            m_usb.reset(new CSerialFtdi);
        m_usb->OpenL(m_readTimeout, m_writeTimeout);
        return;
    }
    OpenDeviceL();
}

void CSerialPort::OpenDeviceL()
{
    if (SpeedFor(m_baudRate) == B0)
        throw IOException(wxString::Format("Cannot open %s: %u baud is not supported", m_path, m_baudRate), -1);

    // Non-blocking: every wait goes through poll() with the port's time-outs,
    // and opening must not hang on a modem line without carrier.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw IOException(wxString::Format("Cannot open %s: %s", m_path, ErrnoText(errno)), -1);
    m_fd = fd;
    if (!ConfigureDevice()) {
        // Saved first, since the close() inside Close() may change errno.
        const int error = errno;
        Close();
        throw IOException(wxString::Format("Cannot set up %s: %s", m_path,
                                           error == ENOTTY ? wxString("not a serial device") : ErrnoText(error)),
                          -1);
    }
}

bool CSerialPort::ConfigureDevice() const
{
    const speed_t speed = SpeedFor(m_baudRate);
    if (speed == B0) {
        // Callers build their message from errno, so this failure has to set it, as the system
        // calls below do.
        errno = EINVAL;
        return false;
    }
    termios tio;
    if (::tcgetattr(m_fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // cfmakeraw() does not touch the stop bits or hardware flow control, which may be left over
    // from an earlier user of the device. Clearing them here gives 8N1 without flow control.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once with whatever is there; the waiting is left to poll().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        return false;
    return ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
}

void CSerialPort::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_usb)
        m_usb->Close();
}

// All or nothing: returns `length`, or 0 on a time-out. If 10 bytes are wanted and 6 arrive in
// time, the result is 0 but the 6 stay queued, and the next call for 10 needs only 4 more. One
// deadline covers the whole call, however many chunks it takes.
int CSerialPort::ReadL(char* destination, unsigned length)
{
    if (m_notifier)
        m_notifier->onRead(destination, length);
    if (!IsOpen())
        throw IOException(wxString("Port closed"), -1);

    if (m_rxQueue.size() < length) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_readTimeout);
        while (m_rxQueue.size() < length)
            if (!ReceiveL(MillisecondsLeft(deadline)))
                return 0;
    }
    std::copy_n(m_rxQueue.begin(), length, destination);
    m_rxQueue.erase(m_rxQueue.begin(), m_rxQueue.begin() + length);
    return static_cast<int>(length);
}

// True means try again, not that bytes arrived; false means the wait ran out. The port must be
// open, as ReadL() has checked, because m_fd < 0 is taken to mean that m_usb is usable.
bool CSerialPort::ReceiveL(int waitMs)
{
    char chunk[kChunk];
    if (m_fd < 0) {
        const int got = m_usb->ReadL(chunk, sizeof chunk);
        if (got > 0) {
            m_rxQueue.insert(m_rxQueue.end(), chunk, chunk + got);
            return true;
        }
        if (waitMs <= 0)
            return false;
        // Each library read already waits for the adapter's next packet;
        // this only keeps a misbehaving one from spinning the thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    pollfd ready = {m_fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, waitMs);
    if (polled < 0) {
        if (errno == EINTR)
            return true;
        throw IOException(wxString::Format("Read from %s failed: %s", m_path, ErrnoText(errno)), -1);
    }
    if (polled == 0)
        return false;
    const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
    if (got > 0) {
        m_rxQueue.insert(m_rxQueue.end(), chunk, chunk + got);
        return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    if (got < 0)
        throw IOException(wxString::Format("Read from %s failed: %s", m_path, ErrnoText(errno)), -1);
    // Nothing to read although poll() said so: the line is gone, and
    // waiting again would only spin until the time-out.
    if (ready.revents & (POLLHUP | POLLERR))
        throw IOException(wxString::Format("Read from %s failed: the line was hung up", m_path), -1);
    return true;
}

// On a device the result is less than `length` after a time-out: if the driver takes 600 of 1000
// bytes, 600 is returned and nothing is thrown, so callers must compare the count.
int CSerialPort::WriteL(const char* data, int length) const
{
    if (m_notifier)
        m_notifier->onWrite(data, length);
    if (!IsOpen())
        throw IOException(wxString("Port closed"), -1);
    if (length <= 0)
        return 0;
    if (m_fd < 0)
        return m_usb->WriteL(data, length);

    const bool limited = m_writeTimeout > 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? m_writeTimeout : 0);
    int written = 0;
    while (written < length) {
        const ssize_t sent = ::write(m_fd, data + written, static_cast<size_t>(length - written));
        if (sent > 0) {
            written += static_cast<int>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw IOException(wxString::Format("Write to %s failed: %s", m_path, ErrnoText(errno)), -1);
        // The driver's buffer is full: wait for room, as long as allowed.
        if (limited && MillisecondsLeft(deadline) == 0)
            break;
        pollfd room = {m_fd, POLLOUT, 0};
        const int polled = ::poll(&room, 1, limited ? MillisecondsLeft(deadline) : -1);
        if (polled < 0 && errno != EINTR)
            throw IOException(wxString::Format("Write to %s failed: %s", m_path, ErrnoText(errno)), -1);
        if (polled == 0)
            break;
    }
    return written;
}

void CSerialPort::Flush() const
{
    // Bytes already moved to the queue are out of the driver's reach, so both are emptied;
    // otherwise a later ReadL() would return old data. TCIOFLUSH also drops output not yet sent.
    m_rxQueue.clear();
    if (m_fd >= 0 && ::tcflush(m_fd, TCIOFLUSH) != 0)
        wxLogError("Cannot flush %s: %s", m_path, ErrnoText(errno));
    if (m_usb && m_usb->IsOpen() && !m_usb->Flush())
        wxLogError("Cannot flush the USB-serial adapter: %s", m_usb->LastError());
}

// WriteL() returns once the driver has taken the bytes; on a device this blocks, with no time-out
// of its own, until they have been transmitted.
void CSerialPort::Drain() const
{
    if (m_fd >= 0 && ::tcdrain(m_fd) != 0)
        wxLogError("Cannot drain %s: %s", m_path, ErrnoText(errno));
}

// Break stays on until a call with false, so the caller decides how long it lasts.
void CSerialPort::setBreak(bool on) const
{
    if (m_fd >= 0 && ::ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK) != 0)
        wxLogError("Cannot set break on %s: %s", m_path, ErrnoText(errno));
    if (m_usb && m_usb->IsOpen() && !m_usb->SetBreak(on))
        wxLogError("Cannot set break on the USB-serial adapter: %s", m_usb->LastError());
}

} // namespace plkutil
