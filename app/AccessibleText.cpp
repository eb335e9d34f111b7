/*
 * Passes a window's name and progress-bar role to ATK through its GTK widget; with no window or no
 * widget nothing is set, and in builds other than wxGTK both functions do nothing.
 */
#include "app/AccessibleText.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>

namespace {
AtkObject* accessibleOf(wxWindow* window)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    return widget ? gtk_widget_get_accessible(widget) : nullptr;
}
} // namespace

void SetAccessibleName(wxWindow* window, const wxString& name)
{
    if (AtkObject* accessible = accessibleOf(window))
        atk_object_set_name(accessible, name.utf8_str());
}

void SetAccessibleProgressBar(wxWindow* window)
{
    if (AtkObject* accessible = accessibleOf(window))
        atk_object_set_role(accessible, ATK_ROLE_PROGRESS_BAR);
}

#else

void SetAccessibleName(wxWindow*, const wxString&) {}
void SetAccessibleProgressBar(wxWindow*) {}

#endif
