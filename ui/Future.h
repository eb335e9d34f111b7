// The USB jobs of the main window: the device-information read (or, with
// m_kind 1, the WiFi configuration write) and the WiFi scan. Exec() runs on
// the runner's worker and touches only the job's own fields and the device;
// Success()/Fail() hand the outcome to the window on the GUI thread.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

#include "norvcode/DeviceInformation.h"
#include "norvcode/DeviceRecords.h"
#include "plkutil/MFunctionPointer.h"

class FutureTask;
class MainFrame;

namespace norvcode {
class REV3Interface;
}

// A job of the window that is queued at most once at a time. m_queued is
// set by the window when the runner takes the job and cleared when the
// result arrives, both on the GUI thread: a job object holds the results of
// one run, so no second run may start before the window has read them.
class CWindowJob : public MFunctionPointer {
public:
    // Queues the job unless it is queued or running already. force = false
    // asks the runner to take it only when idle (FutureTask::Call).
    bool Queue(bool force);
    bool IsQueued() const { return m_queued; }

    MainFrame* m_owner = nullptr;
    FutureTask* m_runner = nullptr;

protected:
    // Called by Success()/Fail() before the window sees the result.
    void Delivered() { m_queued = false; }

private:
    bool m_queued = false;
};

// The records of the read are the CDeviceInformation it derives from.
class Future : public CWindowJob, public norvcode::CDeviceInformation {
public:
    Future();

    bool Exec() override;
    void Success() override;
    void Fail() override;
    void Log(const wxString& text);

    int m_kind;         // 0 read the device information, 1 write m_newWifiConfig
    bool m_heldByOther; // the read found the other application's lock
    norvcode::TWifiConfigTag m_newWifiConfig;
};

class ScanFuture : public CWindowJob {
public:
    bool Exec() override;
    void Success() override;
    void Fail() override;

    std::vector<norvcode::TScanResultTag> m_results;
};
