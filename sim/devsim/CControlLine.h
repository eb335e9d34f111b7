// One request of the control channel: a verb, then words and key=value
// pairs separated by blanks. A value (or a word) may be written in double
// quotes, inside which \" and \\ stand for themselves: the rules of POSIX
// shell quoting, so Python's shlex.split reads the same tokens.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace devsim {

class CControlLine {
public:
    bool Parse(const std::string& text, std::string& error);

    const std::string& Verb() const { return m_verb; }
    const std::vector<std::string>& Words() const { return m_words; }
    const std::vector<std::pair<std::string, std::string>>& Pairs() const { return m_pairs; }
    bool Has(const std::string& key) const;
    // The last value given for `key`.
    std::string Get(const std::string& key, const std::string& fallback = std::string()) const;

    static bool Tokenise(const std::string& text, std::vector<std::string>& tokens, std::string& error);

private:
    std::string m_verb;
    std::vector<std::string> m_words;
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

} // namespace devsim
