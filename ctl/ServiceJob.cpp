/*
 * Ties one service command to the service library, the terminal and the signals. Open() loads the
 * library and creates the conversation, which calls back into the job with progress and with the
 * start and end of the risky part of a firmware update. When a call fails, Failed() turns the stop
 * state and the conversation's last failure into a message and an exit status.
 */
#include "ctl/ServiceJob.h"

#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "ctl/Ctl.h"
#include "ctl/Output.h"
#include "service/ServiceLibrary.h"

namespace vxctl {

void ErrLines(const wxString& text)
{
    wxStringTokenizer lines(text, "\n", wxTOKEN_RET_EMPTY_ALL);
    while (lines.HasMoreTokens())
        Err(TerminalSafe(lines.GetNextToken()));
}

ServiceJob::ServiceJob(bool showProgress) : m_showProgress(showProgress)
{
    m_progress = std::make_unique<ServiceProgress>(isatty(STDOUT_FILENO) == 1, [this](const std::string& html) {
        return PageText(html);
    });
    // Before the library is loaded, so that no thread of it can take a
    // signal meant for this one.
    m_interrupts = std::make_unique<Interrupts>([this](const wxString& warning) { m_progress->Note(warning); });
}

ServiceJob::~ServiceJob()
{
    // Released in the destructor's body, while the progress and signal members still exist for a
    // callback. Of those two, m_interrupts is declared last and so destroyed first, since its
    // handler uses m_progress.
    if (m_conversation)
        m_conversation->Release();
}

vxservice::Conversation* ServiceJob::Open()
{
    if (m_conversation)
        return m_conversation;
    wxString message;
    m_service = vxServiceLibrary(message);
    if (!m_service) {
        ErrLines(message);
        return nullptr;
    }
    m_conversation = m_service->NewConversation(*this);
    return m_conversation;
}

std::string ServiceJob::PageText(const std::string& html) const
{
    return m_service ? m_service->PageText(html) : std::string();
}

void ServiceJob::PostProgressEvent(const wxString& text, int max, int pos) const
{
    if (m_showProgress)
        m_progress->Show(text, max, pos);
}

void ServiceJob::FirmwareAtRisk(bool atRisk)
{
    wxLogMessage("The firmware update %s the interface's application", atRisk ? "has left" : "is back from");
    // While guarded, a first Ctrl-C only warns, as the interface has no complete application to
    // return to.
    m_interrupts->SetGuarded(atRisk);
}

int ServiceJob::Failed(const wxString& message, bool interfaceText)
{
    m_progress->Finish();
    // A stop outranks the conversation's own failure, because a call cut short by a signal may
    // report the cut as some other error.
    const vxservice::EFailure failure =
        m_interrupts->Stopped() ? vxservice::EStopped
                                : (m_conversation ? m_conversation->LastFailure() : vxservice::ENoFailure);
    switch (failure) {
    case vxservice::EStopped:
        wxLogMessage("Stopped by a signal%s", m_interrupts->StoppedGuarded() ? " while the firmware was written" : "");
        if (m_interrupts->StoppedGuarded())
            Err(_("Stopped. The interface is left in recovery mode (its bootloader): vx417ctl update install "
                  "writes its firmware again."));
        else
            Err(_("Stopped."));
        return KExitFailed;
    case vxservice::ENoInterface:
        ErrLines(message);
        return KExitNoInterface;
    case vxservice::EInterfaceFailed:
        // This case can only come from LastFailure(), so m_conversation is not null here.
        if (interfaceText)
            ErrLines(wxString::Format(_("Unable to communicate with the VX-417wifi device: %s"),
                                      m_conversation->LastFailureText()));
        else
            ErrLines(message);
        return KExitInterfaceError;
    case vxservice::EServiceFailed:
        ErrLines(message);
        return KExitServiceError;
    case vxservice::ENoFailure:
        break;
    }
    ErrLines(message);
    return KExitFailed;
}

} // namespace vxctl
