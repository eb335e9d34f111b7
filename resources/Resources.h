// The program's built-in images.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

// The PNG image "Service", "Speaker" or "Cloud"; an invalid bitmap for any
// other name.
wxBitmap vxBitmapResource(const wxString& name);

// The 128 x 128 application image (tray and window icon).
wxIcon vxApplicationIcon();
wxBitmap vxApplicationBitmap();
