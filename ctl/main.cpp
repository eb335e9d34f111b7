// vx417ctl: the utility's jobs on the command line, for workshops and
// scripts. wxBase only: it runs without a display or a desktop session.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/init.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>
#include <wx/wfstream.h>

#include "ctl/Ctl.h"
#include "ctl/Output.h"
#include "platform/DataPaths.h"
#include "platform/InterfaceLocks.h"
#include "platform/ProductNames.h"
#include "plkutil/Util.h"
#include "plkutil/wxLogWxStream.h"

namespace {

using vxctl::Command;

std::vector<Command> AllCommands()
{
    std::vector<Command> all;
    for (auto part : {vxctl::LanCommands, vxctl::DeviceCommands, vxctl::PingCommands, vxctl::ServiceCommands})
        for (Command& command : part())
            all.push_back(std::move(command));
    return all;
}

size_t WordCount(const char* words)
{
    size_t count = 1;
    for (const char* p = words; *p; ++p)
        count += *p == ' ';
    return count;
}

// The command the words at argv[first...] name: the longest match, so
// "wifi scan" wins over a "wifi" of its own. `used` is how many words it
// took.
const Command* FindCommand(const std::vector<Command>& commands, const std::vector<std::string>& words, size_t& used)
{
    const Command* best = nullptr;
    for (const Command& command : commands) {
        const size_t count = WordCount(command.words);
        if (count > words.size() || (best && count <= used))
            continue;
        std::string joined;
        for (size_t i = 0; i < count; ++i)
            joined += (i ? " " : "") + words[i];
        if (joined == command.words) {
            best = &command;
            used = count;
        }
    }
    return best;
}

// A group's first word alone ("wifi", "update"): its commands are listed.
bool IsGroup(const std::vector<Command>& commands, const std::string& word)
{
    for (const Command& command : commands)
        if (std::strncmp(command.words, (word + " ").c_str(), word.size() + 1) == 0)
            return true;
    return false;
}

// A paragraph of help broken into lines of at most `width` characters at
// blanks; a line that begins with a blank (a table of options) is left as
// it is.
void OutWrapped(const wxString& text, size_t width = 79)
{
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        if (paragraph.empty() || paragraph[0] == ' ' || paragraph.length() <= width) {
            vxctl::Out(paragraph);
            continue;
        }
        wxString line;
        for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
            if (!line.empty() && line.length() + 1 + word.length() > width) {
                vxctl::Out(line);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        vxctl::Out(line);
    }
}

void Overview(const std::vector<Command>& commands, const std::string& group)
{
    vxctl::Out(_("Usage: vx417ctl COMMAND [OPTIONS]"));
    vxctl::Out("");
    OutWrapped(_("Sets up and tests VX-417wifi interfaces, on the network and on USB, and keeps them up to date."));
    vxctl::Out("");
    vxctl::Out(_("Commands:"));
    for (const Command& command : commands) {
        if (!group.empty() && std::strncmp(command.words, (group + " ").c_str(), group.size() + 1) != 0)
            continue;
        vxctl::Out(wxString::Format("  %-16s %s", command.words, command.summary()));
    }
    vxctl::Out("");
    OutWrapped(_("Options of every command: --help (what it does and its options); vx417ctl --version."));
    OutWrapped(_("Results go to standard output, messages to standard error. See vx417ctl(1) for the exit "
                 "codes and the fields of --json."));
}

void CommandHelp(const Command& command)
{
    // One line, however long: scripts (and the completion's test) read it.
    vxctl::Out(wxString::Format(_("Usage: vx417ctl %s %s"), command.words, command.synopsis));
    vxctl::Out("");
    OutWrapped(command.help());
}

void InitLocale(wxLocale& locale)
{
    const int systemLanguage = wxLocale::GetSystemLanguage();
    const wxLanguageInfo* info = wxLocale::GetLanguageInfo(systemLanguage);
    if (info == nullptr || info->LayoutDirection == wxLayout_RightToLeft)
        locale.Init(wxLANGUAGE_ENGLISH, wxLOCALE_LOAD_DEFAULT);
    else if (!locale.Init(systemLanguage, wxLOCALE_LOAD_DEFAULT))
        wxLogMessage("Locale init failed for %s", info->CanonicalName);
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(vxCatalogDir());
    if (!locale.AddCatalog(VX_MESSAGES_CATALOG))
        wxLogMessage("Catalog failed to load.");
    // Numbers are written and read with '.' whatever the user's language.
    std::setlocale(LC_NUMERIC, "C");
}

// The log of the day, appended to by every run: what the interface and the
// service answered is there for whoever has to find out why a command
// failed. Without a writable data folder a command still runs, unlogged.
void OpenLog()
{
    const wxString dataDir = vxUserDataDir();
    if (vxEnsureDirectory(dataDir)) {
        const wxString name = dataDir + "/vx417ctl-" + wxDateTime::Now().Format("%Y-%m-%d") + ".log";
        auto stream = std::make_unique<wxFFileOutputStream>(name, "a");
        if (stream->IsOk()) {
            new wxLogWxStream(stream.release());
            return;
        }
    }
    wxLog::EnableLogging(false);
}

int Run(int argc, char** argv)
{
    const std::vector<Command> commands = AllCommands();
    std::vector<std::string> words(argv + 1, argv + argc);

    if (words.empty()) {
        Overview(commands, "");
        return vxctl::KExitUsage;
    }
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        Overview(commands, "");
        return vxctl::OutFailed() ? vxctl::KExitFailed : vxctl::KExitOk;
    }
    if (words[0] == "--version") {
        vxctl::Out("vx417ctl " VX_APP_VERSION);
        return vxctl::OutFailed() ? vxctl::KExitFailed : vxctl::KExitOk;
    }

