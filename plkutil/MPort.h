// Byte-stream port interface shared by the UDP, serial and USB HID ports.
#pragma once

#include "plkutil/CBuffer.h"
#include "plkutil/CPLKObject.h"

namespace plkutil {

// Observer of port and XModem traffic; every operation defaults to nothing.
class MIONotifier {
public:
    virtual ~MIONotifier() = default;
    virtual void byteTxed() {}
    virtual void byteRxed() {}
    virtual void onWrite(const char* /*data*/, int /*length*/) {}
    virtual void onRead(char* /*destination*/, unsigned /*length*/) {}
};

// A blocking byte-stream port with time-limited reads.
//
// ReadL() returns exactly `length` (the bytes are in `destination`) or 0 when
// nothing complete arrived in time; bytes that did arrive stay queued for the
// next call. WriteL() returns the number of bytes handed to the transport.
// Transport errors are thrown as IOException, never returned.
//
// Derived ports that override WriteL(const char*, int) should add
// `using MPort::WriteL;` to keep the CBuffer overload visible.
class MPort : public CPLKObject {
public:
    MPort() : m_notifier(nullptr), m_baudRate(0) {}
    ~MPort() override = default;

    virtual const char* getPortDescription() const = 0;
    virtual void setBaudRate(unsigned baudRate) { m_baudRate = baudRate; }
    virtual unsigned getBaudRate() { return m_baudRate; }
    virtual void setTimeouts(int readTimeoutMs, int writeTimeoutMs) = 0;
    virtual void Flush() const {}
    virtual void Drain() const {}
    virtual void setBreak(bool) const {}
    virtual void OpenL() = 0;
    virtual void Close() = 0;
    virtual int ReadL(char* destination, unsigned length) = 0;
    virtual int WriteL(const char* data, int length) const = 0;

    int WriteL(const CBuffer& buffer) const;
    // Fills `buffer` (its length is the maximum) one byte at a time; stops
    // after storing the terminator, when full, or when a read returns <= 0.
    unsigned ReadLine(CBuffer& buffer, char terminator);

    void setNotifier(MIONotifier* notifier) { m_notifier = notifier; }
    MIONotifier* getNotifier() const { return m_notifier; }

protected:
    MIONotifier* m_notifier;
    unsigned m_baudRate;
};

} // namespace plkutil
