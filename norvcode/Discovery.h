// The network discovery's packets: the serial-number command sent to UDP port
// 777 of every interface on the LAN, and the answers that come back.
//
// Answers come from anyone on the network, so every field is taken from the
// bytes that arrived and nothing is read past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvcode {

// Port the interfaces listen on, and the local port their answers come to.
constexpr unsigned short kDiscoveryDevicePort = 777;
constexpr unsigned short kDiscoveryLocalPort = 2777;
// The most bytes taken from one datagram.
constexpr size_t kDiscoveryMaxDatagram = 512;
// The shortest answer that holds every field: type, length, command, prefix,
// range, four serial bytes and the checksum.
constexpr size_t kDiscoveryMinAnswer = 10;
// The most entries one discovery lists: far more interfaces than a LAN has,
// few enough that spoofed answers cannot grow the list without end.
constexpr size_t kDiscoveryMaxEntries = 1000;

// 'S', length 4, the serial-number command, checksum.
extern const unsigned char kDiscoveryRequest[4];

// Exclusive or of bytes 0 to data[1] - 2; 0 when data[1] is below 2. The
// caller makes sure those bytes arrived.
unsigned char calcChk(const unsigned char* data);

struct TDiscoveryAnswer {
    uint8_t prefix;  // shown in hexadecimal after "VX"
    uint32_t serial; // big-endian on the wire
};

enum class EDiscoveryVerdict {
    EAccepted,
    EMalformed,       // shorter than an answer, or a length byte past what arrived
    EChecksumFailed,  // "Checksum failed"
    EInvalidResponse, // not the serial-number command: "Invalid response"
    EOtherRange,      // range byte not 0: dropped without a word
};

// Checks one datagram of `received` bytes in the order the device's answers
// are checked and fills `answer` when it is accepted.
EDiscoveryVerdict ParseDiscoveryAnswer(const unsigned char* data, size_t received, TDiscoveryAnswer& answer);

// The device list's entry: "VX%X " with the prefix, the first three and,
// after a blank, the last three digits of the serial written with at least
// six digits, then " : " and the sender's address.
std::string FormatDiscoveryEntry(const TDiscoveryAnswer& answer, const std::string& senderAddress);

// The address of an entry: everything from the second character after its
// first ':' on; empty when there is none.
std::string IPFromDiscoveryEntry(const std::string& entry);

} // namespace norvcode
