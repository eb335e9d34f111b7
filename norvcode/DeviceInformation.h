// What the interface on USB tells about itself, read as the main window and
// `vx417ctl info` both read it, and the texts both show for it.
#pragma once

#include <string>

#include <wx/string.h>

#include "norvcode/DeviceRecords.h"

namespace norvcode {

class REV3Interface;

// The records of one device read. The window's read job keeps one across its
// runs (a memory card once read is not asked for again); the command line
// reads once.
struct CDeviceInformation {
    CDeviceInformation();

    // Code blocks before 0.47 know nothing of registration, before 0.63
    // nothing of the update status; firmware before 0.247 has no memory-card
    // query.
    static bool AsksRegistration(const TCBVerResponseTag& cb);
    static bool AsksUpdateStatus(const TCBVerResponseTag& cb);
    static bool HasMemoryCard(const TVersionsTag& versions);

    std::string m_serialNo;
    bool m_sdValid;        // m_sdDetail holds a card read that need not be repeated
    bool m_infoIncomplete; // the WiFi or version records could not be read
    bool m_registered;     // true also when the code block cannot be asked
    TWifiDetailTag m_wifiDetail;
    TCurrentWifiConfigTag m_wifiConfig;
    TCBVerResponseTag m_cbVersion;
    TVersionsTag m_versions;
    TSDDetailTag m_sdDetail;
    TUpdateStatusResponseTag m_updateStatus;
};

// Reads the serial number, the WiFi records, the versions (with the
// registration and update status where the code block has them) and the
// memory card into `info`. The WiFi or version records failing leave
// m_infoIncomplete set (the firmware is taken as damaged) and the rest
// unread; the memory card failing leaves m_sdValid clear. Throws when the
// serial number cannot be read or the interface vanished part-way.
void ReadDeviceInformation(REV3Interface& device, CDeviceInformation& info);

// The port's failure when the interface was unplugged during a command.
bool InterfaceVanished(const char* message);

// A fixed-width text field of a device record: up to `size` bytes, fewer when
// a zero byte comes first. UTF-8 when it is valid; otherwise each byte is one
// Latin-1 character, so that a name in another encoding still shows.
wxString RecordText(const char* bytes, size_t size);

// "01-123456-ABCD" as the interface's label shows it: VX1 123 456.
wxString DisplayableSerialNo(const wxString& serialNo);

// The texts of the device-details page, from a complete read. Those from
// outside (network name, card names) are as the record holds them, not yet
// escaped for a page or a terminal. The three names are the English
// catalogue keys.
struct TDeviceTexts {
    wxString serial;            // display form
    wxString checksum;          // the serial's last four characters
    wxString firmwareVersion;   // "0.251 - 0.64": firmware, code block
    wxString baseSystemVersion; // "1.4 - 2.7 - 5"
    wxString datapackVersion;
    bool hasMemoryCard;         // the firmware has a memory-card record
    wxString memoryCard;        // "3:SD:SC16G:6/19:10:80:15G"
    wxString network;
    const char* wifiMode;
    const char* encryption;
    const char* ipAssignment;
    wxString ipAddress;
    wxString dns1;
    wxString dns2;
    wxString gateway;
    wxString netmask;
    wxString mac;
    wxString moduleVersion;
};

TDeviceTexts DeviceTexts(const wxString& serialNo, const TVersionsTag& v, const TCBVerResponseTag& c,
                         const TSDDetailTag& sd, const TWifiDetailTag& d, const TCurrentWifiConfigTag& w);

// The memory card's size as shown: KiB in whole GiB, rounded.
unsigned CardGigabytes(const TSDDetailTag& sd);

} // namespace norvcode
