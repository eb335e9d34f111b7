/*
 * Splits a command's words into operands and option values, then answers questions about them.
 * Parse looks each option up in the caller's table and stores it under its long name, in the order
 * typed, whichever form was used. Has, Value and Number search those pairs by long name, so they
 * are meaningful only after a Parse that returned true. Errors are handed back as text and not
 * printed here.
 */
#include <cerrno>
#include <cstdlib>

#include <wx/intl.h>

#include "ctl/Ctl.h"
#include "ctl/Output.h"

namespace vxctl {

namespace {

const Option* FindLong(const std::vector<Option>& known, const std::string& name)
{
    for (const Option& option : known)
        if (name == option.name)
            return &option;
    return nullptr;
}

const Option* FindShort(const std::vector<Option>& known, char name)
{
    for (const Option& option : known)
        if (option.shortName != 0 && option.shortName == name)
            return &option;
    return nullptr;
}

} // namespace

bool Arguments::Parse(const std::vector<std::string>& words, const std::vector<Option>& known, wxString& error)
{
    operands.clear();
    m_values.clear();
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" is an operand. A word such as "-5" is read as an option unless it follows
        // "--" or is taken as a value.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            operands.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const Option* option = nullptr;
        std::string value;
        bool hasInlineValue = false;
        if (word[1] == '-') {
            const size_t equals = word.find('=');
            // "--wait=30" has its '=' at 6, so the name is the 4 characters from 2 and the value
            // is "30". "--wait=" gives an empty value, which still counts as given.
            const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            option = FindLong(known, name);
            if (equals != std::string::npos) {
                value = word.substr(equals + 1);
                hasInlineValue = true;
            }
        } else {
            option = FindShort(known, word[1]);
            // Short options cannot be bundled: "-ab" is option a with the value "b".
            if (word.size() > 2) {
                value = word.substr(2);
                hasInlineValue = true;
            }
        }
        if (option == nullptr) {
            error = wxString::Format(_("unknown option %s"), TerminalSafe(wxString::FromUTF8(word)));
            return false;
        }
        if (!option->hasValue) {
            if (hasInlineValue) {
                error = wxString::Format(_("the option --%s takes no value"), option->name);
                return false;
            }
        } else if (!hasInlineValue) {
            if (i + 1 >= words.size()) {
                error = wxString::Format(_("the option --%s needs a value"), option->name);
                return false;
            }
            // The next word is taken whatever it looks like, even with a leading '-', and the loop
            // skips it.
            value = words[++i];
        }
        m_values.emplace_back(option->name, value);
    }
    return true;
}

bool Arguments::Has(const char* name) const
{
    for (const auto& entry : m_values)
        if (entry.first == name)
            return true;
    return false;
}

std::string Arguments::Value(const char* name) const
{
    std::string value;
    // Runs to the end so that the last one wins. Absent and empty both give "", and Has tells them
    // apart.
    for (const auto& entry : m_values)
        if (entry.first == name)
            value = entry.second;
    return value;
}

bool Arguments::Number(const char* name, long min, long max, long fallback, long& value, wxString& error) const
{
    if (!Has(name)) {
        value = fallback;
        return true;
    }
    const std::string text = Value(name);
    char* end = nullptr;
    // strtol reports overflow only through errno, so an old value must be cleared first. The check
    // on end refuses "12s", and empty text needs its own test because end then points at the
    // terminator.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || parsed < min || parsed > max) {
        error = wxString::Format(_("the option --%s takes a whole number from %ld to %ld"), name, min, max);
        return false;
    }
    value = parsed;
    return true;
}

} // namespace vxctl
