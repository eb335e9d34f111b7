// Handlers of the main window whose work arrives with the device features:
// the USB poll and WiFi jobs, the network discovery, the registration.
#include "ui/MainFrame.h"

void MainFrame::discover() {}
void MainFrame::OnTimer(wxTimerEvent&) {}
void MainFrame::OnSlowTimer(wxTimerEvent&) {}
void MainFrame::OnSocketTimer(wxTimerEvent&) {}
void MainFrame::OnSockEvent(wxSocketEvent&) {}
void MainFrame::OnScanButtonClick(wxCommandEvent&) {}
void MainFrame::OnConnectButtonClick(wxCommandEvent&) {}
void MainFrame::OnRegisterButtonClick(wxCommandEvent&) {}
void MainFrame::OnListboxSelected(wxCommandEvent&) {}
void MainFrame::OnListboxDoubleClicked(wxCommandEvent&) {}
void MainFrame::OnScandevicesButtonClick(wxCommandEvent&) {}
void MainFrame::OnIdentifyButtonClick(wxCommandEvent&) {}
void MainFrame::OnSelectWifiButtonClick(wxCommandEvent&) {}
