// The program's service library, opened when a job first talks to the
// online service (see service/ServiceInterface.h for why it is a library).
//
// It is looked for at <prefix>/<libdir>/vx417wifi-utility/ beside the
// executable's <prefix>/bin (or <build>/app): where the package installs it,
// and where the build tree puts it. A program that has the library's code
// linked in (the GUI tests) uses that instead.
#pragma once

#include <wx/string.h>

#include "service/ServiceInterface.h"

// The service, loaded on the first call (from any thread; the calls are
// serialised). Null when the library cannot be loaded or is of another
// version: `message` then holds the user's text and the log says why. A
// later call tries again.
const vxservice::Service* vxServiceLibrary(wxString& message);

// Where the library is looked for, for the program at `executable`.
wxString vxServiceLibraryPathOf(const wxString& executable);

// At the end of the program, after the worker has ended: lets the library
// undo its set-up, if it was ever loaded. The library stays mapped.
void vxShutdownServiceLibrary();
