// The registration flow of the main window: the register button starts the
// job (kind 0), which opens the registration page in the browser; a small
// dialog waits for the user to finish there, and either of its buttons
// queues the job again (kind 1) to fetch the registration data. The device
// poll stays stopped from the click until the flow has ended or failed.
#include "ui/MainFrame.h"

#include <wx/log.h>
#include <wx/utils.h>

#include "app/MyTaskBarIcon.h"
#include "app/NestedLoops.h"
#include "app/OkCancelDialog.h"
#include "app/VX417WiFiApp.h"

namespace {

const wxSize kRegisterDialogSize(300, 150);
constexpr long kRegisterDialogStyle = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER;

} // namespace

bool MainFrame::QueueRegistration()
{
    m_registerFuture.m_pending = true;
    if (wxGetApp().m_task.Call(&m_registerFuture, true))
        return true;
    m_registerFuture.m_pending = false;
    wxLogError("The registration job could not be queued.");
    m_registerFuture.SetMessage(_("The registration could not be started."));
    RegisterDone(false);
    return false;
}

void MainFrame::OnRegisterButtonClick(wxCommandEvent&)
{
    if (m_registering) {
        // Only the button gives up: a run that is out still ends as usual,
        // and an open confirmation dialog stays.
        m_registering = false;
        m_registerButton->SetLabel(m_registerLabel);
        m_registerButton->SetToolTip(wxEmptyString);
        return;
    }
    // Exec() reads the kind: a run still out (the user gave up on it with
    // the button) ends before another is set up.
    if (m_registerFuture.m_pending) {
        wxLogMessage("A registration run is still out; the new one is not started.");
        return;
    }

    if (m_deviceTimer)
        m_deviceTimer->Stop();
    // A device read that is out would end in the middle of the flow, and its
    // completion restarts the poll and clears the in-progress flag: it ends
    // first.
    switch (vxYieldWhile(this, [this] { return m_future.IsQueued(); }, kJobWaitLimitMs)) {
    case EYieldEnd::EIdle:
        break;
    case EYieldEnd::EAbandoned:
        return;
    case EYieldEnd::EGaveUp:
        wxLogError("The registration was not started: the device read did not end, or another click waits for it.");
        StartDeviceTimer(1000);
        return;
    }
    if (m_deviceTimer)
        m_deviceTimer->Stop();

    m_registerFuture.m_kind = RegisterFuture::EKindRegister;
    wxBeginBusyCursor();
    m_registering = true;
    m_registerButton->SetLabel(_("Cancel registration"));
    m_registerButton->SetToolTip(_("Waiting for registration to complete, click cancel to stop the update."));
    QueueRegistration();
}

void MainFrame::RegisterDone(bool ok)
{
    if (wxIsBusy())
        wxEndBusyCursor();
    // What the service showed during the run: the registration's own
    // outcome stays readable with its OK button; anything else gives way to
    // the confirmation or the error below.
    const bool registered = ok && m_registerFuture.m_kind == RegisterFuture::EKindFetchData;
    if (m_trayIcon)
        m_trayIcon->EndJobProgress(&m_registerFuture, registered);
    if (registered) {
        // The next read will say so too; the tip asking for a registration
        // is wrong from now on.
        SetDeviceUnregistered(false);
        DismissTipsAt(m_registerButton);
    }

    if (ok && m_registerFuture.m_kind == RegisterFuture::EKindRegister) {
        // The page is open in the browser; the poll waits for the data.
        m_registerFuture.m_kind = RegisterFuture::EKindFetchData;
        OkCancelDialog* dialog = new OkCancelDialog(this, wxID_ANY, wxEmptyString, _("Click OK when done."),
                                                    wxDefaultPosition, kRegisterDialogSize, kRegisterDialogStyle);
        dialog->Bind(wxEVT_BUTTON, &MainFrame::OnRegisterDlgClosed, this, wxID_OK);
        dialog->Bind(wxEVT_BUTTON, &MainFrame::OnRegisterDlgClosed, this, wxID_CANCEL);
        dialog->Show();
        return;
    }

    m_registering = false;
    m_registerButton->SetLabel(m_registerLabel);
    m_registerButton->SetToolTip(wxEmptyString);
    if (!ok) {
        OkCancelDialog* dialog = new OkCancelDialog(this, wxID_ANY, _("Error"), m_registerFuture.GetMessage(),
                                                    wxDefaultPosition, kRegisterDialogSize, kRegisterDialogStyle);
        // OK is the one answer; Return and Escape must not reach the hidden
        // Cancel button.
        dialog->GetCancelButton()->Hide();
        dialog->GetOkButton()->SetDefault();
        dialog->SetDefaultItem(dialog->GetOkButton());
        dialog->GetOkButton()->SetFocus();
        dialog->SetEscapeId(wxID_OK);
        dialog->Layout();
        // Nothing refers to the dialog: it goes when it is answered.
        dialog->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent& event) {
            event.Skip();
            dialog->Destroy();
        }, wxID_OK);
        dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent&) { dialog->Destroy(); });
        dialog->Show();
    }
    StartDeviceTimer(1000);
}

void MainFrame::OnRegisterDlgClosed(wxCommandEvent& event)
{
    // The dialog's own handling follows and hides it; nothing refers to it
    // any more.
    event.Skip();
    if (wxWindow* source = dynamic_cast<wxWindow*>(event.GetEventObject()))
        if (wxWindow* dialog = wxGetTopLevelParent(source))
            dialog->Destroy();
    // A second confirmation dialog (left from a run given up on with the
    // button) answered while the fetch is out adds no run.
    if (m_registerFuture.m_pending)
        return;
    m_registerFuture.m_kind = RegisterFuture::EKindFetchData;
    wxBeginBusyCursor();
    QueueRegistration();
}
