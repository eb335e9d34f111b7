#include "ui/Future.h"

#include <cstring>

#include <wx/log.h>

#include "app/FutureTask.h"
#include "norvcode/CHIDPort.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"
#include "ui/MainFrame.h"

namespace {

wxString Text(const plkutil::Throwable& e)
{
    return wxString(e.getMessageW());
}

// An interface unplugged in the middle of a read is no damaged firmware:
// the port says "not connected" then.
bool Vanished(const plkutil::Throwable& e)
{
    return std::strstr(e.getMessage(), "not connected") != nullptr;
}

// The interface on USB, as both jobs open it.
void OpenDevice(norv::CHIDPort& port, norvcode::REV3Interface& device)
{
    port.OpenL();
    port.setTimeouts(5000, 0);
    device.setPort(&port);
    device.setTrace(false);
}

} // namespace

bool CWindowJob::Queue(bool force)
{
    if (m_queued || m_runner == nullptr)
        return false;
    m_queued = m_runner->Call(this, force);
    return m_queued;
}

// ------------------------------------------------------------ device read

Future::Future() : m_kind(0), m_sdValid(false), m_infoIncomplete(false), m_registered(false), m_heldByOther(false)
{
    std::memset(&m_wifiDetail, 0, sizeof m_wifiDetail);
    std::memset(&m_wifiConfig, 0, sizeof m_wifiConfig);
    std::memset(&m_newWifiConfig, 0, sizeof m_newWifiConfig);
    std::memset(&m_cbVersion, 0, sizeof m_cbVersion);
    std::memset(&m_versions, 0, sizeof m_versions);
    std::memset(&m_sdDetail, 0, sizeof m_sdDetail);
    std::memset(&m_updateStatus, 0, sizeof m_updateStatus);
}

void Future::Log(const wxString& text)
{
    MainFrame::Log(text);
}

bool Future::Exec()
{
    // Only the worker looks at the other application's lock: looking
    // creates and removes a lock file of our own, which a second look at
    // the same time would take for the other application's.
    m_heldByOther = MainFrame::isVX417Running();
    if (m_heldByOther) {
        wxLogMessage("VX-417 is running");
        return false;
    }
    norv::CHIDPort port;
    norvcode::REV3Interface device;
    try {
        OpenDevice(port, device);
    } catch (const plkutil::Throwable& e) {
        // No interface on USB is the normal state of a poll: the read keeps
        // quiet about it.
        if (m_kind != 0) {
            wxLogError("%s", Text(e));
            Log(Text(e));
        }
        m_sdValid = false;
        return false;
    }
    try {
        if (m_kind == 0)
            ReadInformation(device);
        else
            device.setWifiConfig(&m_newWifiConfig);
        return true;
    } catch (const plkutil::Throwable& e) {
        wxLogError("%s", Text(e));
        m_sdValid = false;
        return false;
    }
}

void Future::ReadInformation(norvcode::REV3Interface& device)
{
    m_infoIncomplete = false;
    const std::string previous = m_serialNo;
    device.getSerialNo(m_serialNo);
    // Another interface, swapped in between two reads: what was kept of the
    // last one (its memory card) is not this one's.
    if (m_serialNo != previous)
        m_sdValid = false;

    try {
        device.getWifiDetail(&m_wifiDetail);
        device.getWifiConfig(&m_wifiConfig);
    } catch (const plkutil::Exception& e) {
        if (Vanished(e))
            throw;
        wxLogMessage("Failed to get Wifi info: %s", Text(e));
        m_infoIncomplete = true;
        return;
    }

    try {
        device.getCBVersion(&m_cbVersion);
        device.getVersions(&m_versions);
        // Code blocks before 0.47 know nothing of registration, before 0.63
        // nothing of the update status.
        const unsigned cbMinor = m_cbVersion.cbMinor.get();
        m_registered = true;
        if (m_cbVersion.cbMajor != 0 || cbMinor >= 47)
            m_registered = device.isRegistered();
        if (m_cbVersion.cbMajor != 0 || cbMinor >= 63)
            device.getUpdateStatus(&m_updateStatus);
    } catch (const plkutil::Exception& e) {
        if (Vanished(e))
            throw;
        wxLogMessage("Failed to get CB version: %s", Text(e));
        m_infoIncomplete = true;
        return;
    }

    // Firmware before 0.247 has no memory-card query.
    if (m_versions.fwMajor == 0 && m_versions.fwMinor.get() < 247) {
        std::memset(&m_sdDetail, 0, sizeof m_sdDetail);
        m_sdValid = false;
    } else if (!m_sdValid) {
        try {
            device.getSDDetail(&m_sdDetail);
            m_sdValid = true;
        } catch (const plkutil::Exception&) {
            wxLogMessage("Failed to get SD details");
        }
    }
}

void Future::Success()
{
    Delivered();
    if (m_owner)
        m_owner->FutureDone(true);
}

void Future::Fail()
{
    Delivered();
    if (m_owner)
        m_owner->FutureDone(false);
}

// ------------------------------------------------------------------- scan

bool ScanFuture::Exec()
{
    if (MainFrame::isVX417Running()) {
        wxLogMessage("VX-417 is running");
        return false;
    }
    try {
        norv::CHIDPort port;
        norvcode::REV3Interface device;
        OpenDevice(port, device);
        device.scanWiFi(m_results);
        return true;
    } catch (const plkutil::Throwable& e) {
        wxLogError("%s", Text(e));
        return false;
    }
}

void ScanFuture::Success()
{
    Delivered();
    if (m_owner)
        m_owner->ScanDone(true);
}

void ScanFuture::Fail()
{
    Delivered();
    if (m_owner)
        m_owner->ScanDone(false);
}
