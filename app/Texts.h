// Translation of texts that are not plain ASCII.
//
// _() converts its narrow argument with the C library's current locale, which
// mangles UTF-8 (the ellipsis U+2026 of "Connecting…") whenever the program
// runs under a non-UTF-8 locale. _U() decodes the literal as UTF-8 first;
// the message catalogs are extracted with --keyword=_U as well.
#pragma once

#include <wx/intl.h>
#include <wx/string.h>

#define _U(text) wxGetTranslation(wxString::FromUTF8(text))
