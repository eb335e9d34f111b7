#include "resources/Resources.h"

#include <wx/mstream.h>
#include <wx/image.h>

#include "resources/vx417wifi.xpm"

extern const unsigned char vx_res_Service[];
extern const unsigned long vx_res_Service_size;
extern const unsigned char vx_res_Speaker[];
extern const unsigned long vx_res_Speaker_size;
extern const unsigned char vx_res_Cloud[];
extern const unsigned long vx_res_Cloud_size;

namespace {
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
    return wxBitmap(vx417wifi_xpm);
}

wxIcon vxApplicationIcon()
{
    wxIcon icon;
    icon.CopyFromBitmap(vxApplicationBitmap());
    return icon;
}
