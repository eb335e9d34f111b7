#include "resources/Resources.h"

#include <wx/image.h>
#include <wx/module.h>
#include <wx/mstream.h>

#include "resources/vx417wifi.xpm"

extern const unsigned char vx_res_Service[];
extern const unsigned long vx_res_Service_size;
extern const unsigned char vx_res_Speaker[];
extern const unsigned long vx_res_Speaker_size;
extern const unsigned char vx_res_Cloud[];
extern const unsigned long vx_res_Cloud_size;

namespace {
// The tray icon and the main window's icon are the same image, set one
// after the other at start-up; reading the 128 x 128 XPM text takes
// milliseconds there, so it is read once and the bitmap (shared by
// reference) handed out after that.
wxBitmap* cachedApplicationBitmap = nullptr;

// Lets the toolkit free the shared bitmap while it still runs, not in the
// static destructors after it has shut down.
class CResourceModule : public wxModule {
public:
    bool OnInit() override { return true; }
    void OnExit() override
    {
        delete cachedApplicationBitmap;
        cachedApplicationBitmap = nullptr;
    }

private:
    wxDECLARE_DYNAMIC_CLASS(CResourceModule);
};
wxIMPLEMENT_DYNAMIC_CLASS(CResourceModule, wxModule);

wxBitmap fromPng(const unsigned char* data, unsigned long size)
{
    wxMemoryInputStream in(data, size);
    wxImage image(in, wxBITMAP_TYPE_PNG);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}
} // namespace

wxBitmap vxBitmapResource(const wxString& name)
{
    if (name == "Service")
        return fromPng(vx_res_Service, vx_res_Service_size);
    if (name == "Speaker")
        return fromPng(vx_res_Speaker, vx_res_Speaker_size);
    if (name == "Cloud")
        return fromPng(vx_res_Cloud, vx_res_Cloud_size);
    return wxBitmap();
}

wxBitmap vxApplicationBitmap()
{
    if (cachedApplicationBitmap == nullptr || !cachedApplicationBitmap->IsOk()) {
        delete cachedApplicationBitmap;
        cachedApplicationBitmap = new wxBitmap(vx417wifi_xpm);
    }
    return *cachedApplicationBitmap;
}

wxIcon vxApplicationIcon()
{
    wxIcon icon;
    icon.CopyFromBitmap(vxApplicationBitmap());
    return icon;
}
