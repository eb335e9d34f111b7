// The WiFi tests window: the interface on USB pings a host on its WiFi
// network; the window prints one line per ping and a summary in the manner of
// the ping command. The run is the window's own job, m_diagFuture, on the
// shared job runner.
#pragma once

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "app/DiagFuture.h"

enum {
    ID_DIAG_PANEL = 10022,
    ID_DIAG_OUTPUT = 10023,
    ID_DIAG_START = 10024,
    ID_DIAG_ADDRESS = 10026,
    ID_DIAG_COUNT = 10027,
    ID_DIAG_TIMEOUT = 10028,
};

// One job object serves every run of the window, and the worker writes its
// request, answer and statistics while a run goes on. Hence:
//
// - Runs never overlap. From Start until the run's result has arrived
//   (OnDone) no second run is queued: Stop relabels the button "Start" at
//   once, but the button stays disabled until OnDone, so the user sees that
//   the stopped run is still finishing its last ping; a click that reaches
//   the handler meanwhile does nothing.
//
// - The window outlives every use of its job. Destroy() stops the run; a run
//   that has only been queued (behind another job) is taken out of the queue,
//   since nobody would see its outcome and it would open the interface for
//   nothing once that job ends. A run that executes is not waited for: the
//   window hides and destroys itself when the run's result arrives (OnDone),
//   which ends its current ping at the latest.
//
// - Ping events carry their job; a window handles only its own job's events
//   and passes others on, so an old window that is still waiting for its
//   result never prints into a new one. Events of a run always come before
//   its result, so none is left when the window goes, and its binding on the
//   runner goes with it.
class CWiFiDiagnostics : public wxFrame {
public:
    CWiFiDiagnostics();
    CWiFiDiagnostics(wxWindow* parent, int id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxDefaultSize, long style = wxCAPTION | wxCLOSE_BOX);
    ~CWiFiDiagnostics() override;

    bool Create(wxWindow* parent, int id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxCAPTION | wxCLOSE_BOX);
    void CreateControls();

    void OnStartButtonClick(wxCommandEvent& event);
    void OnCloseClick(wxCommandEvent& event);
    void OnPingEvt(wxCommandEvent& event);
    // The run's result (the job's Success() or Fail()).
    void OnDone(bool ok);
    // Stops a run and returns at once (see above); the window goes at once,
    // or when the result arrives.
    bool Destroy() override;

    // A run is queued or executing, or its result has not been handled yet.
    bool IsRunPending() const { return m_resultPending; }

    static wxBitmap GetBitmapResource(const wxString& name);
    static wxIcon GetIconResource(const wxString& name);

    wxTextCtrl* m_log;
    wxTextCtrl* m_address;
    wxSpinCtrl* m_pingCount;
    wxSpinCtrl* m_pingTimeout;
    wxButton* m_startButton;
    wxButton* m_closeButton;
    DiagFuture m_diagFuture;

private:
    void Init();
    // Stops the run and withdraws it if it has not begun; m_resultPending
    // then says whether a result is still on its way.
    void ReleaseJob();

    bool m_resultPending;
    bool m_closing;

    wxDECLARE_EVENT_TABLE();
};
