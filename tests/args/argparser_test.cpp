/*
 * Tests the command-line layer: TCLArgParser, built from an argument vector whose element 0 is the
 * program path, and the free functions SplitCommandLine and QuoteArgument. Tag lookups are checked
 * through a parameterized table of matching rules, then the index, untagged and delimited
 * accessors separately. The raw-text side is pinned by fixed split and quoting cases. A seeded
 * random round trip then rebuilds each vector from GetCommandLine and splits it back, so quoting
 * and splitting must stay exact inverses.
 */
#include "argparser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vfp {
namespace {

// Element 0 is always taken as the program path and never searched for tags, so test arguments
// need this placeholder in front or their first tag would be missed.
std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/vfp/velfilepatcher");
    return args;
}

// One row of the tag-matching table: the expected IsArg result and GetArg value for tag, with
// TrimAll set as given.
struct MatchCase {
    const char* name;
    std::vector<std::string> args;  // after the program
    const char* tag;
    bool trimall;
    bool isarg;
    std::string value;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class MatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, IsArgAndGetArg) {
    const MatchCase& c = GetParam();
    TCLArgParser parser(WithProgram(c.args));
    parser.TrimAll = c.trimall;
    EXPECT_EQ(parser.IsArg(c.tag), c.isarg);
    EXPECT_EQ(parser.GetArg(c.tag), c.value);
}

