// How the command line writes: results on standard output, messages on
// standard error, both UTF-8; outside text (from the LAN, the interface, the
// service) with its control characters escaped, so that no answer can move
// the cursor, retitle the window or otherwise rewrite the user's terminal;
// and the --json documents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

namespace vxctl {

// Outside text fit for a terminal: control characters (C0, DEL, C1),
// backslashes, the Unicode line separators and bytes that are not UTF-8
// escaped as in the log ("\n", "\x1B", "\u009B", "\\"); nothing cut.
wxString TerminalSafe(const wxString& text);
wxString TerminalSafe(const std::string& utf8);

// One line on standard output / standard error (a line end added). Errors
// go out as "vx417ctl: TEXT".
void Out(const wxString& line);
void Err(const wxString& message);
// Standard output could not be written (a closed pipe, a full disk): the
// command then ends with KExitFailed.
bool OutFailed();

// A JSON value, built and then written as one document. Strings are UTF-8;
// bytes that are not are written as U+FFFD. Control characters, and the C1
// ones too, are written as \u escapes, so a document is as harmless on a
// terminal as the text output.
class Json {
public:
    enum EType { ENull, EBool, ENumber, EString, EArray, EObject };

    Json() = default;
    static Json Null() { return Json(); }
    static Json Bool(bool value);
    static Json Number(int64_t value);
    static Json Number(double value);
    static Json String(const std::string& utf8);
    static Json String(const wxString& text);
    static Json Array();
    static Json Object();

    // For arrays.
    Json& Add(Json value);
    // For objects: the fields keep the order they were set in.
    Json& Set(const char* name, Json value);

    EType Type() const { return m_type; }
    // The document, indented by two blanks, without a final line end.
    std::string Text() const;

private:
    void Write(std::string& out, int depth) const;

    EType m_type = ENull;
    bool m_bool = false;
    bool m_integral = true;
    int64_t m_integer = 0;
    double m_real = 0;
    std::string m_string;
    std::vector<Json> m_items;
    std::vector<std::pair<std::string, Json>> m_fields;
};

// Writes `document` on standard output, with a line end.
void OutJson(const Json& document);

} // namespace vxctl
