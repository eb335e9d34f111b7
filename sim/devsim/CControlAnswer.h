// The one-line answer of the control channel: "OK" and key=value pairs, or
// "ERR" and a message. Values are quoted as CControlLine reads them; control
// characters, which would end the line, are shown as '?' (binary values have
// their own hexadecimal fields).
#pragma once

#include <string>

namespace devsim {

class CControlAnswer {
public:
    CControlAnswer() : m_failed(false) {}

    void Add(const std::string& key, const std::string& value);
    void Add(const std::string& key, const char* value) { Add(key, std::string(value)); }
    void Add(const std::string& key, unsigned long long value) { Add(key, std::to_string(value)); }
    void Add(const std::string& key, unsigned value) { Add(key, std::to_string(value)); }
    void Add(const std::string& key, int value) { Add(key, std::to_string(value)); }
    void Add(const std::string& key, bool value) { Add(key, std::string(value ? "1" : "0")); }
    void Fail(const std::string& message);
    bool Failed() const { return m_failed; }
    std::string Line() const;

    static std::string Quote(const std::string& value);

private:
    bool m_failed;
    std::string m_pairs;
    std::string m_error;
};

} // namespace devsim
