#include "app/NestedLoops.h"

#include <chrono>

#include <gtk/gtk.h>

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "app/VX417WiFiApp.h"

bool vxInNestedLoop()
{
    // The main loop dispatches at depth 1; a yield, gtk_dialog_run() and a
    // popup menu's loop each dispatch one level deeper.
    return g_main_depth() > 1;
}

void vxCancelNestedLoops()
{
    // The toolkit's own modal dialogs run a loop of the toolkit. dynamic_cast,
    // not wxDynamicCast: the macro casts to the target type before it checks,
    // which is itself undefined for a window of another type.
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal())
            dialog->EndModal(dialog->GetEscapeId() == wxID_ANY ? wxID_CANCEL : dialog->GetEscapeId());
    }
    // Message boxes are native dialogs in gtk_dialog_run(), and a popup
    // menu is a menu shell in a popup window; neither is one of the
    // toolkit's windows.
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (!gtk_widget_get_visible(widget))
            continue;
        if (GTK_IS_DIALOG(widget) && gtk_window_get_modal(GTK_WINDOW(widget))) {
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
            continue;
        }
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
        if (child && GTK_IS_MENU_SHELL(child))
            gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
    }
    g_list_free(windows);
}

EYieldEnd vxYieldWhile(wxWindow* window, const std::function<bool()>& busy, long limitMs)
{
    const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop && loop->IsYielding())
        return EYieldEnd::EGaveUp;
    const wxWeakRef<wxWindow> alive(window);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        wxSafeYield(window);
        if (!alive || alive->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(alive.get()) ||
            wxGetApp().ExitRequested())
            return EYieldEnd::EAbandoned;
        if (!busy())
            return EYieldEnd::EIdle;
        if (std::chrono::steady_clock::now() >= deadline)
            return EYieldEnd::EGaveUp;
        wxMilliSleep(10);
    }
}
