// What the command line prints of outside text: nothing a terminal would
// act on, in plain text and in JSON.
#include <gtest/gtest.h>

#include <limits>

#include "ctl/Output.h"

namespace {

std::string Utf8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

TEST(TerminalSafe, EscapesWhatATerminalActsOn)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"VX1 123 456", "VX1 123 456"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        // Set the window title, clear the screen, move the cursor.
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"a\x1b[2Jb", "a\\x1B[2Jb"},
        // The one-byte CSI of C1, written in UTF-8.
        {"\xc2\x9b" "31m", "\\u009B31m"},
        {"line\nnext\r", "line\\nnext\\r"},
        {"back\\slash", "back\\\\slash"},
        {"\x7f", "\\x7F"},
        // Not UTF-8 (a Latin-1 byte, a lone continuation byte).
        {"\xe9t\xe9", "\\xE9t\\xE9"},
        {"\x80", "\\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, Utf8(vxctl::TerminalSafe(c.in))) << c.in;
}

TEST(TerminalSafe, KeepsLongTextWhole)
{
    // The log cuts outside text at 1 KiB; a terminal gets all of it.
    const std::string text(5000, 'a');
    EXPECT_EQ(text, Utf8(vxctl::TerminalSafe(text)));
    EXPECT_EQ(text, Utf8(vxctl::TerminalSafe(wxString(text))));
}

TEST(Json, StringsAreValidAndInert)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\x1b[2J", "\"\\u001b[2J\""},
        {"\xc2\x9b", "\"\\u009b\""},
        {"tab\tnl\n", "\"tab\\tnl\\n\""},
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"\xff" "a", "\"\\ufffda\""},
        // Overlong, surrogate, cut short: not UTF-8 either.
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xe2\x82", "\"\\ufffd\\ufffd\""},
        {"\xf0\x9f\x8f\x8d", "\"\xf0\x9f\x8f\x8d\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, vxctl::Json::String(c.in).Text()) << c.in;
}

TEST(Json, DocumentKeepsFieldOrderAndTypes)
{
    vxctl::Json networks = vxctl::Json::Array();
    networks.Add(vxctl::Json::String(std::string("a")));
    vxctl::Json doc = vxctl::Json::Object();
    doc.Set("serial", vxctl::Json::String(std::string("VX1")))
        .Set("count", vxctl::Json::Number(int64_t(-3)))
        .Set("average_ms", vxctl::Json::Number(12.5))
        .Set("loss", vxctl::Json::Number(std::numeric_limits<double>::quiet_NaN()))
        .Set("ok", vxctl::Json::Bool(true))
        .Set("none", vxctl::Json::Array())
        .Set("networks", networks)
        .Set("count", vxctl::Json::Number(int64_t(4)));
    EXPECT_EQ("{\n"
              "  \"serial\": \"VX1\",\n"
              "  \"count\": 4,\n"
              "  \"average_ms\": 12.5,\n"
              "  \"loss\": null,\n"
              "  \"ok\": true,\n"
              "  \"none\": [],\n"
              "  \"networks\": [\n"
              "    \"a\"\n"
              "  ]\n"
              "}",
              doc.Text());
}

} // namespace
