// The commands that talk to the online service: the update check, the
// firmware update and the registration. Each runs the conversations of the
// window's jobs (the service library's) on this thread, with the interface
// on USB held for the whole command (main.cpp claims it first).
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "ctl/Ctl.h"
#include "ctl/Output.h"
#include "ctl/ServiceJob.h"
#include "service/Registration.h"

namespace vxctl {

namespace {

// The update check's verdict: exit status, and the answer filled in.
int Check(ServiceJob& job, vxservice::UpdateCheck& check)
{
    // When the library cannot be loaded, Open() has already printed the reason, so the exit status
    // is all that is left to give.
    vxservice::Conversation* conversation = job.Open();
    if (!conversation)
        return KExitFailed;
    wxString message;
    // With true, Failed() reports an interface failure from the conversation's LastFailureText()
    // instead of `message`.
    if (!conversation->CheckForUpdate(check, message))
        return job.Failed(message, true);
    // A call that succeeded may still carry no update answer. Without this test the callers would
    // go on to read an offer, or the lack of one, from an answer that holds none.
    if (!check.answer.updateResponse) {
        wxLogError("The update check ended without an update answer");
        Err(_("Unknown response from server."));
        return KExitServiceError;
    }
    return KExitOk;
}

void RecoveryTip()
{
    // Goes to standard error, so a --json document stays the only thing this command writes on
    // standard output.
    Err(_("Interface recovery") + ": " +
        _("The interface firmware is corrupted: vx417ctl update install writes it again."));
}

int RunCheck(Context& context)
{
    // No progress display: with reports shown, their lines would mix with the result, and with
    // --json the output would no longer be one document.
    ServiceJob job(false);
    vxservice::UpdateCheck check;
    const int status = Check(job, check);
    if (status != KExitOk)
        return status;

    const vxservice::UpdateAnswer& answer = check.answer;
    // PageText() gives an empty string until the library is open, so this has to come after
    // Check() has succeeded.
    const std::string text = job.PageText(answer.updateHtml);
    wxLogMessage("Update check result%s: %s", answer.firmwareOffered ? " (firmware update offered)" : "",
                 plkutil::Util::LogSafe(text));
    if (check.cbCorrupt)
        RecoveryTip();
    if (context.json) {
        Json document = Json::Object();
        document.Set("firmware_offered", Json::Bool(answer.firmwareOffered));
        document.Set("update_available", Json::Bool(answer.updateAvailable));
        // An empty version becomes null, so a reader of the document can tell "none given" from a
        // version string.
        document.Set("latest_version",
                     answer.latestVersion.empty() ? Json::Null() : Json::String(answer.latestVersion));
        document.Set("firmware_corrupt", Json::Bool(check.cbCorrupt));
        // Both strings go in without TerminalSafe(): the JSON writer does its own escaping, and
        // escaping here too would double the backslashes.
        document.Set("text", Json::String(text));
        document.Set("html", Json::String(answer.updateHtml));
        OutJson(document);
        return KExitOk;
    }
    // Split first, escape after: TerminalSafe() turns a line end into a visible "\n", so escaping
    // the whole text would leave one long line. Empty lines are kept, which preserves the page's
    // paragraphs.
    wxStringTokenizer lines(wxString::FromUTF8(text), "\n", wxTOKEN_RET_EMPTY_ALL);
    while (lines.HasMoreTokens())
        Out(TerminalSafe(lines.GetNextToken()));
    Out("");
    Out(answer.firmwareOffered ? _("A firmware update is offered: vx417ctl update install installs it.")
                               : _("No firmware update is offered."));
    return KExitOk;
}

int RunInstall(Context&)
{
    ServiceJob job(true);
    // The service offers an update in answer to a check, which tells it
    // the interface's versions (or that its firmware is damaged); the
    // window, too, starts an update only from a check's offer.
    vxservice::UpdateCheck check;
    // The check and the update share `job`, and therefore one conversation: the offer tested below
    // was made in the same conversation that UpdateFirmware() continues.
    const int status = Check(job, check);
    if (status != KExitOk)
        return status;
    if (!check.answer.firmwareOffered) {
        Out(_("No firmware update is offered: nothing was installed."));
        return KExitOk;
    }
    // The text has an ellipsis outside ASCII, so it is decoded as UTF-8 explicitly before the
    // translation is looked up.
    Out(wxGetTranslation(wxString::FromUTF8("Firmware upgrade in progress, do not unplug the interface\u2026")));

    wxString message;
    // Open() returns the conversation Check() already opened, so it needs no null test here.
    if (!job.Open()->UpdateFirmware(message))
        return job.Failed(message, false);
    // Has to come before the closing line: it writes a progress line still held back and ends the
    // bar's line, which the text would otherwise be appended to.
    job.Progress().Finish();
    Out(_("Firmware upgrade completed."));
    return KExitOk;
}

// Waits for a line on standard input (bounded in what it keeps: nothing).
// False on end of input, a read error or a stop.
bool WaitForEnter(Interrupts& signals)
{
    for (;;) {
        // The second descriptor wakes the wait on a signal. Without one (a negative WakeFd()) only
        // standard input is polled, and the one-second time-out bounds how late a stop is noticed.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals.WakeFd(), POLLIN, 0}};
        const int ready = poll(fds, signals.WakeFd() >= 0 ? 2 : 1, 1000);
        // Tested before the input is looked at, so a stop wins over a line that arrives at the
        // same moment.
        if (signals.Stopped())
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
        // A hang-up or an error counts as readable, so that read() below reports it and ends the
        // wait. Skipped here, a closed pipe would make poll() return at once each time and the
        // loop would spin.
        if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[256];
        const ssize_t length = read(STDIN_FILENO, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        // Zero is the end of input, which cancels. Text that ends without a line end cancels too:
        // its read finds no '\n', and the next one returns zero.
        if (length <= 0)
            return false;
        // A line longer than the buffer takes several rounds: 600 bytes with the line end can
        // arrive as 256, 256 and 88, and just the last of them ends the wait.
        if (std::memchr(buffer, '\n', static_cast<size_t>(length)))
            return true;
    }
}

// Registers in two rounds over one conversation: Register(false) obtains the page's address, the
// user completes the page in a browser, and Register(true) confirms it. AcceptRegistration()
// judges the answer of each round with the same flag as the call before it, so the two flags must
// change together.
int RunRegister(Context&)
{
    ServiceJob job(false);
    vxservice::Conversation* conversation = job.Open();
    if (!conversation)
        return KExitFailed;

    wxString message;
    vxservice::RegistrationAnswer answer;
    vxservice::RegistrationOutcome outcome;
    std::string address;
    if (!conversation->Register(false, answer, message))
        return job.Failed(message, false);
    // The call itself succeeded and it is the answer that is refused, so the message is printed
    // here. Failed() would choose the exit status by the conversation's last failure, which does
    // not describe this case.
    if (!vxservice::AcceptRegistration(false, answer, address, outcome, message)) {
        ErrLines(message);
        return KExitServiceError;
    }
    // The page's address goes to standard output and the prompt to standard error, so the address
    // can be captured while the prompt still shows.
    Out(_("Register the interface on this page:"));
    Out(TerminalSafe(address));
    Err(_("Press Enter once the registration on the page is complete (Ctrl-C cancels)."));
    if (!WaitForEnter(job.Signals())) {
        wxLogMessage("Registration cancelled");
        Err(_("Registration cancelled."));
        return KExitFailed;
    }

    // Reached only after a line was read: end of input, a read error and a stop have all returned
    // above without confirming anything.
    if (!conversation->Register(true, answer, message))
        return job.Failed(message, false);
    if (!vxservice::AcceptRegistration(true, answer, address, outcome, message)) {
        ErrLines(message);
        return KExitServiceError;
    }
    Out(_("Registered."));
    return KExitOk;
}

wxString CheckSummary()
{
    return _("Ask the update service whether the interface on USB has an update");
}

wxString CheckHelp()
{
    return _("Sends the interface's serial number and versions to the update service and prints its answer as "
             "text, then whether a firmware update is offered.\n"
             "\n"
             "  --json   one JSON document (see vx417ctl(1) for its fields)\n"
             "\n"
             "Exit status: 0 the service answered, 3 no interface on USB, 5 the interface did not answer "
             "properly, 6 the service could not be reached or did not answer properly.");
}

wxString InstallSummary()
{
    return _("Install the firmware update the service offers");
}

// The Ctrl-C behaviour described here rests on ServiceJob::FirmwareAtRisk(), which switches the
// guard on and off, and on the two stop messages in ServiceJob::Failed(). A change there needs a
// change of this text.
wxString InstallHelp()
{
    return _("Checks for updates first; when the service offers a firmware update, installs it, showing its "
             "progress. Nothing is installed when none is offered.\n"
             "\n"
             "While the firmware image is being written, a first Ctrl-C only warns: stopping then leaves the "
             "interface in recovery mode. A second Ctrl-C stops anyway.\n"
             "\n"
             "Exit status: 0 installed (or nothing offered), 1 stopped, 3 no interface on USB, 5 the interface "
             "failed, 6 the service failed.");
}

wxString RegisterSummary()
{
    return _("Register the interface on USB with the service");
}

wxString RegisterHelp()
{
    return _("Asks the service for the registration page of the interface on USB and prints its address. Open it "
             "in a browser, complete the registration there, then press Enter: the registration is then confirmed "
             "with the service. End of input or Ctrl-C cancels.\n"
             "\n"
             "Exit status: 0 registered, 1 cancelled, 3 no interface on USB, 5 the interface failed, 6 the "
             "service failed or sent an address that cannot be opened.");
}

} // namespace

// --json has 0 in place of a short letter, so it exists in its long form alone, and it takes no
// value.
std::vector<Command> ServiceCommands()
{
    return {
        {"update check", "[--json]", CheckSummary, CheckHelp, {{"json", 0, false}}, 0, 0, true, RunCheck},
        {"update install", "", InstallSummary, InstallHelp, {}, 0, 0, true, RunInstall},
        {"register", "", RegisterSummary, RegisterHelp, {}, 0, 0, true, RunRegister},
    };
}

} // namespace vxctl