// The name field also becomes the test name, so each must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(
    Rules, MatchTest,
    testing::Values(
        MatchCase{"UpperCase", {"-FILE", "a.txt"}, "file", false, true, "a.txt"},
        MatchCase{"SlashMixedCase", {"/File", "a.txt"}, "file", false, true, "a.txt"},
        MatchCase{"UpperCaseTagName", {"-file", "a.txt"}, "FILE", false, true, "a.txt"},
        MatchCase{"LastOccurrenceWins", {"/file", "a.txt", "-file", "b.txt"}, "file", false, true,
                  "b.txt"},
        MatchCase{"DoubleDash", {"--file", "a.txt"}, "file", false, false, ""},
        MatchCase{"WithEquals", {"-file=x"}, "file", false, false, ""},
        MatchCase{"NoPrefix", {"file", "a.txt"}, "file", false, false, ""},
        MatchCase{"LongerWord", {"-files", "a.txt"}, "file", false, false, ""},
        MatchCase{"OnlyAsciiFolded", {"-fil\xC3\xA9", "x"}, "FIL\xC3\x89", false, false, ""},
        MatchCase{"TagIsLast", {"-search", "x", "-replacewith"}, "replacewith", false, true, ""},
        MatchCase{"LastEmptyOverwritesEarlier", {"-file", "a", "-file"}, "file", false, true, ""},
        MatchCase{"ValueLooksLikeTag", {"-search", "-file", "x"}, "search", false, true, "-file"},
        MatchCase{"TagUsedAsValueCounts", {"-search", "-patch"}, "patch", false, true, ""},
        MatchCase{"BlanksKept", {"-search", "  word\t"}, "search", false, true, "  word\t"},
        MatchCase{"TrimAll", {"-search", " \t word \x01"}, "search", true, true, "word"},
        MatchCase{"TrimAllInnerBlanksKept", {"-search", " a b "}, "search", true, true, "a b"},
        MatchCase{"NoArguments", {}, "file", false, false, ""},
        MatchCase{"EmptyArgument", {"", "-file", ""}, "file", false, true, ""}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// Without WithProgram, -file sits at index 0 and counts as the program path, so the tag is not
// found.
TEST(ArgParser, ProgramPathIsNeverExamined) {
    TCLArgParser parser({"-file", "x"});
    EXPECT_FALSE(parser.IsArg("file"));
    EXPECT_EQ(parser.GetArg("file"), "");
}

TEST(ArgParser, OwnPrefixesReplaceTheDefaults) {
    // A given prefix list replaces - and /. With only -- the first pair matches case-insensitively
    // and the later -file and /file pairs are ignored, so the value is a. An empty list matches
    // nothing.
    TCLArgParser parser(WithProgram({"--FILE", "a", "-file", "b", "/file", "c"}), {"--"});
    EXPECT_TRUE(parser.IsArg("file"));
    EXPECT_EQ(parser.GetArg("file"), "a");

    TCLArgParser none(WithProgram({"-file", "a"}), {});
    EXPECT_FALSE(none.IsArg("file"));
}

TEST(ArgParser, UntaggedParamsAreThoseNotBeginningWithDash) {
    // Untagged means any argument not starting with -, even one that follows a tag: a.txt counts,
    // and so does /b although / is a default tag prefix. Empty strings are skipped.
    TCLArgParser parser(WithProgram({"-file", "a.txt", "", "/b", "-x", "c d"}));
    EXPECT_EQ(parser.GetFirstUntaggedParam(), "a.txt");
    // The stale entry shows the list is cleared before it is filled; a null pointer is accepted.
    std::vector<std::string> list = {"stale"};
    parser.GetUntaggedParams(&list);
    EXPECT_EQ(list, (std::vector<std::string>{"a.txt", "/b", "c d"}));
    parser.GetUntaggedParams(nullptr);

    // With only tags and an empty string, both accessors give nothing.
    TCLArgParser tagged(WithProgram({"-a", "", "-b"}));
    EXPECT_EQ(tagged.GetFirstUntaggedParam(), "");
    tagged.GetUntaggedParams(&list);
    EXPECT_TRUE(list.empty());
}

TEST(ArgParser, ParamStrByIndex) {
    // The count leaves out the program path. Index 0 or any negative index returns the path, and
    // an index past the end returns empty. With the flag true, a parameter starting with - comes
    // back empty, while others come back as stored, without unescaping.
    TCLArgParser parser(WithProgram({"a b", "-tag", "c\\\"d"}));
    EXPECT_EQ(parser.GetParamCount(), 3);
    EXPECT_EQ(parser.GetParamStr(0, false), "/opt/vfp/velfilepatcher");
    EXPECT_EQ(parser.GetParamStr(-5, false), "/opt/vfp/velfilepatcher");
    EXPECT_EQ(parser.GetParamStr(1, false), "a b");
    EXPECT_EQ(parser.GetParamStr(2, false), "-tag");
    EXPECT_EQ(parser.GetParamStr(2, true), "");
    EXPECT_EQ(parser.GetParamStr(3, true), "c\\\"d");
    EXPECT_EQ(parser.GetParamStr(4, false), "");

    EXPECT_EQ(TCLArgParser({}).GetParamCount(), 0);
}

TEST(ArgParser, EmptyProgramArgumentStillGivesAPath) {
    // An empty element 0 is still reported as a non-empty path, and the count is still taken from
    // the remaining elements.
    TCLArgParser parser({"", "x"});
    EXPECT_FALSE(parser.GetParamStr(0, false).empty());
    EXPECT_EQ(parser.GetParamCount(), 1);
    EXPECT_EQ(parser.GetParamStr(1, false), "x");
}

struct DelimitedCase {
    const char* value;
    const char* delimiter;
    bool trimall;
    std::vector<std::string> pieces;
};

TEST(ArgParser, DelimitedArg) {
    // An empty trailing piece is dropped while leading and inner ones are kept. A multi-character
    // delimiter splits only at whole matches, an empty delimiter leaves the value whole, an empty
    // value gives no pieces, and TrimAll trims each piece.
    const DelimitedCase cases[] = {
        {"a,b,c", ",", false, {"a", "b", "c"}},
        {"a,,b,", ",", false, {"a", "", "b"}},
        {",a", ",", false, {"", "a"}},
        {" a , b ", ",", false, {" a ", " b "}},
        {" a , b ", ",", true, {"a", "b"}},
        {"a::b:c", "::", false, {"a", "b:c"}},
        {"a,b", "", false, {"a,b"}},
        {"", ",", false, {}},
    };
    for (const auto& c : cases) {
        TCLArgParser parser(WithProgram({"-list", c.value}));
        parser.TrimAll = c.trimall;
        EXPECT_EQ(parser.GetDelimtedArg("list", c.delimiter), c.pieces)
            << "value [" << c.value << "] delimiter [" << c.delimiter << "]";
    }
}

struct SplitCase {
    const char* raw;
    std::vector<std::string> items;
};

TEST(SplitCommandLine, BackslashesAndQuotes) {
    // Besides backslashes: quoted parts join with neighbouring text into one item, adjacent quoted
    // parts merge, and an unclosed quote runs to the end. Outside quotes, tabs, line ends and
    // control bytes such as \x01 separate items; inside quotes they are kept.
    const SplitCase cases[] = {
        // One backslash escapes the quote; two give one backslash and the
        // quote opens a quoted part.
        {R"(prog "a b" c\"d)", {"prog", "a b", "c\"d"}},
        {R"(prog "a b" c\\"d)", {"prog", "a b", "c\\d"}},
        {R"(prog c\\\"d)", {"prog", "c\\\"d"}},
        {R"(prog c\\\\"d e")", {"prog", "c\\\\d e"}},
        {R"(prog a\\b\ c\)", {"prog", "a\\\\b\\", "c\\"}},
        {R"(prog "a\\")", {"prog", "a\\"}},
        {R"(prog a"b c"d e)", {"prog", "ab cd", "e"}},
        {R"(prog "" x)", {"prog", "", "x"}},
        {R"(prog "a""b")", {"prog", "ab"}},
        {R"(prog "open to the end)", {"prog", "open to the end"}},
        {"  prog\ta\x01" "b\r\n", {"prog", "a", "b"}},
        {"\"a\tb\x01\"", {"a\tb\x01"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.raw), c.items) << "raw [" << c.raw << "]";
}

TEST(SplitCommandLine, ParamCountOverRawText) {
    // The example command line read through the parser's own accessors.
    TCLArgParser parser({"prog", "a b", "c\"d"});
    // Only elements that need it are quoted, the inner quote is escaped, and the count still
    // excludes the program.
    EXPECT_EQ(parser.GetCommandLine(), R"(prog "a b" "c\"d")");
    EXPECT_EQ(parser.GetParamCount(), 2);
}

TEST(QuoteArgument, WindowsRules) {
    // Quotes are added only for an empty string or one with a blank, tab or quote. Backslashes are
    // doubled only where they end up before a quote, so backslashes inside an unquoted word stay
    // as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {R"(a\b)", R"(a\b)"},
        {R"(a\\b)", R"(a\\b)"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a b\)", R"("a b\\")"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {"a\tb", "\"a\tb\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(QuoteArgument(arg), quoted) << arg;
}

TEST(QuoteArgument, RoundTripsRandomArguments) {
    // The NUL is appended separately because inside the literal it would end the string. The
    // alphabet mixes blanks, quotes, backslashes, a control byte, a two-byte UTF-8 letter and the
    // tag prefixes.
    const std::string alphabet = std::string("ab \t\"\\\\\\\x01\xC3\xA9-/") + '\0';
    // A fixed seed keeps the rounds reproducible, and it is printed on failure so a bad round can
    // be replayed.
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 3000; ++round) {
        // One to six elements of up to nine characters each, so empty arguments and a lone program
        // path both occur.
        std::vector<std::string> args(static_cast<std::size_t>(pick(1, 6)));
        for (auto& a : args) {
            int len = pick(0, 9);
            for (int k = 0; k < len; ++k) a += alphabet[static_cast<std::size_t>(pick(0, alphabet.size() - 1))];
        }
        TCLArgParser parser(args);
        // ASSERT stops at the first mismatch, so one bad line is reported instead of thousands.
        ASSERT_EQ(SplitCommandLine(parser.GetCommandLine()), args)
            << "seed " << seed << " round " << round << " line [" << parser.GetCommandLine() << "]";
        ASSERT_EQ(parser.GetParamCount(), static_cast<std::int32_t>(args.size() - 1));
        for (std::size_t i = 1; i < args.size(); ++i)
            ASSERT_EQ(parser.GetParamStr(static_cast<std::int32_t>(i), false), args[i]);
    }
}

}  // namespace
}  // namespace vfp
