#include "app/CWiFiDiagnostics.h"

#include <algorithm>
#include <cstring>

#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "app/VX417WiFiApp.h"
#include "norvcode/PingStatistics.h"
#include "resources/Resources.h"

namespace {
// The request's fixed values: the job pauses this long after each ping, and
// each reply line reports this many bytes.
constexpr unsigned kPauseMs = 1000;
constexpr unsigned kPingSize = 64;
} // namespace

wxBEGIN_EVENT_TABLE(CWiFiDiagnostics, wxFrame)
    EVT_BUTTON(ID_DIAG_START, CWiFiDiagnostics::OnStartButtonClick)
    EVT_BUTTON(wxID_CLOSE, CWiFiDiagnostics::OnCloseClick)
wxEND_EVENT_TABLE()

CWiFiDiagnostics::CWiFiDiagnostics()
{
    Init();
}

CWiFiDiagnostics::CWiFiDiagnostics(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                                   const wxSize& size, long style)
{
    Init();
    Create(parent, id, title, pos, size, style);
}

void CWiFiDiagnostics::Init()
{
    m_log = nullptr;
    m_address = nullptr;
    m_pingCount = nullptr;
    m_pingTimeout = nullptr;
    m_startButton = nullptr;
    m_closeButton = nullptr;
    m_resultPending = false;
    m_closing = false;
}

