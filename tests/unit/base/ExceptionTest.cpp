#include <gtest/gtest.h>

#include <string>

#include "norvcode/CLinkException.h"
#include "plkutil/Exception.h"

using norvcode::CLinkException;

TEST(Exceptions, ClassNamesCodesAndWhat)
{
    const plkutil::Throwable t("t", 4);
    const plkutil::Exception e(wxString("e"), -1);
    const plkutil::IOException io(wxString("io"), 12);
    const CLinkException link("as is", -1);
    EXPECT_STREQ("Throwable", t.getClassName());
    EXPECT_STREQ("Exception", e.getClassName());
    EXPECT_STREQ("IOException", io.getClassName());
    EXPECT_STREQ("CLinkException", link.getClassName());
    EXPECT_EQ(12, io.getErrorCode());
    EXPECT_STREQ("io", io.what());
    EXPECT_STREQ("as is", link.getMessage());
    EXPECT_EQ(-1, link.getErrorCode());
}

TEST(Exceptions, CaughtThroughEveryBase)
{
    try {
        throw CLinkException(CLinkException::ETimeout, nullptr);
    } catch (const plkutil::IOException& e) {
        EXPECT_STREQ("Timeout while receiving data", e.getMessage());
        EXPECT_EQ(3, e.getErrorCode());
    }
    try {
        throw plkutil::IOException(wxString("port gone"), -1);
    } catch (const std::exception& e) {
        EXPECT_STREQ("port gone", e.what());
    }
}

TEST(Exceptions, LinkMessages)
{
    struct Case {
        int code;
        const char* detail;
        const char* message;
    };
    const Case cases[] = {
        {0, nullptr, "Link error received from interface"},
        {0, "Receive timeout", "Link error received from interface: Receive timeout"},
        {1, nullptr, "Invalid response received from interface"},
        {2, nullptr, "Interface firmware is corrupt"},
        {3, "ignored", "Timeout while receiving data"},
        {7, nullptr, "Error in protocol:7"},
        {-2, nullptr, "Error in protocol:-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const CLinkException e(static_cast<CLinkException::EErrorCode>(c.code), c.detail);
        EXPECT_STREQ(c.message, e.getMessage());
        EXPECT_EQ(c.code, e.getErrorCode());
    }
}

TEST(Exceptions, WideMessageBuiltOnceAndDecodedFromUtf8)
{
    const plkutil::Exception e(wxString::FromUTF8("Fehler: \xC3\xBC"), -1);
    const wchar_t* first = e.getMessageW();
    const wchar_t* second = e.getMessageW();
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::wstring(L"Fehler: \u00FC"), std::wstring(first));

    const CLinkException ascii("No answer", -1);
    EXPECT_EQ(std::wstring(L"No answer"), std::wstring(ascii.getMessageW()));

    const plkutil::Throwable empty(nullptr, 0);
    EXPECT_STREQ("", empty.getMessage());
    EXPECT_EQ(std::wstring(), std::wstring(empty.getMessageW()));
}
