/*
 * Tests the command-line parser. A table of argument lists runs through ParseOptions with three
 * option specs, and each case checks either that the usage error contains a fragment, or the
 * operands, the --size value and whether --test was given. A second test checks that the number
 * parsers take only whole decimal strings that fit.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace vfp::cli {
namespace {

// size takes a value, test takes none, and quiet also answers to -q; short flags are not bundled,
// so -qq is unknown.
const std::vector<OptionDef> kSpecs = {{"size", true}, {"test"}, {"quiet", false, 'q'}};

struct ParseCase {
    std::vector<std::string> args;
    std::string error;  // a fragment of the usage error; empty = accepted
    std::vector<std::string> operands;
    std::string size;   // the value of --size, "-" when absent
    bool test = false;
};

class ParseOptionsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptionsTest, SplitsOptionsFromOperands) {
    const ParseCase& c = GetParam();
    ParsedOptions p;
    std::string err = ParseOptions(c.args, kSpecs, p);
    // For a rejected case only the message is checked, not what was parsed.
    if (!c.error.empty()) {
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        return;
    }
    ASSERT_EQ(err, "");
    EXPECT_EQ(p.operands, c.operands);
    // An absent --size maps to "-", so it differs from the empty value that "--size=" gives.
    EXPECT_EQ(p.Value("size") ? *p.Value("size") : "-", c.size);
    EXPECT_EQ(p.Has("test"), c.test);
}

// A "--" ends the options, so later dash words are operands, and a lone "-" is always an operand.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionsTest,
    ::testing::Values(
        ParseCase{{"a", "--size=5", "b"}, "", {"a", "b"}, "5"},
        ParseCase{{"--size", "7", "a", "--test"}, "", {"a"}, "7", true},
        ParseCase{{"--size", "-3"}, "", {}, "-3"},              // a value may look like an option
        ParseCase{{"--size="}, "", {}, ""},
        ParseCase{{"--", "--test", "-q", "-"}, "", {"--test", "-q", "-"}, "-"},
        ParseCase{{"-", "-q"}, "", {"-"}, "-"},
        ParseCase{{"--size"}, "needs a value", {}, "-"},
        ParseCase{{"--test=yes"}, "takes no value", {}, "-"},
        ParseCase{{"--tes"}, "unknown option '--tes'", {}, "-"},
        ParseCase{{"-x"}, "unknown option '-x'", {}, "-"},
        ParseCase{{"-qq"}, "unknown option '-qq'", {}, "-"}));

TEST(ParseNumberTest, AcceptsOnlyWholeDecimalNumbersThatFit) {
    EXPECT_EQ(ParseInt64("3000"), 3000);
    EXPECT_EQ(ParseInt64("-12"), -12);
    for (const char* bad : {"", " 1", "1 ", "1k", "0x10", "+5", "99999999999999999999"})
        EXPECT_FALSE(ParseInt64(bad)) << bad;
    // UINT64_MAX is accepted and one more is rejected, so overflow fails instead of wrapping.
    EXPECT_EQ(ParseUInt64("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"-1", "", "18446744073709551616", "1.5"})
        EXPECT_FALSE(ParseUInt64(bad)) << bad;
}

}  // namespace
}  // namespace vfp::cli
