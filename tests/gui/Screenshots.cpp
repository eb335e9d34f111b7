// Takes screenshots of the program's windows for the README: builds each
// window as the program does, waits until it is on the screen and drawn,
// and captures it with ImageMagick's import. Run by scripts/screenshots.
#include <cstdio>
#include <cstring>

#include <gtk/gtk.h>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "app/CAboutDlg.h"
#include "app/CHtmlDialog.h"
#include "app/MyTaskBarIcon.h"
#include "app/VX417WiFiApp.h"
#include "tests/support/GuiTestUtil.h"
#include "tests/support/SampleDevice.h"
#include "ui/MainFrame.h"

// Last: Xlib's macros (Success, None, ...) clash with names above.
#include <gdk/gdkx.h>
// The jobs' Success() is called below.
#undef Success

namespace {

bool capture(wxWindow* window, const wxString& path)
{
    window->Show(true);
    window->Raise();
    if (!vxtest::PumpUntil([&] { return gtk_widget_get_mapped(window->GetHandle()); }))
        return false;
    // Let it draw: a few rounds of events and a short settle.
    for (int i = 0; i < 20; ++i) {
        vxtest::Pump(2);
        wxMilliSleep(25);
    }
    const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(window->GetHandle()));
    const wxString command = wxString::Format("import -window 0x%lx \"%s\"", xid, path);
    const long rc = wxExecute(command, wxEXEC_SYNC);
    std::printf("%s: %s\n", (const char*)path.utf8_str(), rc == 0 ? "ok" : "failed");
    return rc == 0;
}

void sampleRecords(MainFrame& f)
{
    vxtest::FillSampleRecords(f);
    f.m_serialText->SetLabel("VX1 123 456");
    f.m_ipText->SetLabel("192.168.1.20");
    f.m_wifiNetworkText->SetLabel("Garage");
    f.m_deviceList->Append("VX1 123 456 : 192.168.1.20");
    f.m_deviceList->Append("VX1 123 457 : 192.168.1.31");
    f.m_deviceList->SetSelection(0);
    f.EnableUSBButtons(true);
    f.m_identifyButton->Enable();
    f.m_openWebButton->Enable();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const wxString out = wxString::FromUTF8(argv[1]);
    int one = 1;
    char* args[] = {argv[0], nullptr};
    if (!wxEntryStart(one, args))
        return 2;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    VX417WiFiApp& app = wxGetApp();
    app.SetAppName(VX_APP_NAME);
    bool ok = true;
    {
        MyTaskBarIcon* tray = new MyTaskBarIcon(wxTBI_CUSTOM_STATUSITEM);
        app.m_taskBarIcon = tray;
        MainFrame* frame = tray->m_frame;
        sampleRecords(*frame);
        // Room on the right for the help dialog, which opens beside it.
        frame->Move(40, 40);
        ok &= capture(frame, out + "/main-window.png");

        wxCommandEvent help(wxEVT_BUTTON, ID_HELP_BUTTON);
        frame->OnHelpButtonClick(help);
        ok &= capture(frame->m_helpDlg, out + "/help.png");

        wxCommandEvent details(wxEVT_BUTTON, ID_DETAILS_BUTTON);
        frame->OnInterfaceDataButtonClick(details);
        ok &= capture(frame->m_infoDlg, out + "/device-details.png");

        wxCommandEvent about(wxEVT_MENU, ID_MENU_ABOUT);
        tray->OnMenuAbout(about);
        ok &= capture(tray->m_aboutDlg, out + "/about.png");

        // A weekly check that finds a firmware update, as the service answers it.
        CChkUpdateFuture& check = tray->m_chkUpdateFuture;
        check.m_automatic = true;
        auto* update = check.m_lastResponse.mutable_updateresponse();
        check.m_lastResponse.set_type(norvcoderpc::pbResponse::EUpdateResponse);
        update->set_updatehtml("<html><body><p><b>A firmware update is available</b></p>"
                               "<p>Version 0.252 improves WiFi reconnection after the ignition is switched "
                               "off. Keep the interface plugged in during the update.</p>"
                               "<p><mybutton id=2000 name='Update now'></p></body></html>");
        update->set_fwupdateavailable(true);
        check.Success();
        ok &= capture(tray->m_htmlDlg, out + "/update-offer.png");

        // The offer's button starts the update: its dialog has no button.
        tray->StartFWUpdate();
        wxCommandEvent progress(wxEVT_BUTTON, ID_TASK_PROGRESS);
        progress.SetString(_("Writing firmware to the interface, do not unplug it."));
        progress.SetExtraLong(500);
        progress.SetInt(210);
        tray->OnProgressEvt(progress);
        tray->m_htmlDlg->SetTitle(_("Firmware upgrade"));
        ok &= capture(tray->m_htmlDlg, out + "/firmware-progress.png");
    }
    return ok ? 0 : 1;
}
