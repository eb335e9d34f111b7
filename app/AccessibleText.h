// What assistive technologies read of windows that draw their content
// themselves (the HTML page, the progress gauge): the toolkit gives such
// windows no accessible text of their own.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

// The accessible name of `window`, as a label's text would be.
void SetAccessibleName(wxWindow* window, const wxString& name);

// Marks `window` as a progress bar for assistive technologies.
void SetAccessibleProgressBar(wxWindow* window);
