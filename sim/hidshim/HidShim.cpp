// hidapi over a Unix SOCK_SEQPACKET socket: one connection per open device,
// one packet per HID report. Loaded with LD_PRELOAD ahead of libhidapi, or
// linked by tests, so that the utility's unchanged HID code talks to a
// simulated interface. The exchange is described in README.md.
//
// Every function of <hidapi/hidapi.h> is defined, including those the
// utility never calls: a preloaded handle must never reach the real library.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#pragma GCC visibility push(default)
#include <hidapi/hidapi.h>
#pragma GCC visibility pop

#include "sim/hidshim/HidShimWire.h"

namespace {

// The decoded answer to the hello. Numbers and wide text already have hidapi's types, so they are
// copied out without conversion.
struct Identity {
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    unsigned short release = 0;
    std::wstring manufacturer;
    std::wstring product;
    std::wstring serial;
};

// hidapi keeps one error for calls without a device; per thread here, so
// that concurrent tests cannot read each other's text.
thread_local std::wstring g_globalError;

// What hid_error() returns while the stored text is empty; clearing an error therefore means
// emptying its string.
const wchar_t kNoError[] = L"Success";

// Makes one wide character of each byte, which suits ASCII messages. The cast keeps bytes above
// 0x7F from becoming negative where char is signed. `text` must not be null; both callers test it
// first.
std::wstring widen(const char* text)
{
    std::wstring out;
    for (const char* p = text; *p; ++p)
        out.push_back(static_cast<unsigned char>(*p));
    return out;
}

void setGlobalError(const char* text)
{
    g_globalError = text ? widen(text) : std::wstring();
}

// UTF-8 to the 32-bit wchar_t of Linux; a malformed sequence becomes U+FFFD.
std::wstring fromUtf8(const uint8_t* p, const uint8_t* end)
{
    std::wstring out;
    while (p < end) {
        // The lead byte is consumed at once and its followers only after they prove valid, so
        // decoding resumes right behind a bad lead. C3 A9 gives 3 from the lead, then (3 << 6) |
        // 0x29 = 0xE9.
        const uint8_t lead = *p++;
        int more = 0;
        uint32_t cp = lead;
        if (lead >= 0xF0 && lead < 0xF8) {
            more = 3;
            cp = lead & 0x07;
        } else if (lead >= 0xE0) {
            // 0xF8 and above also end up in this branch and start no UTF-8 sequence, hence the
            // second test.
            more = lead < 0xF0 ? 2 : -1;
            cp = lead & 0x0F;
        } else if (lead >= 0xC0) {
            more = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0x80) {
            // 0x80 to 0xBF are continuation bytes and cannot lead.
            more = -1;
        }
        // Tested before looking ahead, so a sequence cut off by the end of the field is not read
        // past it.
        if (more < 0 || end - p < more) {
            out.push_back(0xFFFD);
            continue;
        }
        bool valid = true;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                valid = false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (!valid) {
            out.push_back(0xFFFD);
            continue;
        }
        p += more;
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

bool parseIdentity(const uint8_t* packet, size_t length, Identity& identity)
{
    using namespace vxhidshim;
    if (length < kIdentityHeaderSize || std::memcmp(packet, kMagic, sizeof kMagic) != 0)
        return false;
    // Low byte first, as the simulator sends them: 83 04 reads as 0x0483.
    identity.vendorId = static_cast<unsigned short>(packet[4] | (packet[5] << 8));
    identity.productId = static_cast<unsigned short>(packet[6] | (packet[7] << 8));
    identity.release = static_cast<unsigned short>(packet[8] | (packet[9] << 8));
    std::wstring* fields[] = {&identity.manufacturer, &identity.product, &identity.serial};
    const uint8_t* p = packet + kIdentityHeaderSize;
    const uint8_t* end = packet + length;
    for (std::wstring* field : fields) {
        // A string without its zero runs to the end of the packet. The fields after it come out
        // empty, since p then equals end and memchr() over no bytes finds nothing; missing text
        // does not make the answer invalid.
        const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        const uint8_t* stop = nul ? nul : end;
        *field = fromUtf8(p, stop);
        p = nul ? nul + 1 : end;
    }
    return true;
}

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    // A deadline already passed gives 0, because poll() would take a negative time as a wait
    // without end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// poll() for `events`, restarted after signals without stretching the wait.
// `timeoutMs` < 0 waits for ever. Returns poll's result.
int pollFor(int fd, short events, int timeoutMs, short& revents)
{
    pollfd p = {fd, events, 0};
    if (timeoutMs < 0) {
        int r;
        do {
            r = ::poll(&p, 1, -1);
        } while (r < 0 && errno == EINTR);
        revents = p.revents;
        return r;
    }
    // The deadline is fixed once, so a repeated poll() gets only what is left: with 1000 ms asked
    // and a signal after 300, the next wait is about 700.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r >= 0 || errno != EINTR) {
            revents = p.revents;
            return r;
        }
    }
}

// Connects to the device socket and exchanges the hello. Returns the
// connected socket, or -1 with `error` set.
int connectDevice(const char* socketPath, uint8_t kind, Identity& identity, std::string& error)
{
    using namespace vxhidshim;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Null comes from hid_enumerate() when the variable is unset. An empty item of the list, as in
    // "a::b", gets the same message.
    if (socketPath == nullptr || *socketPath == '\0') {
        error = std::string(kSocketVariable) + " is not set";
        return -1;
    }
    if (std::strlen(socketPath) >= sizeof address.sun_path) {
        error = "Device socket path too long";
        return -1;
    }
    std::strcpy(address.sun_path, socketPath);

    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Bounds a connect to a full backlog as well as every later send.
    timeval sendTimeout = {kHelloTimeoutMs / 1000, (kHelloTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (r < 0 && errno == EINTR);
    uint8_t hello[kHelloSize];
    std::memcpy(hello, kMagic, sizeof kMagic);
    hello[4] = kind;
    // The send is skipped when connect() failed, so errno still belongs to the call that went
    // wrong. MSG_NOSIGNAL turns a vanished peer into EPIPE, where SIGPIPE would by default end the
    // host program.
    if (r < 0 || ::send(fd, hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }

    short revents = 0;
    uint8_t answer[kMaxIdentitySize];
    // Stays -1 after a time-out, which keeps silence apart from the 0 of a closed connection.
    ssize_t got = -1;
    if (pollFor(fd, POLLIN, kHelloTimeoutMs, revents) > 0)
        got = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
    if (got <= 0 || !parseIdentity(answer, static_cast<size_t>(got), identity)) {
        // The simulator turns an open down by closing without an answer, so end of stream reads as
        // a refusal; silence or a malformed answer gets the other text.
        error = got == 0 ? "Device refused the connection" : "Device did not identify itself";
        ::close(fd);
        return -1;
    }

    // From here on the limit is that of hid_write(), which reports the resulting EAGAIN as a
    // time-out. The value is split into seconds and microseconds: 1500 ms would become 1 and
    // 500000.
    timeval writeTimeout = {kWriteTimeoutMs / 1000, (kWriteTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &writeTimeout, sizeof writeTimeout);
    return fd;
}

// Allocated with malloc() to match the free() in freeInfoStrings(). If memory runs out the result
// is null, and the field simply stays without text.
char* copyString(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

wchar_t* copyString(const std::wstring& text)
{
    // The size is in bytes: with the 4-byte wchar_t of Linux, three characters and the terminator
    // take 16.
    wchar_t* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy)
        std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Sets the numbers only. The string pointers and `next` keep the nulls that calloc() or the
// initializer gave them.
void fillInfo(hid_device_info& info, const Identity& identity)
{
    info.vendor_id = identity.vendorId;
    info.product_id = identity.productId;
    info.release_number = identity.release;
    // A vendor-defined page, like the interface's own descriptor.
    info.usage_page = 0xFF00;
    info.usage = 0x0001;
    info.interface_number = 0;
    info.bus_type = HID_API_BUS_USB;
}

void freeInfoStrings(hid_device_info& info)
{
    // free() ignores null, so fields without text need no test.
    std::free(info.path);
    std::free(info.serial_number);
    std::free(info.manufacturer_string);
    std::free(info.product_string);
}

// Overwrites the pointers without freeing what they held, so it may run only once for each
// hid_device_info.
void setInfoStrings(hid_device_info& info, const std::string& path, const Identity& identity)
{
    info.path = copyString(path);
    info.serial_number = copyString(identity.serial);
    info.manufacturer_string = copyString(identity.manufacturer);
    info.product_string = copyString(identity.product);
}

int copyOut(const std::wstring& text, wchar_t* string, size_t maxlen)
{
    if (string == nullptr || maxlen == 0)
        return -1;
    // maxlen includes the terminator: "ABCDEF" with maxlen 4 gives "ABC", and the cut still counts
    // as success.
    const size_t count = text.size() < maxlen - 1 ? text.size() : maxlen - 1;
    std::wmemcpy(string, text.c_str(), count);
    string[count] = L'\0';
    return 0;
}

} // namespace

// hidapi's header declares this type without its members, so callers hold only a pointer and the
// content is the shim's own. The strings in `info` come from malloc(); hid_close() frees them
// before the delete, which would not.
struct hid_device_ {
    int fd = -1;
    bool nonblocking = false;
    // The peer has closed the session: the device was unplugged.
    bool gone = false;
    std::wstring error;
    Identity identity;
    hid_device_info info = {};

    void setError(const char* text) { error = text ? widen(text) : std::wstring(); }
};

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    setGlobalError(nullptr);
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    // Reaches only the calling thread's text, as the variable is thread-local.
    g_globalError.clear();
    g_globalError.shrink_to_fit();
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    setGlobalError(nullptr);
    const char* variable = std::getenv(vxhidshim::kSocketVariable);
    // Several devices: their socket paths separated by ':', listed in that
    // order.
    std::vector<std::string> sockets;
    if (variable != nullptr) {
        const std::string all(variable);
        // "a:b" gives a and b, "a" gives one entry. A variable that is set but empty gives one
        // empty entry, which connectDevice() rejects.
        for (size_t start = 0;;) {
            const size_t end = all.find(':', start);
            sockets.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    } else {
        // One empty entry lets the loop run once, so that connectDevice() receives null and
        // supplies the message for an unset variable.
        sockets.emplace_back();
    }
    hid_device_info* first = nullptr;
    // Points at the link to fill next: `first` to begin with, then the `next` of the last entry.
    // Entries so keep the order of the paths without a special case for the first.
    hid_device_info** tail = &first;
    std::string failure;
    for (const std::string& socketPath : sockets) {
        Identity identity;
        std::string error;
        const int fd = connectDevice(variable ? socketPath.c_str() : nullptr, vxhidshim::kKindEnumerate, identity,
                                     error);
        if (fd < 0) {
            // A device that fails does not hide the others. The first failure is kept, and
            // reported only if the list stays empty.
            if (failure.empty())
                failure = error;
            continue;
        }
        ::close(fd);
        // An id of 0 matches every device. The filter has to follow the hello, since the ids are
        // known only from the answer.
        if ((vendor_id != 0 && vendor_id != identity.vendorId) ||
            (product_id != 0 && product_id != identity.productId)) {
            if (failure.empty())
                failure = "No HID devices with requested VID/PID found in the system.";
            continue;
        }
        // Zeroed memory leaves `next` null, so the list is properly ended at each step and can be
        // freed whole if a later allocation fails.
        hid_device_info* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        if (info == nullptr) {
            hid_free_enumeration(first);
            setGlobalError("Couldn't allocate memory");
            return nullptr;
        }
        fillInfo(*info, identity);
        // The prefix marks the path as one of the shim's; hid_open_path() checks it and strips it
        // to get the socket path back.
        setInfoStrings(*info, std::string(vxhidshim::kPathPrefix) + socketPath, identity);
        *tail = info;
        tail = &info->next;
    }
    if (first == nullptr)
        setGlobalError(failure.c_str());
    return first;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs)
{
    while (devs) {
        // Read before the entry is freed, because the link is part of that memory.
        hid_device_info* next = devs->next;
        freeInfoStrings(*devs);
        std::free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path)
{
    setGlobalError(nullptr);
    const size_t prefixLength = std::strlen(vxhidshim::kPathPrefix);
    if (path == nullptr || std::strncmp(path, vxhidshim::kPathPrefix, prefixLength) != 0) {
        setGlobalError("Not a device path of the shim");
        return nullptr;
    }
    hid_device* dev = new hid_device_();
    std::string error;
    dev->fd = connectDevice(path + prefixLength, vxhidshim::kKindOpen, dev->identity, error);
    // No socket is open and `info` owns no strings yet, so the delete is all the cleanup needed.
    if (dev->fd < 0) {
        setGlobalError(error.c_str());
        delete dev;
        return nullptr;
    }
    fillInfo(dev->info, dev->identity);
    setInfoStrings(dev->info, path, dev->identity);
    return dev;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number)
{
    hid_device_info* devices = hid_enumerate(vendor_id, product_id);
    std::string path;
    for (hid_device_info* d = devices; d; d = d->next) {
        // A null serial number accepts the first device listed. One whose serial could not be
        // copied matches only then.
        if (serial_number == nullptr || (d->serial_number && std::wcscmp(serial_number, d->serial_number) == 0)) {
            // Copied into a string of its own, because the list that holds it is freed before the
            // open.
            path = d->path ? d->path : "";
            break;
        }
    }
    hid_free_enumeration(devices);
    if (path.empty()) {
        // Replaces whatever text hid_enumerate() left, so a caller of hid_open() sees this message
        // even when the socket could not be reached.
        setGlobalError("Device with requested VID/PID/(SerialNumber) not found");
        return nullptr;
    }
    // Makes a second connection, as the one used to enumerate is already closed. The device may
    // vanish in between; the open then fails with its own error text.
    return hid_open_path(path.c_str());
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    if (dev == nullptr)
        return -1;
    // hidraw refuses reports shorter than a report id and one byte; this also
    // keeps empty packets, which would read as the end of the session, off
    // the wire.
    if (data == nullptr || length < 2) {
        dev->setError(std::strerror(EINVAL));
        return -1;
    }
    ssize_t sent;
    // A signal before anything was sent is no failure, so the report is simply offered again.
    do {
        sent = ::send(dev->fd, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        switch (errno) {
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
            // What write() on a hidraw node of a removed device says.
            dev->setError(std::strerror(ENODEV));
            break;
        case EAGAIN:
            // The socket stayed full for the interrupt-out time-out.
            dev->setError(std::strerror(ETIMEDOUT));
            break;
        default:
            dev->setError(std::strerror(errno));
            break;
        }
        return -1;
    }
    dev->setError(nullptr);
    // A packet socket takes a report whole or not at all, so there is no partly sent rest to
    // handle.
    return static_cast<int>(sent);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    if (dev == nullptr)
        return -1;
    // Linux hidapi leaves no text behind when the device has gone.
    dev->setError(nullptr);
    // Once the end of the session has been seen, later reads fail at once instead of waiting for
    // their time-out.
    if (dev->gone)
        return -1;
    short revents = 0;
    const int ready = pollFor(dev->fd, POLLIN, milliseconds, revents);
    if (ready < 0) {
        dev->setError(std::strerror(errno));
        return -1;
    }
    // Nothing arrived in time: 0 is no error, and the handle stays usable.
    if (ready == 0)
        return 0;
    ssize_t got;
    do {
        // Takes one packet, thus one report. What does not fit in `length` is discarded by the
        // socket, so a buffer shorter than a report loses its tail.
        got = ::recv(dev->fd, data, length, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0)
        return static_cast<int>(got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    // The 0 is tested first, because errno means something only after a failed call.
    if (got == 0 || errno == ECONNRESET) {
        dev->gone = true;
        return -1;
    }
    dev->setError(std::strerror(errno));
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    if (dev == nullptr)
        return -1;
    // -1 waits without end. The non-blocking flag counts only here; hid_read_timeout() goes by its
    // own argument.
    return hid_read_timeout(dev, data, length, dev->nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock)
{
    if (dev == nullptr)
        return -1;
    // The socket's own mode is not changed, so writes still wait up to their time-out.
    dev->nonblocking = nonblock != 0;
    return 0;
}

// Fails without touching the connection. The reason is stored on the handle, so a null handle
// yields only the -1.
int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char*, size_t)
{
    if (dev)
        dev->setError("Feature reports are not simulated");
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char*, size_t)
{
    if (dev)
        dev->setError("Feature reports are not simulated");
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char*, size_t)
{
    if (dev)
        dev->setError("Input reports on request are not simulated");
    return -1;
}

// Ends the session for the simulator too, which sees the connection close. The pointer from
// hid_get_device_info() and texts from hid_error() for this handle are invalid afterwards.
void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev)
{
    if (dev == nullptr)
        return;
    ::close(dev->fd);
    freeInfoStrings(dev->info);
    delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    // Answered from the identity received at open, without asking the device, so it also works
    // after the device has gone.
    return dev ? copyOut(dev->identity.manufacturer, string, maxlen) : -1;
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return dev ? copyOut(dev->identity.product, string, maxlen) : -1;
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return dev ? copyOut(dev->identity.serial, string, maxlen) : -1;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev)
{
    // Still owned by the handle: the caller must not free it. Its `next` is null, so it reads as a
    // list of one.
    return dev ? &dev->info : nullptr;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t)
{
    if (dev)
        dev->setError("Indexed strings are not simulated");
    return -1;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev)
{
    // A null handle selects the calling thread's text. The pointer leads into the stored string,
    // so a caller has to copy it before the next call that sets or clears the text.
    const std::wstring& text = dev ? dev->error : g_globalError;
    return text.empty() ? kNoError : text.c_str();
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void)
{
    // Static, as the caller receives a pointer. The numbers are those of the header the shim was
    // built with, not of an installed library.
    static const hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

} // extern "C"
