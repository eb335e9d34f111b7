/*
 * Pins the results of the static helpers of plkutil::Util: formatting, escaping and cutting of
 * text, byte buffers, clock and time zone, conditional file copies and the choice of a proxy.
 * Table-driven tests compare each row with a value worked out by hand and print the row's name or
 * input on failure. TZ and the proxy variables belong to the whole process, so guard objects built
 * inside the loops set them for one row and put them back. The file tests work in a fresh
 * directory with fixed modification times, so their results do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/url.h>

#include "plkutil/Util.h"
#include "tests/unit/http/ProxyEnv.h"
#include "tests/unit/ports/LogCapture.h"

using plkutil::Util;

namespace {

std::string repeat(char c, size_t n)
{
    // std::string wants the count first, this helper the character. Swapped arguments would still
    // compile through implicit conversion and give a text of the wrong length.
    return std::string(n, c);
}

TEST(UtilFmt, TextsAroundTheStackBuffer)
{
    // 255 characters fit the first 256-byte buffer; from 256 on the text
    // takes the retry path and must come back whole.
    for (size_t n : {0u, 1u, 255u, 256u, 257u, 1000u, 70000u}) {
        const std::string text = repeat('x', n);
        EXPECT_EQ(Util::fmt("%s", text.c_str()), text) << n;
        // The literals and the number add five characters, so at n = 255 this text is 260 long and
        // needs the retry while the plain one above still fits the first buffer.
        EXPECT_EQ(Util::fmt("<%s|%d>", text.c_str(), 42), "<" + text + "|42>") << n;
    }
    EXPECT_EQ(Util::fmt("%s", ""), "");
}

TEST(UtilFmt, FormatErrorEndsWithAnEmptyText)
{
    // A wide character the C locale cannot convert makes vsnprintf fail
    // whatever the size; the retry must give up instead of growing forever.
    const wchar_t wide[] = {0x20AC, 0};
    EXPECT_EQ(Util::fmt("%ls", wide), "");
    // A failed call must leave nothing behind that spoils the next one.
    EXPECT_EQ(Util::fmt("%s", "still works"), "still works");
}

// What one log line shows of a text from outside: the bytes as UTF-8 with
// everything that could end the line, pass for another line or be misread
// as an escape written out.
TEST(UtilLogSafe, EscapesWhatCouldForgeALine)
{
    struct Case {
        // A std::string with an explicit length, because one input holds a zero byte that a plain
        // literal would end at.
        std::string in;
        const char* out;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a\nb", "a\\nb"},
        {"a\r\n2026-01-01 (E): forged", "a\\r\\n2026-01-01 (E): forged"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"esc\x1b[31m bell\x07 del\x7f", "esc\\x1B[31m bell\\x07 del\\x7F"},
        {"back\\slash \\n", "back\\\\slash \\\\n"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\x8d", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\x8d"},
        {"latin-1 caf\xe9.", "latin-1 caf\\xE9."},
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong \\xC0\\xAF, surrogate \\xED\\xA0\\x80"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"next\xc2\x85line \xe2\x80\xa8sep", "next\\u0085line \\u2028sep"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::LogSafe(c.in).utf8_string(), c.out) << c.in;
        // The same text held as a string of characters gives the same line
        // (bytes that are not UTF-8 cannot be held that way).
        const wxString text = wxString::FromUTF8(c.in.data(), c.in.size());
        // FromUTF8 returns an empty string for invalid input, so rows such as the latin-1 one
        // check the byte overload only. The empty row is skipped here as well.
        if (!text.empty()) {
            EXPECT_EQ(Util::LogSafe(text).utf8_string(), c.out) << c.in;
        }
    }
}

TEST(UtilLogSafe, CutOnACharacterBoundaryWithTheFullLength)
{
    // Limit 10: "abcdefgh" and a two-byte "é" fill it exactly; a three-byte
    // "€" in its place does not fit and is left out whole; an escape is
    // never split either.
    struct Case {
        // The limit counts bytes written, the suffix counts bytes of input, and the suffix itself
        // comes on top of the limit. "abcdefg" plus \x01 needs 7 + 4 = 11 written bytes, so it is
        // cut although the input has only 8.
        std::string in;
        const char* out;
    } cases[] = {
        {"abcdefgh\xc3\xa9", "abcdefgh\xc3\xa9"},
        {"abcdefgh\xc3\xa9z", "abcdefgh\xc3\xa9 [... 11 bytes]"},
        {"abcdefgh\xe2\x82\xac", "abcdefgh [... 11 bytes]"},
        {"abcdefg\x01", "abcdefg [... 8 bytes]"},
        {"abcdefgh\n", "abcdefgh\\n"},
        {"abcdefghi\n", "abcdefghi [... 10 bytes]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::LogSafe(c.in, 10).utf8_string(), c.out) << c.in;
        EXPECT_EQ(Util::LogSafe(wxString::FromUTF8(c.in.data(), c.in.size()), 10).utf8_string(), c.out) << c.in;
    }

    // A text of 50 MB becomes one line of about the limit, and says how
    // long it was (bytes of UTF-8 also when it came as characters).
    const std::string big(50u << 20, 'x');
    // 50 << 20 is 52428800, the number the suffix must show.
    const wxString line = Util::LogSafe(big);
    EXPECT_EQ(line, wxString(std::string(Util::KLogTextLimit, 'x')) + " [... 52428800 bytes]");
    // One two-byte character and 2000 single bytes: 2001 characters but 2002 bytes. The expected
    // text has KLogTextLimit - 2 letters because the first character takes two bytes of the limit.
    const wxString wide = wxString::FromUTF8("\xc3\xa9") + wxString(big.substr(0, 2000));
    EXPECT_EQ(Util::LogSafe(wide).utf8_string(),
              "\xc3\xa9" + std::string(Util::KLogTextLimit - 2, 'x') + " [... 2002 bytes]");
    std::string escapedNewlines;
    // Each newline is written as two bytes, so half the limit is the number of escapes that fit.
    // The rounding down suits an odd limit too, since a last single byte cannot hold an escape.
    for (size_t i = 0; i < Util::KLogTextLimit / 2; ++i)
        escapedNewlines += "\\n";
    EXPECT_EQ(Util::LogSafe(std::string(3000, '\n')).utf8_string(), escapedNewlines + " [... 3000 bytes]");
}

TEST(UtilShortText, CutOnACharacterBoundary)
{
    EXPECT_EQ(Util::ShortText("short", 10), "short");
    EXPECT_EQ(Util::ShortText("exactly 10", 10), "exactly 10");
    // The euro sign takes bytes 9 to 11 and crosses the limit of 10, so the cut moves back to 8.
    // The ellipsis, three bytes in UTF-8, is added beyond the limit.
    EXPECT_EQ(Util::ShortText("abcdefgh\xe2\x82\xac", 10).utf8_string(), "abcdefgh\xe2\x80\xa6");
    EXPECT_EQ(Util::ShortText("abcdefghi\xc3\xa9", 10).utf8_string(), "abcdefghi\xe2\x80\xa6");
    // length() counts characters: 2048 letters and one ellipsis.
    EXPECT_EQ(Util::ShortText(std::string(50u << 20, 'e'), 2048).length(), 2049u);

    // The arguments are data, size and limit. A limit of 3 falls inside the two-byte character, so
    // the prefix shrinks to 2; a limit of 4 takes it whole.
    EXPECT_EQ(Util::UTF8Prefix("ab\xc3\xa9", 4, 3), 2u);
    EXPECT_EQ(Util::UTF8Prefix("ab\xc3\xa9", 4, 4), 4u);
    // E9 could start a longer character, but "z" does not continue it, so there is nothing to keep
    // together and the limit stands.
    EXPECT_EQ(Util::UTF8Prefix("ab\xe9z", 4, 3), 3u);
    // A limit beyond the size gives the size.
    EXPECT_EQ(Util::UTF8Prefix("ab", 2, 100), 2u);
}

TEST(UtilStringToBuf, HoldsEveryByte)
{
    struct Case {
        std::string text;
    } cases[] = {{""}, {"a"}, {std::string("a\0b\xff", 4)}, {repeat('z', 5000)}};
    for (const auto& c : cases) {
        plkutil::CBuffer b = Util::stringToBuf(c.text);
        // Fatal on purpose: the memcmp below reads as many bytes as the text has and would run
        // past a shorter buffer.
        ASSERT_EQ(b.getDataLen(), c.text.size());
        // memcmp needs valid pointers even for zero bytes, so an empty text is checked by its
        // length alone.
        if (!c.text.empty()) {
            EXPECT_EQ(std::memcmp(b.getData(), c.text.data(), c.text.size()), 0);
        }
    }
}

// Sets TZ for the lifetime of the object. Both ends call tzset, since the C library keeps the zone
// it has parsed and must be told to read the variable again. The setting is process-wide, so two
// of these must end in reverse order of their start.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz)
    {
        // The value is copied before setenv runs, because that call may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTZ()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells a missing TZ from an empty one: glibc takes empty as UTC and missing as the system's
    // own zone, so restoring one as the other would change local time.
    bool m_had = false;
    std::string m_old;
};

TEST(UtilUTCOffset, LocalMinusUTC)
{
    // POSIX TZ strings give fixed offsets; the sign of POSIX's is the
    // opposite of "local minus UTC".
    struct Case {
        // The part in angle brackets is only the zone's name; the number behind it counts.
        // "<+0530>-5:30" lies east of UTC, so 5 * 3600 + 1800 = 19800 seconds are expected.
        const char* tz;
        int offset;
    } cases[] = {{"UTC0", 0}, {"EST5", -5 * 3600}, {"<+0530>-5:30", 5 * 3600 + 1800}, {"<-0930>9:30", -(9 * 3600 + 1800)},
                 {"<+14>-14", 14 * 3600}};
    for (const auto& c : cases) {
        // Built anew for each row, so the old zone is back before the next one is set.
        ScopedTZ tz(c.tz);
        EXPECT_EQ(Util::getUTCOffset(), c.offset) << c.tz;
    }
}

TEST(UtilClock, MilliesFollowAPause)
{
    const long before = Util::getMillies();
    Util::sleep(50 * 1000);
    const long after = Util::getMillies();
    // A lower bound only: the pause must have happened.
    EXPECT_GE(after - before, 50);
    // Unsigned subtraction stays right when the low 32 bits wrap between the readings: 0x22 -
    // 0xFFFFFFF0 is 0x32, or 50. A clock that ran backwards would show as a huge number.
    EXPECT_LT(static_cast<uint32_t>(after) - static_cast<uint32_t>(before), 60000u);
}

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vxreplaceXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    wxString path(const char* name) const { return m_dir + "/" + name; }
    // Returns void because the ASSERT macros need that. A failed one leaves only this helper; the
    // calling test goes on.
    static void write(const wxString& p, const std::string& content, time_t mtime)
    {
        wxFFile f(p, "wb");
        ASSERT_TRUE(f.IsOpened());
        f.Write(content.data(), content.size());
        f.Close();
        // Set after Close, as a later flush would stamp the file with the current time. Zero
        // nanoseconds make "same time" exactly equal.
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.fn_str(), times, 0), 0);
    }
    // A file that cannot be opened reads as "<missing>", which matches none of the contents the
    // tests write.
    static std::string read(const wxString& p)
    {
        wxFFile f(p, "rb");
        std::string s;
        if (!f.IsOpened())
            return "<missing>";
        char buf[256];
        size_t n;
        while ((n = f.Read(buf, sizeof buf)) > 0)
            s.append(buf, n);
        return s;
    }

    wxString m_dir;
};

TEST_F(ReplaceFile, CopiesOnlyOverAnOlderOrMissingTarget)
{
    const time_t base = 1700000000;
    // Only a strictly newer source is copied; equal times leave the target alone.
    struct Case {
        const char* name;
        bool targetExists;
        time_t targetTime;
        const char* expected;
    } cases[] = {
        {"older target", true, base - 10, "new"},
        {"newer target", true, base + 10, "old"},
        {"same time", true, base, "old"},
        {"no target", false, 0, "new"},
    };
    for (const auto& c : cases) {
        // Both paths are reused by each row, so a target left by the row before must go first; the
        // "no target" row depends on it.
        const wxString src = path("src"), dst = path("dst");
        if (wxFileExists(dst))
            wxRemoveFile(dst);
        write(src, "new", base);
        if (c.targetExists)
            write(dst, "old", c.targetTime);
        vxtest::LogCapture log;
        Util::replaceFileIfNewer(src.wc_str(), dst.wc_str());
        EXPECT_EQ(read(dst), c.expected) << c.name;
        // An untouched target could also mean a copy that was tried and failed; the missing error
        // line rules that out.
        EXPECT_FALSE(log.HasText("Failed to copy file")) << c.name;
    }
}

TEST_F(ReplaceFile, MissingSourceAndFailedCopyAreLogged)
{
    {
        vxtest::LogCapture log;
        const wxString src = path("absent"), dst = path("dst");
        write(dst, "old", 1700000000);
        Util::replaceFileIfNewer(src.wc_str(), dst.wc_str());
        EXPECT_TRUE(log.Has(wxLOG_Message, "File " + src + " does not exist"));
        EXPECT_EQ(read(dst), "old");
    }
    {
        // The target is an older directory: the copy is tried and fails.
        vxtest::LogCapture log;
        const wxString src = path("src"), dst = path("adir");
        write(src, "new", 1700000000);
        ASSERT_TRUE(wxMkdir(dst));
        // The new directory carries the current time and would count as newer than the source, so
        // no copy would be tried. Setting it back to 1600000000 gets past the age check.
        struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dst.fn_str(), times, 0), 0);
        Util::replaceFileIfNewer(src.wc_str(), dst.wc_str());
        EXPECT_TRUE(log.Has(wxLOG_Error, "Failed to copy file"));
    }
}

TEST(UtilProxy, EnvironmentForms)
{
    struct Case {
        const char* name;
        // Only these variables exist during the row. Rows with two of them fix the order: https
        // before http, lower case before upper, and an empty value counts as none.
        std::map<std::string, std::string> env;
        const char* url;
        bool found;
        const char* host;
        int port;
    } cases[] = {
        {"none", {}, "https://svc.example/x", false, "", 0},
        {"https_proxy", {{"https_proxy", "http://p1.example:3128/"}}, "https://svc.example/x", true, "p1.example", 3128},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "p2.example:8080"}}, "https://svc.example/x", true, "p2.example", 8080},
        {"https before http",
         {{"http_proxy", "http://plain.example:1"}, {"https_proxy", "http://secure.example:2"}},
         "https://svc.example/",
         true,
         "secure.example",
         2},
        {"lower case first", {{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"}}, "https://svc.example/", true, "lower", 1},
        {"empty https falls through", {{"https_proxy", ""}, {"http_proxy", "plain:81"}}, "https://svc.example/", true, "plain", 81},
        {"HTTP_PROXY", {{"HTTP_PROXY", "http://up.example:82"}}, "https://svc.example/", true, "up.example", 82},
        {"credentials kept", {{"https_proxy", "http://u:p@p.example:3128"}}, "https://svc.example/", true, "u:p@p.example", 3128},
        {"other scheme kept", {{"https_proxy", "socks5h://s.example:1080"}}, "https://svc.example/", true, "socks5h://s.example", 1080},
        {"IPv6 proxy", {{"https_proxy", "http://[::1]:3128"}}, "https://svc.example/", true, "[::1]", 3128},
        {"no port", {{"https_proxy", "http://p.example/"}}, "https://svc.example/", false, "", 0},
        {"bad port", {{"https_proxy", "p.example:99999"}}, "https://svc.example/", false, "", 0},
        {"no_proxy exact", {{"https_proxy", "p:1"}, {"no_proxy", "svc.example"}}, "https://svc.example/", false, "", 0},
        {"no_proxy subdomain", {{"https_proxy", "p:1"}, {"no_proxy", "example"}}, "https://svc.example:443/", false, "", 0},
        {"no_proxy dot", {{"https_proxy", "p:1"}, {"NO_PROXY", ".example"}}, "https://svc.example/", false, "", 0},
        {"no_proxy list", {{"https_proxy", "p:1"}, {"no_proxy", "a.test, other.example ,svc.example"}}, "https://svc.example/", false, "", 0},
        {"no_proxy star", {{"https_proxy", "p:1"}, {"no_proxy", "*"}}, "https://svc.example/", false, "", 0},
        {"no_proxy case", {{"https_proxy", "p:1"}, {"no_proxy", "SVC.Example"}}, "https://svc.EXAMPLE/", false, "", 0},
        {"no_proxy not a suffix", {{"https_proxy", "p:1"}, {"no_proxy", "vc.example"}}, "https://svc.example/", true, "p", 1},
        {"no_proxy other host", {{"https_proxy", "p:1"}, {"no_proxy", "other.example"}}, "https://svc.example/", true, "p", 1},
        {"no_proxy CIDR", {{"https_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, "https://10.1.2.3:8443/", false, "", 0},
        {"no_proxy CIDR miss", {{"https_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, "https://11.1.2.3/", true, "p", 1},
        // A prefix inside a byte: its bits are counted from the top.
        {"no_proxy CIDR /12", {{"https_proxy", "p:1"}, {"no_proxy", "10.0.0.0/12"}}, "https://10.15.1.1/", false, "", 0},
        {"no_proxy CIDR /12 miss", {{"https_proxy", "p:1"}, {"no_proxy", "10.0.0.0/12"}}, "https://10.16.1.1/", true, "p", 1},
        {"no_proxy CIDR /28", {{"https_proxy", "p:1"}, {"no_proxy", "192.0.2.32/28"}}, "https://192.0.2.47/", false, "", 0},
        {"no_proxy CIDR /28 miss", {{"https_proxy", "p:1"}, {"no_proxy", "192.0.2.32/28"}}, "https://192.0.2.48/", true, "p", 1},
        {"no_proxy IPv6", {{"https_proxy", "p:1"}, {"no_proxy", "::1"}}, "https://[::1]:8443/", false, "", 0},
        {"no_proxy credentials in URL", {{"https_proxy", "p:1"}, {"no_proxy", "svc.example"}}, "https://a@svc.example/", false, "", 0},
    };
    for (const auto& c : cases) {
        vxtest::ScopedProxyEnv env(c.env);
        // Starts as the opposite of what the "not found" rows expect, so those pass only if the
        // call writes false. Host and port start with values no row expects from a proxy.
        bool found = true;
        wxString host = "unchanged";
        int port = -7;
        Util::getSystemProxy(c.url, found, host, port);
        EXPECT_EQ(found, c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(host, c.host) << c.name;
            EXPECT_EQ(port, c.port) << c.name;
        } else {
            // Not found leaves host and port as they were.
            EXPECT_EQ(host, "unchanged") << c.name;
            EXPECT_EQ(port, -7) << c.name;
        }
    }
}

// Reads the toolkit's default proxy, which wxURL keeps to itself.
struct DefaultProxyProbe : wxURL {
    // The member is protected and static in wxURL, so a derived type can read it without an
    // object.
    static bool isSet() { return ms_proxyDefault != nullptr; }
    // wxWidgets drops its default proxy when given an empty string.
    static void clear() { wxURL::SetDefaultProxy(wxString()); }
};

TEST(UtilProxy, DefaultProxyFollowsTheRule)
{
    struct Case {
        const char* url;
        bool proxy;
        bool set;
    } cases[] = {
        {"https://svc.example/", true, true},
        {"https://localhost:8443/", true, false},
        {"http://192.168.1.20/", true, false},
        {"https://svc.example/", false, false},
    };
    for (const auto& c : cases) {
        // The default proxy outlives a row, so without this the first row's proxy would make the
        // later ones, which expect none, fail.
        DefaultProxyProbe::clear();
        vxtest::ScopedProxyEnv env(c.proxy ? std::map<std::string, std::string>{{"https_proxy", "127.0.0.1:3128"}}
                                           : std::map<std::string, std::string>{});
        Util::setDefaultProxy(c.url);
        EXPECT_EQ(DefaultProxyProbe::isSet(), c.set) << c.url;
    }
    // Keeps the last state from reaching tests that run later in the same process.
    DefaultProxyProbe::clear();
}

TEST(UtilProxy, LocalURLs)
{
    struct Case {
        const char* url;
        bool local;
    } cases[] = {
        {"https://localhost/", true},       {"https://127.0.0.1/localhost", true}, {"https://192.168.0.1/", true},
        {"https://x.example/?a=192.168.", true}, {"https://LOCALHOST/", false},      {"https://192.169.0.1/", false},
        {"https://10.0.0.1/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Util::isLocalURL(c.url), c.local) << c.url;
}

} // namespace
