// The command line's shared parts: its exit codes, the commands' table and
// their arguments. Each command lives in a file of its own and adds its
// entries to the table; main.cpp parses the words and runs the one named.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

namespace vxctl {

// The exit status of every command (documented in vx417ctl(1)).
enum EExit {
    KExitOk = 0,
    // The command ran and its result is a failure: the network was not
    // joined, no ping was answered, the user stopped it.
    KExitFailed = 1,
    KExitUsage = 2,
    KExitNoInterface = 3,
    KExitBusy = 4,
    KExitInterfaceError = 5,
    KExitServiceError = 6,
};

struct Option {
    // The long name, without "--".
    const char* name;
    // 0 for none.
    char shortName;
    bool hasValue;
};

class Arguments {
public:
    // Reads a command's arguments (the words after its name). Options may
    // stand before, between and after the operands, as "--name VALUE",
    // "--name=VALUE", "-x VALUE" or "-xVALUE"; "--" ends the options. False,
    // with `error` set for the user, on an unknown option or a missing value.
    bool Parse(const std::vector<std::string>& words, const std::vector<Option>& known, wxString& error);

    bool Has(const char* name) const;
    // The value of an option given with one; the last one given counts.
    std::string Value(const char* name) const;
    // The value as a whole number within [min, max]; `fallback` when the
    // option is not given. False, with `error` set, otherwise.
    bool Number(const char* name, long min, long max, long fallback, long& value, wxString& error) const;

    std::vector<std::string> operands;

private:
    std::vector<std::pair<std::string, std::string>> m_values;
};

struct Command;

struct Context {
    const Command* command = nullptr;
    Arguments args;
    // --json was given (for the commands that have it).
    bool json = false;
};

struct Command {
    // The words that name it ("list", "wifi scan").
    const char* words;
    // Its operands and options as --help shows them, after the words
    // ("SSID [--password-file FILE | --password-stdin] [--wep]").
    const char* synopsis;
    // What it does: one translated line for the overview, and the
    // command's own --help text (translated, may be several lines).
    wxString (*summary)();
    wxString (*help)();
    std::vector<Option> options;
    size_t minOperands;
    size_t maxOperands;
    // The command uses the interface on USB: it runs only while nobody else
    // does (platform/InterfaceLocks.h), and holds the utility's lock.
    bool usesUsb;
    int (*run)(Context& context);
};

// The commands of each file, in the order --help lists them.
std::vector<Command> LanCommands();
std::vector<Command> DeviceCommands();
std::vector<Command> PingCommands();
std::vector<Command> ServiceCommands();

} // namespace vxctl
