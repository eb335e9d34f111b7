// Helpers for tests that drive the toolkit's event processing by hand.
#pragma once

#include <chrono>
#include <functional>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace vxtest {

// Processes pending events and flushes logs until `condition` holds or
// `limit` passes. Returns whether the condition held.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->ProcessPendingEvents();
        wxLog::FlushActive();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxMilliSleep(2);
    }
}

} // namespace vxtest