    size_t used = 0;
    const Command* command = FindCommand(commands, words, used);
    if (command == nullptr) {
        if (IsGroup(commands, words[0])) {
            Overview(commands, words[0]);
            const bool help = words.size() > 1 && (words[1] == "--help" || words[1] == "-h");
            return help ? vxctl::KExitOk : vxctl::KExitUsage;
        }
        vxctl::Err(wxString::Format(_("unknown command %s (vx417ctl --help lists them)"),
                                    vxctl::TerminalSafe(wxString::FromUTF8(words[0]))));
        return vxctl::KExitUsage;
    }

    const std::vector<std::string> rest(words.begin() + static_cast<long>(used), words.end());
    for (const std::string& word : rest) {
        if (word == "--")
            break;
        if (word == "--help" || word == "-h") {
            CommandHelp(*command);
            return vxctl::OutFailed() ? vxctl::KExitFailed : vxctl::KExitOk;
        }
    }

    vxctl::Context context;
    context.command = command;
    std::vector<vxctl::Option> known = command->options;
    wxString error;
    if (!context.args.Parse(rest, known, error)) {
        vxctl::Err(error);
        vxctl::Err(wxString::Format(_("vx417ctl %s --help shows how to use it"), command->words));
        return vxctl::KExitUsage;
    }
    if (context.args.operands.size() < command->minOperands || context.args.operands.size() > command->maxOperands) {
        vxctl::Err(wxString::Format(_("Usage: vx417ctl %s %s"), command->words, command->synopsis));
        return vxctl::KExitUsage;
    }
    context.json = context.args.Has("json");

    wxLogMessage("vx417ctl V%s: %s", VX_APP_VERSION, command->words);

    vxInterfaceClaim claim;
    if (command->usesUsb) {
        switch (claim.Take()) {
        case vxInterfaceClaim::EClaimed: break;
        case vxInterfaceClaim::EUtilityRunning:
            wxLogMessage("The utility's lock is held");
            vxctl::Err(_("The VX-417wifi Utility (or another vx417ctl) is using the interface. End it (tray menu, "
                         "Exit) and try again."));
            return vxctl::KExitBusy;
        case vxInterfaceClaim::EOtherApplicationRunning:
            wxLogMessage("VX-417 is running");
            vxctl::Err(_("The VX-417wifi interface is in use by the VX-417 PC Application"));
            return vxctl::KExitBusy;
        case vxInterfaceClaim::ELockUnavailable:
            wxLogMessage("The utility's lock cannot be made");
            vxctl::Err(_("The lock file in the home folder cannot be made, so the VX-417wifi Utility could be "
                         "using the interface. Make the home folder writable and try again."));
            return vxctl::KExitBusy;
        }
    }

    const int status = command->run(context);
    wxLogMessage("Exit status %d", status);
    // Lines logged on other threads (a command's signal thread) wait for
    // the main thread; with no event loop to take them, they go now, into
    // the log rather than onto the terminal at exit.
    wxLog::FlushActive();
    if (status == vxctl::KExitOk && vxctl::OutFailed())
        return vxctl::KExitFailed;
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        std::fputs("vx417ctl: the toolkit could not be started\n", stderr);
        return vxctl::KExitFailed;
    }
    wxAppConsole::GetInstance()->SetAppName(VX_APP_NAME);
    vxUseXDGLayout();
    vxInstallSettings();
    OpenLog();
    wxLocale locale;
    InitLocale(locale);
    return Run(argc, argv);
}
