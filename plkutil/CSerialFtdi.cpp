/*
 * Drives one FTDI adapter through functions looked up in libftdi1 with dlopen() and dlsym(), so
 * the library is needed only when a port is opened. Library() fills the function table on its
 * first use and keeps it, together with any load error, for later calls. OpenL() checks that
 * error, creates a context, opens the device, sets up the line and stores the context in
 * m_context. The other methods work on that context until Close() frees it. A non-null m_context
 * therefore also means that the required functions were found.
 */
#include "plkutil/CSerialFtdi.h"

#include <dlfcn.h>

#include <string>

#include <ftdi.h>
#include <wx/string.h>

#include "plkutil/Exception.h"

namespace plkutil {

namespace {

const char kLibraryName[] = "libftdi1.so.2";

// libusb's LIBUSB_ERROR_TIMEOUT: a bulk read that brought nothing in time.
// The adapter normally answers every latency period even when idle, so this
// only means "no data yet".
const int kUsbTimedOut = -7;

const int kLatencyMs = 16;
const int kBaudRate = 115200;

// The functions of the library that the port uses, typed from its header.
// The library is only ever reached through these.
struct FtdiLibrary {
    // Null until Load() fills them. With `error` empty, the pointers down to ftdi_get_error_string
    // can be called without a check.
    decltype(&::ftdi_new) ftdi_new = nullptr;
    decltype(&::ftdi_free) ftdi_free = nullptr;
    decltype(&::ftdi_usb_open) ftdi_usb_open = nullptr;
    decltype(&::ftdi_usb_close) ftdi_usb_close = nullptr;
    decltype(&::ftdi_set_baudrate) ftdi_set_baudrate = nullptr;
    decltype(&::ftdi_set_line_property) ftdi_set_line_property = nullptr;
    decltype(&::ftdi_set_line_property2) ftdi_set_line_property2 = nullptr;
    decltype(&::ftdi_setflowctrl) ftdi_setflowctrl = nullptr;
    decltype(&::ftdi_set_latency_timer) ftdi_set_latency_timer = nullptr;
    decltype(&::ftdi_read_data) ftdi_read_data = nullptr;
    decltype(&::ftdi_write_data) ftdi_write_data = nullptr;
    decltype(&::ftdi_get_error_string) ftdi_get_error_string = nullptr;
    // Only in libftdi 1.5 and later; without it Flush() reports failure.
    decltype(&::ftdi_tcioflush) ftdi_tcioflush = nullptr;

    // Empty once every required function was found.
    std::string error;
};

template <typename Function>
bool Resolve(void* handle, const char* name, Function& function, std::string& error)
{
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    // The first missing name is the one kept: later failures find `error` already set and leave
    // it, so the message names one function.
    if (!function && error.empty())
        error = std::string("it has no ") + name;
    return function != nullptr;
}

FtdiLibrary Load()
{
    FtdiLibrary lib;
    // Kept open for the rest of the run: contexts made by it may outlive any
    // one port, and unloading libusb under a live context is not safe.
    void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        lib.error = why ? why : "not found";
        return lib;
    }
    std::string& e = lib.error;
    Resolve(handle, "ftdi_new", lib.ftdi_new, e);
    Resolve(handle, "ftdi_free", lib.ftdi_free, e);
    Resolve(handle, "ftdi_usb_open", lib.ftdi_usb_open, e);
    Resolve(handle, "ftdi_usb_close", lib.ftdi_usb_close, e);
    Resolve(handle, "ftdi_set_baudrate", lib.ftdi_set_baudrate, e);
    Resolve(handle, "ftdi_set_line_property", lib.ftdi_set_line_property, e);
    Resolve(handle, "ftdi_set_line_property2", lib.ftdi_set_line_property2, e);
    Resolve(handle, "ftdi_setflowctrl", lib.ftdi_setflowctrl, e);
    Resolve(handle, "ftdi_set_latency_timer", lib.ftdi_set_latency_timer, e);
    Resolve(handle, "ftdi_read_data", lib.ftdi_read_data, e);
    Resolve(handle, "ftdi_write_data", lib.ftdi_write_data, e);
    Resolve(handle, "ftdi_get_error_string", lib.ftdi_get_error_string, e);
    // A throwaway error string: a library without ftdi_tcioflush must not set lib.error, which
    // would make OpenL() refuse it.
    std::string optional;
    Resolve(handle, "ftdi_tcioflush", lib.ftdi_tcioflush, optional);
    return lib;
}

const FtdiLibrary& Library()
{
    // Initialised once, even with several threads calling. A failed load is kept too, so
    // installing the library while the program runs has no effect until a restart.
    static const FtdiLibrary library = Load();
    return library;
}

wxString Text(const char* text)
{
    return wxString::FromUTF8(text ? text : "");
}

} // namespace

