// The loops the GUI thread runs inside the main event loop: a handler that
// yields while a job ends, a modal message box, a popup menu. A request to
// end the program that arrives in one of them (a termination signal, the
// tray's Exit) is only noted there; the windows go once the main loop has
// control again (VX417WiFiApp::RequestExit()).
#pragma once

#include <functional>

class wxWindow;

// Whether the GUI thread is inside a loop nested in the main one.
bool vxInNestedLoop();

// Ends the modal boxes and popup menus that hold nested loops, as Escape
// would: each of them returns to the code that opened it.
void vxCancelNestedLoops();

enum class EYieldEnd {
    // busy() turned false: the handler goes on.
    EIdle,
    // The window went (or is going) or the program is ending: the handler
    // returns at once and touches nothing of its window.
    EAbandoned,
    // `limitMs` passed, or the GUI thread is already yielding for another
    // handler (a second yield inside it could never end first): the handler
    // gives up on its action.
    EGaveUp,
};

// Handles events (as wxSafeYield(window) does) until busy() is false.
EYieldEnd vxYieldWhile(wxWindow* window, const std::function<bool()>& busy, long limitMs);
