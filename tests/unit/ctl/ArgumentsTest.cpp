// The command line's argument reader: options anywhere among the operands,
// in their four spellings, and the errors a user gets for the rest.
#include <gtest/gtest.h>

#include "ctl/Ctl.h"

namespace {

// Both tests read their command lines against this one table: long name, short letter (0 for
// none), and whether the option takes a value. The parse cases compare operands, flag and value
// after Parse. The number cases call Parse first and then Number, which reads the text Parse
// stored under "count".
const std::vector<vxctl::Option> KOptions = {
    {"json", 0, false},
    {"count", 'c', true},
    {"password-stdin", 0, false},
};

// When ok is false the fields after it are not compared. An empty count means the option was not
// given, so this table cannot express an option given with an empty value.
struct ParseCase {
    const char* name;
    std::vector<std::string> words;
    bool ok;
    std::vector<std::string> operands;
    bool json;
    std::string count;
};

class ArgumentsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ArgumentsParse, ReadsOperandsAndOptions)
{
    const ParseCase& c = GetParam();
    vxctl::Arguments args;
    wxString error;
    ASSERT_EQ(c.ok, args.Parse(c.words, KOptions, error)) << error;
    if (!c.ok) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(c.operands, args.operands);
    EXPECT_EQ(c.json, args.Has("json"));
    EXPECT_EQ(!c.count.empty(), args.Has("count"));
    EXPECT_EQ(c.count, args.Value("count"));
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentsParse,
    ::testing::Values(
        ParseCase{"OperandsOnly", {"10.0.0.1", "x"}, true, {"10.0.0.1", "x"}, false, ""},
        ParseCase{"OptionsBetweenOperands", {"a", "--json", "b", "-c", "3"}, true, {"a", "b"}, true, "3"},
        ParseCase{"LongWithEquals", {"--count=7", "h"}, true, {"h"}, false, "7"},
        ParseCase{"ShortJoined", {"-c12"}, true, {}, false, "12"},
        ParseCase{"LastValueCounts", {"-c", "1", "--count", "2"}, true, {}, false, "2"},
        // A value is taken as it stands, even when it looks like an option.
        ParseCase{"ValueThatLooksLikeAnOption", {"-c", "-5"}, true, {}, false, "-5"},
        // After "--" everything is an operand: a network named "--json".
        ParseCase{"DoubleDashEndsOptions", {"--", "--json", "-c"}, true, {"--json", "-c"}, false, ""},
        // A lone "-" is an operand (as for most tools).
        ParseCase{"LoneDash", {"-"}, true, {"-"}, false, ""},
        ParseCase{"UnknownLong", {"--password", "secret"}, false, {}, false, ""},
        ParseCase{"UnknownShort", {"-x"}, false, {}, false, ""},
        ParseCase{"MissingValue", {"a", "--count"}, false, {}, false, ""},
        ParseCase{"ValueForAFlag", {"--json=yes"}, false, {}, false, ""},
        ParseCase{"PrefixIsNoMatch", {"--js"}, false, {}, false, ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ArgumentsNumber, TakesWholeNumbersInRangeAndTheFallback)
{
    struct Case {
        std::vector<std::string> words;
        bool ok;
        long value;
    };
    // No option gives the fallback 4. Both ends, 1 and 100, are accepted; 0 and 101 are just
    // outside. The last row does not fit even a 64-bit long.
    const Case cases[] = {
        {{}, true, 4},          {{"-c", "1"}, true, 1},    {{"-c", "100"}, true, 100}, {{"-c", "0"}, false, 0},
        {{"-c", "101"}, false, 0}, {{"-c", "3x"}, false, 0}, {{"-c", ""}, false, 0},    {{"-c", "99999999999999999999"}, false, 0},
    };
    for (const Case& c : cases) {
        vxctl::Arguments args;
        wxString error;
        // Even "3x" and an empty value must pass here, since only Number judges the text.
        ASSERT_TRUE(args.Parse(c.words, KOptions, error));
        // -1 is no row's expected value, so a success that leaves value unwritten is noticed.
        long value = -1;
        EXPECT_EQ(c.ok, args.Number("count", 1, 100, 4, value, error)) << (c.words.empty() ? "" : c.words.back());
        // A refusal must name the option in its message; value is then not checked.
        if (c.ok)
            EXPECT_EQ(c.value, value);
        else
            EXPECT_NE(wxString::npos, error.find("count"));
    }
}

} // namespace