void CSerialFtdi::OpenL(int readTimeoutMs, int writeTimeoutMs)
{
    Close();
    const FtdiLibrary& lib = Library();
    if (!lib.error.empty())
        throw IOException(wxString::Format("USB-serial adapter library %s could not be loaded: %s", kLibraryName,
                                           Text(lib.error.c_str())),
                          -1);

    ftdi_context* context = lib.ftdi_new();
    if (!context)
        throw IOException(wxString::Format("USB-serial adapter library %s could not be initialised", kLibraryName),
                          -1);
    // Set before the device is opened, so that the set-up requests below already run under these
    // limits.
    context->usb_read_timeout = readTimeoutMs;
    context->usb_write_timeout = writeTimeoutMs;

    const int opened = lib.ftdi_usb_open(context, ms_vendor, ms_product);
    if (opened < 0) {
        // -3 is libftdi's "device not found": nothing with these ids on USB.
        const wxString text =
            opened == -3
                ? wxString::Format("USB-serial adapter not found: no FTDI %04x:%04x device is connected", ms_vendor,
                                   ms_product)
                : wxString::Format("Cannot open the USB-serial adapter: %s", Text(lib.ftdi_get_error_string(context)));
        // The text is built before this because libftdi keeps its error string with the context;
        // after the free it could no longer be read.
        lib.ftdi_free(context);
        throw IOException(text, -1);
    }

    // The chain stops at the first failing call, so the error string read next belongs to that
    // call.
    if (lib.ftdi_set_baudrate(context, kBaudRate) < 0
        || lib.ftdi_set_line_property(context, BITS_8, STOP_BIT_1, NONE) < 0
        || lib.ftdi_setflowctrl(context, SIO_DISABLE_FLOW_CTRL) < 0
        || lib.ftdi_set_latency_timer(context, kLatencyMs) < 0) {
        const wxString text =
            wxString::Format("Cannot set up the USB-serial adapter: %s", Text(lib.ftdi_get_error_string(context)));
        lib.ftdi_usb_close(context);
        lib.ftdi_free(context);
        throw IOException(text, -1);
    }
    // Stored only after every step succeeded, so an OpenL() that throws leaves IsOpen() false and
    // nothing for Close() to free.
    m_context = context;
}

void CSerialFtdi::Close()
{
    if (!m_context)
        return;
    const FtdiLibrary& lib = Library();
    lib.ftdi_usb_close(m_context);
    lib.ftdi_free(m_context);
    m_context = nullptr;
}

void CSerialFtdi::SetTimeouts(int readTimeoutMs, int writeTimeoutMs)
{
    if (!m_context)
        return;
    m_context->usb_read_timeout = readTimeoutMs;
    m_context->usb_write_timeout = writeTimeoutMs;
}

// A time-out and a read that brought no data both come back as 0. CSerialPort::ReceiveL() cannot
// tell them apart and keeps trying until its own deadline.
int CSerialFtdi::ReadL(char* destination, int size)
{
    const int got = Library().ftdi_read_data(m_context, reinterpret_cast<unsigned char*>(destination), size);
    if (got == kUsbTimedOut)
        return 0;
    if (got < 0)
        throw IOException(wxString::Format("USB-serial adapter read failed: %s", Text(LastError())), -1);
    return got;
}

int CSerialFtdi::WriteL(const char* data, int size) const
{
    const int sent = Library().ftdi_write_data(m_context, reinterpret_cast<const unsigned char*>(data), size);
    if (sent < 0)
        throw IOException(wxString::Format("USB-serial adapter write failed: %s", Text(LastError())), -1);
    return sent;
}

bool CSerialFtdi::Flush() const
{
    const FtdiLibrary& lib = Library();
    return m_context && lib.ftdi_tcioflush && lib.ftdi_tcioflush(m_context) >= 0;
}

bool CSerialFtdi::SetBreak(bool on) const
{
    // ftdi_set_line_property2 sets framing and break in one request, so 8N1 is repeated to keep
    // the framing from OpenL() while the break state changes.
    return m_context
           && Library().ftdi_set_line_property2(m_context, BITS_8, STOP_BIT_1, NONE, on ? BREAK_ON : BREAK_OFF) >= 0;
}

const char* CSerialFtdi::LastError() const
{
    // The text belongs to the context, so it has to be used or copied before Close().
    return m_context ? Library().ftdi_get_error_string(m_context) : "";
}

} // namespace plkutil
