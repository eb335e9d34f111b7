// The names the utility and its command line share: the application's name
// and version, the lock files that keep two programs off one interface, and
// the message catalogs.
#pragma once

#include <wx/version.h>

#define VX_APP_NAME "VX-417wifi Utility"
#define VX_APP_VERSION "2203.1"
// The single-instance lock of the utility (in the home folder). The command
// line holds it too while it uses the interface on USB.
#define VX_INSTANCE_LOCK_NAME "VX-417wifiUtility"
// The lock of the other PC application, which owns the interface while it
// runs.
#define VX_OTHER_APP_LOCK_NAME "VX-417"

// Message catalogs: the program's own texts, <lang>/LC_MESSAGES/<name>.mo
// (po/), and the toolkit's own texts under the name the toolkit's
// translations are installed with.
#define VX_MESSAGES_CATALOG "vx417wifi-utility"
#define VX_STD_CATALOG "wxstd-" wxSTRINGIZE(wxMAJOR_VERSION) "." wxSTRINGIZE(wxMINOR_VERSION)
