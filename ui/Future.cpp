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

Future::Future() : m_kind(0), m_heldByOther(false)
{
    std::memset(&m_newWifiConfig, 0, sizeof m_newWifiConfig);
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
            norvcode::ReadDeviceInformation(device, *this);
        else
            device.setWifiConfig(&m_newWifiConfig);
        return true;
    } catch (const plkutil::Throwable& e) {
        wxLogError("%s", Text(e));
        m_sdValid = false;
        return false;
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
