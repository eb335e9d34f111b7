// The wire between the hidapi shim (libvxhidshim.so) and whatever plays the
// device on the other end of its socket: a test's scripted peer or the
// interface simulator. README.md beside this file describes the exchange.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxhidshim {

// Environment variable naming the listening SOCK_SEQPACKET socket.
constexpr const char* kSocketVariable = "VX_HIDSHIM_SOCKET";
// Device paths the shim reports are this prefix and the socket path.
constexpr const char* kPathPrefix = "vxhidshim:";

// First packet on every connection, shim to peer: the magic, then the kind.
constexpr uint8_t kMagic[4] = {'V', 'X', 'H', '1'};
constexpr uint8_t kKindEnumerate = 'E';
constexpr uint8_t kKindOpen = 'O';
constexpr size_t kHelloSize = 5;

// First packet back, peer to shim: the magic, vendor id, product id and
// release number (16-bit little-endian each), then the manufacturer,
// product and serial number strings, UTF-8, each ended by a NUL.
constexpr size_t kIdentityHeaderSize = 10;
constexpr size_t kMaxIdentitySize = 1024;

// How long the shim waits for the peer to accept and to answer the hello.
constexpr int kHelloTimeoutMs = 5000;
// How long hid_write waits for room in the socket: the kernel's time-out of
// an interrupt-out transfer.
constexpr int kWriteTimeoutMs = 5000;

} // namespace vxhidshim
