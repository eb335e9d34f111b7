// The yardstick for the utility's start-up, memory and idle CPU figures: the
// least a wxWidgets program with a shown frame and a status-area icon does,
// built against the same toolkit libraries.
#include <wx/app.h>
#include <wx/bmpbndl.h>
#include <wx/frame.h>
#include <wx/taskbar.h>

#include "resources/vx417wifi.xpm"

class BareTrayApp : public wxApp {
public:
    bool OnInit() override
    {
        if (!wxApp::OnInit())
            return false;
        m_icon = new wxTaskBarIcon(wxTBI_CUSTOM_STATUSITEM);
        const wxBitmap image(vx417wifi_xpm);
        m_icon->SetIcon(wxBitmapBundle(image), "bare tray");
        wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Bare tray", wxDefaultPosition, wxSize(600, 600));
        frame->Show(true);
        return true;
    }
    int OnExit() override
    {
        m_icon->RemoveIcon();
        delete m_icon;
        return wxApp::OnExit();
    }

private:
    wxTaskBarIcon* m_icon = nullptr;
};

wxIMPLEMENT_APP(BareTrayApp);
