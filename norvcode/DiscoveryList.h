// One discovery of the interfaces on the LAN, as the main window and the
// command line both run it: the socket the answers come to, the request sent
// to the broadcast address (and straight to a known address), and the list
// that the accepted answers make, each interface once.
//
// Answers come from anyone on the network: every one passes the checks of
// ParseDiscoveryAnswer, the list has a bound, and the log lines about the
// ones that fail are limited to a few a second, so that a flood can neither
// fill the disk nor keep the program busy writing the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include <wx/socket.h>
#include <wx/string.h>

#include "norvcode/Discovery.h"

namespace norvcode {

// The socket on local UDP port 2777 (any address) with broadcasts allowed;
// `flags` as the caller uses it (events, or blocking reads). The caller owns
// it, also when it is not usable (IsOk() false: the port is taken).
wxDatagramSocket* CreateDiscoverySocket(wxSocketFlags flags);

// The request to UDP port 777 of `host` (a dotted address or
// "255.255.255.255"); a socket that is not usable or a send that fails is
// logged, nothing else happens.
void SendDiscoveryRequest(wxDatagramSocket* socket, const wxString& host);

// The broadcast address the request goes to.
extern const char kDiscoveryBroadcast[];

// One listed interface.
struct TDiscoveryEntry {
    TDiscoveryAnswer answer;
    // The sender's address, dotted.
    std::string address;
    // "VX1 123 456": the serial number as the list shows it.
    std::string serial;
    // The list's text: "VX1 123 456 : 10.0.0.7".
    std::string text;
};

// The serial number of an answer as entries show it: "VX%X " with the
// prefix, then the first three and, after a blank, the last three digits of
// the number written with at least six digits.
std::string FormatDiscoverySerial(const TDiscoveryAnswer& answer);

class CDiscoveryList {
public:
    // The log lines about dropped answers: at most this many a second.
    static constexpr unsigned ms_rejectionsLoggedPerSecond = 20;

    enum EOutcome {
        EAdded,    // a new entry, now the last of Entries()
        EKnown,    // accepted, but its entry is listed already
        EFull,     // accepted, but the list holds kDiscoveryMaxEntries
        ERejected, // failed a check; logged
        EIgnored,  // another range: dropped without a word
    };

    // A new discovery: the list empties.
    void Clear();
    // One datagram of `received` bytes from `sender` (dotted), arrived at
    // `nowMs` (a millisecond clock: the log limit's seconds).
    EOutcome Take(const unsigned char* data, size_t received, const std::string& sender, long long nowMs);
    // A datagram that could not be read; logged like a failed check.
    void LogRejected(const char* text, long long nowMs);

    const std::vector<TDiscoveryEntry>& Entries() const { return m_entries; }

private:
    std::vector<TDiscoveryEntry> m_entries;
    // The entries' texts in lower case: two answers whose texts differ only
    // in case are the same entry.
    std::unordered_set<std::string> m_keys;
    // The overflow of the list has been logged in this discovery.
    bool m_fullLogged = false;
    long long m_rejectionWindowStart = 0;
    unsigned m_rejectionsLogged = 0;
    unsigned m_rejectionsSuppressed = 0;
};

} // namespace norvcode
