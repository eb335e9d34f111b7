/*
 * Reads an interface's state into one CDeviceInformation and turns such records into text for
 * display. ReadDeviceInformation goes in a fixed order, because the version replies decide which
 * later requests are made. A failed Wi-Fi or version step marks the information incomplete and
 * ends the read, while a failed card read is only logged. DeviceTexts sends nothing to the device
 * and works purely from records already read.
 */
#include "norvcode/DeviceInformation.h"

#include <cstring>

#include <wx/log.h>
#include <wx/strconv.h>

#include "norvcode/IPAddressToString.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"

namespace norvcode {

namespace {

wxString Text(const plkutil::Throwable& e)
{
    return wxString(e.getMessageW());
}

wxString Address(const TLe32& value)
{
    return wxString(IPAddressToString(value.get()));
}

} // namespace

// Zeroed versions read as 0.0, so before the first read all three version checks below answer
// false.
CDeviceInformation::CDeviceInformation() : m_sdValid(false), m_infoIncomplete(false), m_registered(false)
{
    std::memset(&m_wifiDetail, 0, sizeof m_wifiDetail);
    std::memset(&m_wifiConfig, 0, sizeof m_wifiConfig);
    std::memset(&m_cbVersion, 0, sizeof m_cbVersion);
    std::memset(&m_versions, 0, sizeof m_versions);
    std::memset(&m_sdDetail, 0, sizeof m_sdDetail);
    std::memset(&m_updateStatus, 0, sizeof m_updateStatus);
}

bool CDeviceInformation::AsksRegistration(const TCBVerResponseTag& cb)
{
    // The minor number counts only while the major is 0: 0.46 gives false, 0.47 and 1.0 give true.
    return cb.cbMajor != 0 || cb.cbMinor.get() >= 47;
}

bool CDeviceInformation::AsksUpdateStatus(const TCBVerResponseTag& cb)
{
    return cb.cbMajor != 0 || cb.cbMinor.get() >= 63;
}

bool CDeviceInformation::HasMemoryCard(const TVersionsTag& versions)
{
    return versions.fwMajor != 0 || versions.fwMinor.get() >= 247;
}

// A null message counts as still connected, so that failure is logged instead of rethrown.
bool InterfaceVanished(const char* message)
{
    // An interface unplugged in the middle of a read is no damaged firmware:
    // the port says "not connected" then.
    return message != nullptr && std::strstr(message, "not connected") != nullptr;
}

void ReadDeviceInformation(REV3Interface& device, CDeviceInformation& info)
{
    info.m_infoIncomplete = false;
    // Copied before getSerialNo overwrites it, for the comparison below. The serial is read
    // outside any try block, so its failure goes straight to the caller.
    const std::string previous = info.m_serialNo;
    device.getSerialNo(info.m_serialNo);
    // Another interface, swapped in between two reads: what was kept of the
    // last one (its memory card) is not this one's.
    if (info.m_serialNo != previous)
        info.m_sdValid = false;

    try {
        device.getWifiDetail(&info.m_wifiDetail);
        device.getWifiConfig(&info.m_wifiConfig);
    } catch (const plkutil::Exception& e) {
        if (InterfaceVanished(e.getMessage()))
            throw;
        wxLogMessage("Failed to get Wifi info: %s", Text(e));
        info.m_infoIncomplete = true;
        // Versions, registration and card details keep their earlier values here; m_infoIncomplete
        // tells the caller so.
        return;
    }

    try {
        device.getCBVersion(&info.m_cbVersion);
        device.getVersions(&info.m_versions);
        // Boards too old to be asked count as registered. This must follow getCBVersion, whose
        // reply the two checks below use.
        info.m_registered = true;
        if (CDeviceInformation::AsksRegistration(info.m_cbVersion))
            info.m_registered = device.isRegistered();
        if (CDeviceInformation::AsksUpdateStatus(info.m_cbVersion))
            device.getUpdateStatus(&info.m_updateStatus);
    } catch (const plkutil::Exception& e) {
        if (InterfaceVanished(e.getMessage()))
            throw;
        wxLogMessage("Failed to get CB version: %s", Text(e));
        info.m_infoIncomplete = true;
        return;
    }

    if (!CDeviceInformation::HasMemoryCard(info.m_versions)) {
        std::memset(&info.m_sdDetail, 0, sizeof info.m_sdDetail);
        info.m_sdValid = false;
    } else if (!info.m_sdValid) {
        // Card details are read once and kept while m_sdValid holds. After a failure it stays
        // false, so the next call tries again.
        try {
            device.getSDDetail(&info.m_sdDetail);
            info.m_sdValid = true;
        } catch (const plkutil::Exception&) {
            wxLogMessage("Failed to get SD details");
        }
    }
}

wxString RecordText(const char* bytes, size_t size)
{
    // A text that fills its whole field has no terminating zero, so the search stops at the
    // field's size.
    const size_t length = strnlen(bytes, size);
    if (length == 0)
        return wxString();
    const wxString utf8 = wxString::FromUTF8(bytes, length);
    if (!utf8.empty())
        return utf8;
    // FromUTF8 returns an empty string for invalid UTF-8; ISO 8859-1 maps every byte, so the text
    // still shows.
    return wxString(bytes, wxConvISO8859_1, length);
}

wxString DisplayableSerialNo(const wxString& serial)
{
    // Characters 0 and 2 are dropped: "A1B234567" becomes "VX1 234 567".
    return "VX" + serial.Mid(1, 1) + " " + serial.Mid(3, 3) + " " + serial.Mid(6, 3);
}

unsigned CardGigabytes(const TSDDetailTag& sd)
{
    // Adding half a unit rounds to the nearest: 15558144 / 1048576 is about 14.8 and gives 15. The
    // ull constants keep the sum in 64 bits.
    return static_cast<unsigned>((sd.capacity.get() + 524288ull) / 1048576ull);
}

TDeviceTexts DeviceTexts(const wxString& serialNo, const TVersionsTag& v, const TCBVerResponseTag& c,
                         const TSDDetailTag& sd, const TWifiDetailTag& d, const TCurrentWifiConfigTag& w)
{
    TDeviceTexts t;
    t.serial = DisplayableSerialNo(serialNo);
    t.checksum = serialNo.Right(4);
    t.firmwareVersion = wxString::Format("%d.%d - %d.%d", v.fwMajor, v.fwMinor.get(), c.cbMajor, c.cbMinor.get());
    t.baseSystemVersion = wxString::Format("%d.%d - %d.%d - %d", v.baseMajorA, v.baseMinorA.get(), v.baseMajorB,
                                           v.baseMinorB.get(), v.baseBuild);
    t.datapackVersion = wxString::Format("%d", c.datapackVersion.get());
    // Decided by firmware version alone, not by whether a card was read.
    t.hasMemoryCard = CDeviceInformation::HasMemoryCard(v);
    if (t.hasMemoryCard)
        t.memoryCard = wxString::Format("%d:", sd.manufacturerId) + RecordText(sd.oemId, sizeof sd.oemId) + ":" +
                       RecordText(sd.productName, sizeof sd.productName) +
                       wxString::Format(":%d/%d:%d:%X:%uG", sd.dateFirst, sd.dateSecond, sd.lastValue,
                                        sd.productRevision, CardGigabytes(sd));
    t.network = RecordText(w.ssid, sizeof w.ssid);
    t.wifiMode = WifiModeName(w.mode);
    t.encryption = EncryptionName(w.encryption);
    t.ipAssignment = IPAssignmentName(w.ipAssignment);
    t.ipAddress = Address(d.ipAddress);
    t.dns1 = Address(d.dns1);
    t.dns2 = Address(d.dns2);
    t.gateway = Address(d.gateway);
    t.netmask = Address(d.netmask);
    t.mac = wxString::Format("%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", d.mac[0], d.mac[1], d.mac[2], d.mac[3], d.mac[4],
                             d.mac[5]);
    t.moduleVersion = wxString::Format("%X.%X", d.moduleMajor, d.moduleMinor);
    return t;
}

} // namespace norvcode
