// A service page as the command line prints it: libxml2's reading of the
// HTML, walked into lines.
#include <gtest/gtest.h>

#include <string>

#include "service/PageText.h"
#include "service/ServiceInterface.h"

namespace {

using vxservice::PageText;

TEST(PageText, BlocksEndLinesAndTheRestRunsOn)
{
    struct Case {
        const char* name;
        const char* html;
        const char* text;
    } cases[] = {
        {"plain text", "Your VX-417wifi is up to date", "Your VX-417wifi is up to date"},
        {"paragraphs and a heading", "<h1>Update</h1><p>First</p><p>Second</p>", "Update\nFirst\nSecond"},
        {"inline elements run on", "<p>Firmware <b>0.252</b> is <a href='x'>here</a>.</p>",
         "Firmware 0.252 is here."},
        {"source line ends and runs of blanks are one blank", "<p>one\n   two\t\tthree</p>", "one two three"},
        {"br", "a<br>b<br/>c", "a\nb\nc"},
        {"list items", "<ul><li>one</li><li>two</li></ul>after", "one\ntwo\nafter"},
        {"table cells apart, rows on lines", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
         "a b\nc"},
        {"script, style and head left out",
         "<html><head><title>T</title><style>p{color:red}</style></head><body><script>alert(1)</script>"
         "<p>shown</p><noscript>no</noscript></body></html>",
         "shown"},
        {"entities decoded by the parser", "<p>a &amp; b &lt;c&gt; &quot;d&quot; &#x263A; &eacute;</p>",
         "a & b <c> \"d\" \xE2\x98\xBA \xC3\xA9"},
        {"an element never closed", "<p>open <b>bold", "open bold"},
        {"the service's own button tag is no text", "<p>Offer</p><MYBUTTON ID=2000 NAME=Update>", "Offer"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, PageText(c.html)) << c.name;
}

TEST(PageText, ControlCharactersAreLeftForTheCallerToEscape)
{
    // The C1 CSI (U+009B) is text to the parser: the page text keeps it, and
    // the caller escapes it for the terminal.
    EXPECT_EQ("a\xC2\x9B" "2Jb", PageText("<p>a\xC2\x9B" "2Jb</p>"));
}

TEST(PageText, IsUtf8WhateverThePageHolds)
{
    // Bytes that are not UTF-8 become U+FFFD; a page that declares another
    // encoding is read as UTF-8 all the same, as the window reads it.
    EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD x", PageText("<p>\xE4\xF6 x</p>"));
    EXPECT_EQ("\xC3\xA4 \xEF\xBF\xBD", PageText("<meta charset=\"iso-8859-1\"><p>\xC3\xA4 \xE4</p>"));
}

TEST(PageText, ReadsAtMostItsBoundAndSurvivesDeepNesting)
{
    // Past the bound nothing is read: the marker there never shows.
    std::string html = "<p>" + std::string(vxservice::KMaxPageTextInput, 'x') + " beyond</p>";
    const std::string text = PageText(html);
    EXPECT_EQ(std::string::npos, text.find("beyond"));
    EXPECT_LE(text.size(), vxservice::KMaxPageTextInput);
    EXPECT_EQ(0u, text.find("xxxx"));

    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<div>";
    deep += "bottom";
    // Read to whatever depth the parser allows, without exhausting the
    // stack on the way back up.
    EXPECT_LE(PageText(deep).size(), std::string("bottom").size());
}

} // namespace
