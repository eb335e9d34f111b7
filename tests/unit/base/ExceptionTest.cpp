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
    // The kind is held as the enum type itself, so every row is a load of an
    // EErrorCode: values outside the named kinds must be valid ones (the
    // undefined-behaviour sanitizer checks each load).
    struct Case {
        CLinkException::EErrorCode code;
        const char* detail;
        const char* message;
    };
    const Case cases[] = {
        {CLinkException::ELinkError, nullptr, "Link error received from interface"},
        {CLinkException::ELinkError, "Receive timeout", "Link error received from interface: Receive timeout"},
        {CLinkException::EInvalidResponse, nullptr, "Invalid response received from interface"},
        {CLinkException::EFirmwareCorrupt, nullptr, "Interface firmware is corrupt"},
        {CLinkException::ETimeout, "ignored", "Timeout while receiving data"},
        {static_cast<CLinkException::EErrorCode>(7), nullptr, "Error in protocol:7"},
        {static_cast<CLinkException::EErrorCode>(-2), nullptr, "Error in protocol:-2"},
        {static_cast<CLinkException::EErrorCode>(0x12345), nullptr, "Error in protocol:74565"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const CLinkException e(c.code, c.detail);
        EXPECT_STREQ(c.message, e.getMessage());
        EXPECT_EQ(static_cast<int>(c.code), e.getErrorCode());
    }
}

// Lets a test change the narrow text after the wide one was asked for.
class RewrittenThrowable : public plkutil::Throwable {
public:
    using Throwable::Throwable;
    void Rewrite(const char* message) { m_message = message; }
};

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

    // Built once: a later call hands out the first result, not a fresh
    // conversion of whatever the narrow text is by then.
    RewrittenThrowable cached("first text", -1);
    const wchar_t* built = cached.getMessageW();
    cached.Rewrite("second, longer text that needs new storage");
    EXPECT_EQ(built, cached.getMessageW());
    EXPECT_EQ(std::wstring(L"first text"), std::wstring(cached.getMessageW()));
    EXPECT_STREQ("second, longer text that needs new storage", cached.getMessage());
}
