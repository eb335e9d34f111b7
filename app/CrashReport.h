// What a fatal signal (a bad memory access, a bus error, an illegal
// instruction, an arithmetic fault) does, on whichever thread it lands.
//
// wxWidgets' own trapping (wxHandleFatalExceptions) runs the whole report,
// preview dialog included, inside the handler of the thread that took the
// signal, and ends with abort(). That puts GTK calls on threads that must
// never make them, deadlocks when the GUI thread was interrupted inside Xlib
// (the display lock is held), runs a second report when a second signal
// arrives, and loses the signal's status. Here instead:
//
// - One handler for the four signals on every thread. The first signal of
//   the process makes the report (VX417WiFiApp::OnFatalException, on the
//   thread that took it, so that the report's stack is the crashed one).
//   Any later one, on any thread (GTK crashing under the preview, say), ends
//   the process at once with its own status. The handlers run with
//   SA_NODEFER so that a second signal on the same thread is not held back
//   until the first handler returns.
// - The preview is shown only on the GUI thread, and only when that thread
//   was waiting in its event loop's poll, where it holds none of GTK's,
//   GLib's or Xlib's locks and a nested modal loop is what it would run
//   anyway. A wrapper around the main context's poll function marks that
//   state; the GUI thread reads it in its own signal handler, so the test is
//   exact and takes no lock. A crash on another thread asks the GUI thread
//   with a signal of its own (a real-time one); the GUI thread answers at
//   once, whatever it is doing: it shows the preview in that handler when it
//   was idle, or says it is busy. Without the preview the report is written
//   without asking and its place logged.
// - A watchdog thread, started with the handlers and blocking every signal,
//   is woken by the first fatal signal. If the process still exists
//   kCrashWatchdogSeconds later (a lock held by the crashed code, a preview
//   nobody answers), it removes the unfinished report's files and ends the
//   process with that signal.
// - The process ends by re-raising the signal with its default action: the
//   parent sees it killed by that signal (a core file where enabled).
//
// A stack overflow is not reported: without an alternate signal stack the
// kernel ends the process with SIGSEGV itself, which is the bound we want.
//
// VX_TEST_CRASH_WATCHDOG_SECONDS, read once at installation, can shorten the
// watchdog's bound (never lengthen or disable it) so that tests reach the
// watchdog without waiting minutes.
#pragma once

class wxDebugReport;
class wxString;

constexpr unsigned kCrashWatchdogSeconds = 120;

enum class CrashPreview {
    Accepted, // the user chose to keep the report
    Declined, // the user chose to drop it
    NotShown, // the preview could not be shown safely: keep the report unasked
};

// On the GUI thread, once the log target exists: installs the handlers, the
// poll wrapper and the watchdog.
void vxInstallCrashHandler();

// On the GUI thread after its event loop has ended, before the log target is
// destroyed: fatal signals get their default action back.
void vxRemoveCrashHandler();

// For the report being made for a fatal signal, on the thread that took it:
// shows the toolkit's standard preview where that is safe (see above).
CrashPreview vxPreviewCrashReport(wxDebugReport& report);

// The report's temporary folder, removed by the watchdog should the report
// not finish; an empty name once the report is done with.
void vxNoteCrashReportFolder(const wxString& folder);
