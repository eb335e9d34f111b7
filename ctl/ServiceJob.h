// A service command's job: the identity towards the service that the
// window's jobs have too (service/ServiceIdentity.h), the service library
// opened on first use (service/ServiceLibrary.h), progress to the terminal
// and Ctrl-C, and the exit status that each kind of failure ends with.
#pragma once

#include <memory>

#include <wx/string.h>

#include "ctl/Interrupts.h"
#include "ctl/ServiceProgress.h"
#include "service/ServiceIdentity.h"

namespace vxctl {

class ServiceJob final : public vxservice::ServiceIdentity {
public:
    // `showProgress`: the conversation's reports go to standard output.
    explicit ServiceJob(bool showProgress);
    ~ServiceJob() override;

    // The library's conversation for this job; null (the reason printed)
    // when the library cannot be loaded.
    vxservice::Conversation* Open();
    // The service page as plain text (Open() has succeeded).
    std::string PageText(const std::string& html) const;

    // Ends the progress display and prints why `conversation`'s last call
    // failed; returns the exit status for it. `message` is the call's text
    // for the user; `interfaceText` formats the cause of an interface
    // failure when `message` says nothing of it (the update check's).
    int Failed(const wxString& message, bool interfaceText);

    void PostProgressEvent(const wxString& text, int max, int pos) const override;
    void FirmwareAtRisk(bool atRisk) override;

    ServiceProgress& Progress() { return *m_progress; }
    Interrupts& Signals() { return *m_interrupts; }

private:
    const vxservice::Service* m_service = nullptr;
    vxservice::Conversation* m_conversation = nullptr;
    bool m_showProgress;
    std::unique_ptr<ServiceProgress> m_progress;
    std::unique_ptr<Interrupts> m_interrupts;
};

// `text` on standard error, a line per line of it, its control characters
// escaped: a text of the service may be part of it.
void ErrLines(const wxString& text);

} // namespace vxctl
