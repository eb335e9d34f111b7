/*
 * Drives the helper's callbacks directly, with no connection opened: header lines go into
 * HeaderData and body chunks into WriteData in the way libcurl would pass them, and the outcome is
 * read back through GetHeader, GetErrorMsg or the calls a notifier recorded. Headers, the
 * announced length and the body count build up inside a helper, so tables that depend on them make
 * a new one for each row. Order matters: a notifier has to be attached before the length header,
 * and the header has to come before the body. The remaining tests cover the error texts, the proxy
 * choice made in SetURL and the escaping.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>
#include <vector>

#include "plkutil/CCURLHelper.h"
#include "tests/unit/http/ProxyEnv.h"
#include "tests/unit/http/RecordingNotifier.h"

using plkutil::CCURLHelper;

namespace {

// libcurl's global state has to exist before the first helper and outlive the last one; an
// environment's SetUp and TearDown enclose the whole test run.
struct CurlGlobal : ::testing::Environment {
    void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void TearDown() override { curl_global_cleanup(); }
};
// The variable is there only so that the registration runs during static initialisation, before
// RUN_ALL_TESTS. GoogleTest takes ownership of the object and deletes it.
const auto* const kCurlGlobal = ::testing::AddGlobalTestEnvironment(new CurlGlobal);

// A header callback must return the full byte count, since libcurl treats any other number as a
// failed transfer. Even ignored or malformed lines are therefore expected to be taken whole.
void feedHeader(CCURLHelper& helper, const std::string& line)
{
    // HeaderData gets a writable char pointer, which the const argument cannot give.
    std::string copy = line;
    EXPECT_EQ(helper.HeaderData(&copy[0], 1, copy.size()), copy.size()) << line;
}

// Only the size of the chunk matters here, not its content. Use it for chunks that stay within the
// body cap, because it expects every byte to be taken.
void feedBody(CCURLHelper& helper, size_t bytes)
{
    std::string chunk(bytes, 'b');
    EXPECT_EQ(helper.WriteData(&chunk[0], 1, chunk.size()), chunk.size());
}

TEST(HeaderLines, NameAndValue)
{
    // The line is split at its first colon and blanks are trimmed around both parts, while inner
    // ones stay: "Colons: a:b: c" gives the value "a:b: c", and "wide value" keeps its blank.
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {"Content-Type: application/x-protobuf\r\n", "Content-Type", "application/x-protobuf"},
        // No blank after the colon: the value keeps its first character.
        {"Name:value\r\n", "Name", "value"},
        {"Spaced:   wide value  \t\r\n", "Spaced", "wide value"},
        {"Tabbed:\tv\r\n", "Tabbed", "v"},
        {"Trailing-Name \t: v\r\n", "Trailing-Name", "v"},
        {"Colons: a:b: c\r\n", "Colons", "a:b: c"},
        {"Empty:\r\n", "Empty", ""},
        {"Bare-LF: x\n", "Bare-LF", "x"},
        // Past ASCII a byte is a character of its own (Latin-1): UTF-8 bytes
        // stay two characters, and bytes that are no UTF-8 are kept.
        {"Utf8: gr\xc3\xbc\xc3\x9f\r\n", "Utf8", "gr\u00c3\u00bc\u00c3\u009f"},
        {"fn: caf\xe9.bin\r\n", "fn", "caf\u00e9.bin"},
        {"Set-Cookie: s=\xff\x80\r\n", "Set-Cookie", "s=\u00ff\u0080"},
        {"N\xe4me: v\r\n", "N\u00e4me", "v"},
    };
    for (const auto& c : cases) {
        CCURLHelper helper;
        feedHeader(helper, c.line);
        EXPECT_EQ(helper.GetHeader(wxString::FromUTF8(c.name)), wxString::FromUTF8(c.value)) << c.line;
    }
}

TEST(HeaderLines, StatusAndBlankLinesAreIgnored)
{
    // One helper takes all the lines, so each lookup below also runs after every other line was
    // seen.
    CCURLHelper helper;
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "\r\n", "   \r\n", "no colon here\r\n"})
        feedHeader(helper, line);
    for (const char* name : {"HTTP/1.1 200 OK", "", "no colon here", "HTTP/1.1 200 OK\r\n"})
        EXPECT_EQ(helper.GetHeader(name), "") << name;
}

TEST(HeaderLines, RepeatedNamesAreCommaJoinedAndNamesAreCaseSensitive)
{
    // Values are joined in order of arrival by a bare comma, without a blank. Names that differ
    // only in case keep separate entries.
    struct Case {
        std::vector<std::string> lines;
        const char* name;
        const char* value;
    } cases[] = {
        {{"Set-Cookie: a=1\r\n", "Set-Cookie: b=2\r\n"}, "Set-Cookie", "a=1,b=2"},
        {{"Set-Cookie: a=1\r\n", "Set-Cookie: b=2\r\n", "Set-Cookie:c=3\r\n"}, "Set-Cookie", "a=1,b=2,c=3"},
        {{"Set-Cookie: a=1\r\n", "set-cookie: b=2\r\n"}, "Set-Cookie", "a=1"},
        {{"Set-Cookie: a=1\r\n", "set-cookie: b=2\r\n"}, "set-cookie", "b=2"},
        {{"content-type: text/html\r\n"}, "Content-Type", ""},
        {{"X: \r\n", "X: y\r\n"}, "X", ",y"},
    };
    for (const auto& c : cases) {
        CCURLHelper helper;
        for (const auto& line : c.lines)
            feedHeader(helper, line);
        EXPECT_EQ(helper.GetHeader(c.name), c.value) << c.name << " after " << c.lines.size() << " lines";
    }
}

TEST(Progress, ReportedFromAnAnnouncedKilobyte)
{
    // The position counts bytes, while the message uses whole kilobytes rounded down: after 1000
    // and 2000 of 5000 bytes it says 3000 / 1024 = 2 of 5000 / 1024 = 4, followed by position
    // 3000. Lengths that are not plain digits, such as "12ab" or "-5000", report nothing.
    struct Case {
        const char* header;
        std::vector<size_t> chunks;
        std::vector<std::string> calls;
    } cases[] = {
        {"Content-Length: 1023\r\n", {1023}, {}},
        {"Content-Length: 1024\r\n",
         {1024},
         {"max 1024", "msg Downloaded 1kB of 1kB...", "pos 1024"}},
        {"Content-Length: 5000\r\n",
         {1000, 2000, 2000},
         {"max 5000", "msg Downloaded 0kB of 4kB...", "pos 1000", "msg Downloaded 2kB of 4kB...", "pos 3000",
          "msg Downloaded 4kB of 4kB...", "pos 5000"}},
        // Another spelling of the name is another header.
        {"content-length: 5000\r\n", {5000}, {}},
        {"Content-Length:4096\r\n", {4096}, {"max 4096", "msg Downloaded 4kB of 4kB...", "pos 4096"}},
        {"Content-Length: 12ab\r\n", {5000}, {}},
        {"Content-Length: -5000\r\n", {5000}, {}},
        {"Content-Length: \r\n", {5000}, {}},
    };
    for (const auto& c : cases) {
        CCURLHelper helper;
        vxtest::RecordingNotifier notifier;
        helper.SetProgressNotifier(&notifier);
        feedHeader(helper, c.header);
        for (size_t n : c.chunks)
            feedBody(helper, n);
        EXPECT_EQ(notifier.calls, c.calls) << c.header;
    }
}

TEST(Progress, NoNotifierNoLength)
{
    // Without a notifier the announced length is not taken, so a notifier
    // attached later reports nothing for this transfer.
    CCURLHelper helper;
    // The same length is reported in the table above, so only the late notifier explains the
    // silence here.
    feedHeader(helper, "Content-Length: 4096\r\n");
    vxtest::RecordingNotifier notifier;
    helper.SetProgressNotifier(&notifier);
    feedBody(helper, 4096);
    EXPECT_TRUE(notifier.calls.empty());
}

TEST(BodyCap, StopsPastTheCapAndSaysWhy)
{
    // Up to the cap everything is taken; the first byte past it stops the
    // transfer (0 taken is libcurl's write error), and the error text names
    // the cap. A new transfer starts counting afresh.
    const size_t mib = 1u << 20;
    // A chunk that crosses the cap is refused whole: after 16 MiB - 10 bytes, a chunk of 11 is one
    // too many and none of it is taken, although 10 would still fit.
    struct Case {
        std::vector<size_t> taken;
        size_t refused;
    } cases[] = {
        {{16 * mib}, 1},
        {{8 * mib, 8 * mib - 1, 1}, 1},
        {{}, 16 * mib + 1},
        {{16 * mib - 10}, 11},
        {{16 * mib - 10}, 200 * mib},
    };
    for (const Case& c : cases) {
        CCURLHelper helper;
        // The sizes in the table are built on this default cap.
        ASSERT_EQ(helper.GetMaxBodySize(), 16 * mib);
        size_t total = 0;
        for (size_t n : c.taken) {
            feedBody(helper, n);
            total += n;
        }
        std::string chunk(c.refused, 'r');
        EXPECT_EQ(helper.WriteData(&chunk[0], 1, chunk.size()), 0u) << total;
        EXPECT_EQ(helper.GetErrorMsg(CURLE_WRITE_ERROR), "The server's answer is larger than 16 MiB");
        helper.Init();
        EXPECT_EQ(helper.GetErrorMsg(CURLE_WRITE_ERROR), curl_easy_strerror(CURLE_WRITE_ERROR));
        // A full 16 MiB fits again, which shows that Init cleared the byte count along with the
        // error text.
        feedBody(helper, 16 * mib);
    }
}

TEST(ErrorTexts, Table)
{
    // No URL is set in this test, so the connect failure has its plain form without a proxy. Codes
    // without a text of their own fall back to libcurl's.
    vxtest::ScopedProxyEnv env;
    struct Case {
        CURLcode code;
        const char* text;
    } cases[] = {
        {CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy server"},
        {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve server host name"},
        {CURLE_COULDNT_CONNECT, "Connection to server failed"},
        {CURLE_OPERATION_TIMEDOUT, "Connection to server timed out"},
        {CURLE_PEER_FAILED_VERIFICATION, curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)},
        {CURLE_SSL_CACERT_BADFILE, curl_easy_strerror(CURLE_SSL_CACERT_BADFILE)},
        {CURLE_WRITE_ERROR, curl_easy_strerror(CURLE_WRITE_ERROR)},
    };
    CCURLHelper helper;
    for (const auto& c : cases)
        EXPECT_EQ(helper.GetErrorMsg(c.code), c.text) << c.code;
}

TEST(ErrorTexts, ConnectFailureNamesTheProxyWhenOneIsUsed)
{
    CCURLHelper helper;
    {
        vxtest::ScopedProxyEnv env(vxtest::ProxyVars{{"https_proxy", "http://proxy.example:3128"}});
        helper.SetURL("https://svc.example/upgrades");
        EXPECT_EQ(helper.GetErrorMsg(CURLE_COULDNT_CONNECT), "Connection to server or proxy server failed");
        // The variable is still set, but an address in 192.168. is reached directly, so the text
        // no longer mentions a proxy.
        helper.SetURL("https://192.168.4.1/");
        EXPECT_EQ(helper.GetErrorMsg(CURLE_COULDNT_CONNECT), "Connection to server failed");
        // Turns the proxy on once more before the variable goes away, so the plain text after the
        // block can only come from the SetURL that follows it.
        helper.SetURL("https://svc.example/upgrades");
    }
    // The environment is read again by every SetURL.
    helper.SetURL("https://svc.example/upgrades");
    EXPECT_EQ(helper.GetErrorMsg(CURLE_COULDNT_CONNECT), "Connection to server failed");
}

TEST(Escape, UTF8AndReservedCharacters)
{
    // Each UTF-8 byte outside the unreserved set becomes its own %XX, so one umlaut gives two:
    // %C3%BC. The slash is escaped too, which makes this fit for one URL component but not for a
    // whole URL.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc-._~XYZ019", "abc-._~XYZ019"},
        {"a b&c=d/e?f", "a%20b%26c%3Dd%2Fe%3Ff"},
        {"gr\xc3\xbc\xc3\x9f", "gr%C3%BC%C3%9F"},
        {"", ""},
    };
    CCURLHelper helper;
    for (const auto& c : cases)
        EXPECT_EQ(helper.EscapeString(wxString::FromUTF8(c.in)), c.out) << c.in;
}

} // namespace
