/*
 * Turns one request line of the control channel into a verb, plain words and key=value pairs that
 * the caller then looks up. Parse first has Tokenise split the text and strip the quoting, then
 * sorts the tokens by whether they hold an '='. Each Parse replaces the result of the one before,
 * and after a failed one the verb and both lists are empty.
 */
#include "sim/devsim/CControlLine.h"

namespace devsim {

bool CControlLine::Tokenise(const std::string& text, std::vector<std::string>& tokens, std::string& error)
{
    tokens.clear();
    std::string token;
    bool inToken = false;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                token.push_back(text[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                token.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inToken)
                tokens.push_back(token);
            token.clear();
            inToken = false;
            continue;
        }
        // Kept apart from the token's text, so a pair of empty quotes still yields an empty token.
        inToken = true;
        if (c == '"')
            quoted = true;
        else if (c == '\\' && i + 1 < text.size())
            token.push_back(text[++i]);
        else
            token.push_back(c);
    }
    if (quoted) {
        error = "unterminated quote";
        return false;
    }
    if (inToken)
        tokens.push_back(token);
    return true;
}

bool CControlLine::Parse(const std::string& text, std::string& error)
{
    m_verb.clear();
    m_words.clear();
    m_pairs.clear();
    std::vector<std::string> tokens;
    if (!Tokenise(text, tokens, error))
        return false;
    if (tokens.empty()) {
        error = "empty request";
        return false;
    }
    m_verb = tokens[0];
    for (size_t i = 1; i < tokens.size(); ++i) {
        // Splits at the first '=': data=a=b gives key data and value a=b, while =x has no key and
        // stays a word.
        const size_t eq = tokens[i].find('=');
        if (eq == std::string::npos || eq == 0)
            m_words.push_back(tokens[i]);
        else
            m_pairs.emplace_back(tokens[i].substr(0, eq), tokens[i].substr(eq + 1));
    }
    return true;
}

bool CControlLine::Has(const std::string& key) const
{
    for (const auto& p : m_pairs)
        if (p.first == key)
            return true;
    return false;
}

std::string CControlLine::Get(const std::string& key, const std::string& fallback) const
{
    // Goes through all pairs without stopping, so the last of several duplicates wins.
    std::string value = fallback;
    for (const auto& p : m_pairs)
        if (p.first == key)
            value = p.second;
    return value;
}

} // namespace devsim
