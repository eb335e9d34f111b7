// Handlers of the main window whose work arrives with the device features:
// the USB poll and WiFi jobs, the registration.
#include "ui/MainFrame.h"

void MainFrame::OnTimer(wxTimerEvent&) {}
void MainFrame::OnSlowTimer(wxTimerEvent&) {}
void MainFrame::OnScanButtonClick(wxCommandEvent&) {}
void MainFrame::OnConnectButtonClick(wxCommandEvent&) {}
void MainFrame::OnRegisterButtonClick(wxCommandEvent&) {}
