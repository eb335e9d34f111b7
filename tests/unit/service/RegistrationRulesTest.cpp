// How a registration run's answer is judged, for the window and the command
// line alike: which answers count, which addresses are handed on, what the
// user is told otherwise.
#include <gtest/gtest.h>

#include <string>

#include "service/Registration.h"

namespace {

using vxservice::RegistrationAnswer;

// The flags are set apart from the text, so a case can describe an answer that contradicts itself,
// such as an address in an answer of another type.
RegistrationAnswer Answer(bool isRegisterUrl, bool isRegData, bool hasUrl, const std::string& url)
{
    RegistrationAnswer a;
    a.isRegisterUrl = isRegisterUrl;
    a.isRegData = isRegData;
    a.hasUrl = hasUrl;
    a.url = url;
    return a;
}

// The cases compare these texts with the message character for character, so a change of wording
// in AcceptRegistration has to be repeated here.
const char* const KNoPage = "The service did not send a registration page.";
const char* const KRefused = "The service sent a registration page address that cannot be opened.";
const char* const KNotConfirmed = "The service did not confirm the registration.";

TEST(RegistrationRules, EachKindNeedsItsOwnAnswer)
{
    struct Case {
        const char* name;
        bool fetchData;
        RegistrationAnswer answer;
        bool accepted;
        const char* message;
        // The address kept afterwards ("old" stands for the one before).
        const char* address;
        bool urlReceived;
    } cases[] = {
        {"a page address", false, Answer(true, false, true, "https://reg.example/p?sn=1"), true, "",
         "https://reg.example/p?sn=1", true},
        {"http in capitals, a port and user", false, Answer(true, false, true, "HTTP://u@h:8443/x"), true, "",
         "HTTP://u@h:8443/x", true},
        {"an IPv6 host", false, Answer(true, false, true, "https://[::1]/r"), true, "", "https://[::1]/r", true},
        {"the right type without the address", false, Answer(true, false, false, ""), false, KNoPage, "old",
         false},
        {"an empty address", false, Answer(true, false, true, ""), false, KNoPage, "old", false},
        {"an address in an answer of another type", false, Answer(false, false, true, "https://a/b"), false,
         KNoPage, "old", false},
        {"a file address", false, Answer(true, false, true, "file:///etc/passwd"), false, KRefused,
         "file:///etc/passwd", true},
        {"no host", false, Answer(true, false, true, "https:///path"), false, KRefused, "https:///path", true},
        {"an empty IPv6 host", false, Answer(true, false, true, "https://[]/"), false, KRefused, "https://[]/",
         true},
        {"a blank inside", false, Answer(true, false, true, "https://a/b c"), false, KRefused, "https://a/b c",
         true},
        {"an escape sequence inside", false, Answer(true, false, true, "https://a/\x1B]0;x\x07"), false, KRefused,
         "https://a/\x1B]0;x\x07", true},
        {"the registration data", true, Answer(false, true, false, ""), true, "", "old", false},
        {"data conversation ends with a page address", true, Answer(true, false, true, "https://a/b"), false,
         KNotConfirmed, "old", false},
        {"data conversation ends with nothing", true, Answer(false, false, false, ""), false, KNotConfirmed, "old",
         false},
    };
    for (const Case& c : cases) {
        std::string address = "old";
        vxservice::RegistrationOutcome outcome;
        // urlReceived starts as the opposite of what the case expects, so a call that left it
        // alone would fail. regDataReceived starts with the same value, which makes it true in the
        // refused data conversations, where the call has to clear it.
        outcome.urlReceived = outcome.regDataReceived = !c.urlReceived;
        wxString message;
        EXPECT_EQ(c.accepted, vxservice::AcceptRegistration(c.fetchData, c.answer, address, outcome, message))
            << c.name;
        // The message is fresh for each case, and an accepted answer has to leave it empty.
        EXPECT_EQ(c.message, message.utf8_string()) << c.name;
        EXPECT_EQ(c.address, address) << c.name;
        EXPECT_EQ(c.urlReceived, outcome.urlReceived) << c.name;
        // Only an accepted data conversation may report registration data: an accepted page
        // address gives false && true, a refused data conversation true && false.
        EXPECT_EQ(c.fetchData && c.accepted, outcome.regDataReceived) << c.name;
    }
}

} // namespace