bool CWiFiDiagnostics::Create(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                              const wxSize& size, long style)
{
    if (!wxFrame::Create(parent, id, title, pos, size, style, "frame"))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

CWiFiDiagnostics::~CWiFiDiagnostics()
{
    // Normally Destroy() has let the result arrive first; a window deleted
    // directly (the toolkit's clean-up at exit) must not leave the worker
    // with its job. Only then does the GUI thread wait, and the stopped run
    // ends within its current read.
    ReleaseJob();
    FutureTask& runner = wxGetApp().m_task;
    while (runner.IsPending(&m_diagFuture))
        wxMilliSleep(20);
    runner.Unbind(wxEVT_BUTTON, &CWiFiDiagnostics::OnPingEvt, this, ID_PING_EVENT);
}

void CWiFiDiagnostics::CreateControls()
{
    wxBoxSizer* frameSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(frameSizer);

    wxPanel* panel = new wxPanel(this, ID_DIAG_PANEL, wxDefaultPosition, wxDefaultSize,
                                 wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    frameSizer->Add(panel, 1, wxEXPAND);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(sizer);

    m_log = new wxTextCtrl(panel, ID_DIAG_OUTPUT, wxEmptyString, wxDefaultPosition, wxSize(380, 150),
                           wxTE_MULTILINE | wxTE_READONLY);
    sizer->Add(m_log, 1, wxEXPAND | wxALL, 5);

    wxFlexGridSizer* grid = new wxFlexGridSizer(2);
    sizer->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    grid->Add(new wxStaticText(panel, wxID_STATIC, _("Address")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_address = new wxTextCtrl(panel, ID_DIAG_ADDRESS, wxEmptyString, wxDefaultPosition, wxSize(150, -1));
    // Expanding fills the cell, which centres it vertically as well (the
    // toolkit refuses both flags together).
    grid->Add(m_address, 0, wxEXPAND | wxALL, 5);
    grid->Add(new wxStaticText(panel, wxID_STATIC, _("Ping Count")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_pingCount = new wxSpinCtrl(panel, ID_DIAG_COUNT, "10", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1,
                                 100, 10);
    grid->Add(m_pingCount, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(new wxStaticText(panel, wxID_STATIC, _("Ping Timeout")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_pingTimeout = new wxSpinCtrl(panel, ID_DIAG_TIMEOUT, "1000", wxDefaultPosition, wxDefaultSize,
                                   wxSP_ARROW_KEYS, 50, 2000, 1000);
    grid->Add(m_pingTimeout, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_startButton = new wxButton(panel, ID_DIAG_START, _("Start"));
    buttons->Add(m_startButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_closeButton = new wxButton(panel, wxID_CLOSE, _("&Close"));
    buttons->Add(m_closeButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    SetIcon(GetIconResource("vx417wifi.xpm"));

    FutureTask& runner = wxGetApp().m_task;
    m_diagFuture.m_owner = this;
    m_diagFuture.m_sink = &runner;
    runner.Bind(wxEVT_BUTTON, &CWiFiDiagnostics::OnPingEvt, this, ID_PING_EVENT);
}

wxBitmap CWiFiDiagnostics::GetBitmapResource(const wxString& name)
{
    return vxBitmapResource(name);
}

wxIcon CWiFiDiagnostics::GetIconResource(const wxString&)
{
    return vxApplicationIcon();
}

void CWiFiDiagnostics::OnStartButtonClick(wxCommandEvent&)
{
    if (m_startButton->GetLabel() == _("Stop")) {
        m_diagFuture.m_stop = true;
        m_startButton->SetLabel(_("Start"));
        // Until the stopped run has delivered its result (see the class).
        m_startButton->Disable();
        return;
    }
    if (m_resultPending)
        return;
    wxString address = m_address->GetValue();
    if (wxString(address).Trim(true).length() < 3)
        return;

    m_diagFuture.m_stop = false;
    m_log->Clear();

    norvcode::TPingReqTag& request = m_diagFuture.m_request;
    std::memset(&request, 0, sizeof request);
    request.address = 0;
    // As entered; a text that fills the field has no terminator.
    const wxScopedCharBuffer host = address.utf8_str();
    std::memcpy(request.host, host.data(), std::min(host.length(), sizeof request.host));
    request.timeout = static_cast<uint16_t>(m_pingTimeout->GetValue());
    request.interval = kPauseMs;
    request.count = 1;
    request.size = kPingSize;
    request.counted = 1;
    m_diagFuture.m_count = static_cast<uint32_t>(m_pingCount->GetValue());

    if (!wxGetApp().m_task.Call(&m_diagFuture, true)) {
        wxLogError("The ping run could not be queued.");
        return;
    }
    m_resultPending = true;
    m_startButton->SetLabel(_("Stop"));
}

void CWiFiDiagnostics::OnCloseClick(wxCommandEvent&)
{
    Close();
}

void CWiFiDiagnostics::OnPingEvt(wxCommandEvent& event)
{
    if (event.GetClientData() != &m_diagFuture) {
        event.Skip();
        return;
    }
    if (m_closing)
        return;
    const unsigned seq = static_cast<unsigned>(event.GetInt());
    const unsigned time = static_cast<unsigned>(event.GetExtraLong());
    m_log->AppendText(norvcode::PingReplyLine(static_cast<unsigned>(m_diagFuture.m_request.size.get()),
                                              event.GetString(), seq, time));
}

void CWiFiDiagnostics::OnDone(bool ok)
{
    m_resultPending = false;
    if (m_closing) {
        wxFrame::Destroy();
        return;
    }
    m_startButton->SetLabel(_("Start"));
    m_startButton->Enable();
    const DiagFuture& job = m_diagFuture;
    if (!ok) {
        m_log->AppendText(job.m_error);
        return;
    }
    m_log->AppendText(norvcode::PingSummary(m_address->GetValue(), static_cast<unsigned>(m_pingTimeout->GetValue()),
                                            job.m_avg, job.m_min, job.m_max,
                                            norvcode::PingLoss(job.m_lost, job.m_sent)));
}

void CWiFiDiagnostics::ReleaseJob()
{
    FutureTask& runner = wxGetApp().m_task;
    m_diagFuture.m_stop = true;
    // A run that has not begun would only open the interface for nobody.
    if (runner.Withdraw(&m_diagFuture))
        m_resultPending = false;
}

bool CWiFiDiagnostics::Destroy()
{
    if (m_closing)
        return true;
    m_closing = true;
    ReleaseJob();
    if (m_resultPending) {
        // The GUI thread never waits for the run here: an interface that
        // keeps a read going would freeze every window. The result event on
        // its way points at m_diagFuture, so OnDone destroys the window
        // once it has arrived.
        Hide();
        return true;
    }
    return wxFrame::Destroy();
}
