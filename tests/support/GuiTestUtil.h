// Helpers for in-process window tests.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/popupwin.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/window.h>

namespace vxtest {

// Lets the toolkit process what is pending: events, idle handlers, deferred
// destruction.
inline void Pump(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
    }
}

// Pumps until `condition` holds or `limit` passes.
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Pump(1);
        wxMilliSleep(5);
    }
    return true;
}

// Whether a static text in `window` or below it reads `label`.
inline bool HasLabel(wxWindow* window, const wxString& label)
{
    if (window->IsKindOf(wxCLASSINFO(wxStaticText)) && static_cast<wxStaticText*>(window)->GetLabelText() == label)
        return true;
    for (wxWindow* child : window->GetChildren())
        if (HasLabel(child, label))
            return true;
    return false;
}

// The pop-up windows (tool tips) on the screen, below any of the program's
// top-level windows, that show a static text reading `label`.
inline std::vector<wxWindow*> ShownPopupsWithLabel(const wxString& label)
{
    std::vector<wxWindow*> found;
    std::function<void(wxWindow*)> visit = [&](wxWindow* window) {
        if (window->IsKindOf(wxCLASSINFO(wxPopupWindow)) && window->IsShown() &&
            !wxTheApp->IsScheduledForDestruction(window) && HasLabel(window, label))
            found.push_back(window);
        for (wxWindow* child : window->GetChildren())
            visit(child);
    };
    for (wxWindow* top : wxTopLevelWindows)
        visit(top);
    return found;
}

// Answers every modal dialog at once with `answer`, recording the messages
// of message boxes; installed for the lifetime of the object.
class ModalRecorder : public wxModalDialogHook {
public:
    explicit ModalRecorder(int answer = wxID_OK) : m_answer(answer) { Register(); }
    ~ModalRecorder() override { Unregister(); }

    std::vector<wxString> messages;
    std::vector<wxString> captions;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            messages.push_back(box->GetMessage());
            captions.push_back(box->GetTitle());
        } else {
            messages.push_back(wxEmptyString);
            captions.push_back(dialog->GetTitle());
        }
        return m_answer;
    }
    void Exit(wxDialog*) override {}

private:
    int m_answer;
};

} // namespace vxtest
