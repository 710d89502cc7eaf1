/*
 * Drives LogMemoCore through a FakeLogView, so every effect the log has on its view can be read
 * back as plain fields: appended lines, selections, dialogs, event pumping and the find dialog.
 * LogCoreTest fixes the log's clock to one local time so that time stamps are predictable.
 * Parameterised suites cover line formatting, the string-list dump and I/O error texts. Other
 * tests cover the log file on disk, memory figures, the microsecond stopwatch and the search. The
 * search relies on call order: Find shows the dialog and starts over at the top, and each OnFind
 * continues from the previous match.
 */
#include "logmemocore.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>

#include "fake_log_view.h"
#include "microtimer.h"
#include "temp_dir.h"

namespace vfp {
namespace {

using test::FakeLogView;
using test::TempDir;

// 5 March 2024, 14:07:09 local time: the C locale writes it 03/05/24 14:07:09.
TDateTime FixedLocalTime() {
    std::tm tm{};
    // tm_year counts years from 1900 and tm_mon counts months from zero.
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    // -1 lets mktime work out whether daylight saving applies, so the hour stays 14 in local time.
    tm.tm_isdst = -1;
    // mktime reads the fields as local time, so the instant prints as the same wall-clock time
    // whichever time zone the test runs in.
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class LogCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every time stamp the log writes comes from this clock, which the expected strings such
        // as 14:07:09 depend on.
        log.SetClock(FixedLocalTime);
    }
    // Members are built in declaration order, so view exists before log is constructed with it.
    FakeLogView view;
    LogMemoCore log{view};
};

// The suffix as the running test sees it, worked out apart from the log.
std::string ExpectedSuffix() {
    // The suffix is built from the same sources the log reports (effective user, process ID,
    // kernel thread ID via SYS_gettid), so the expectation does not depend on who runs the test.
    return "test_log User: " + std::string(getpwuid(geteuid())->pw_name) +
           " PID: " + std::to_string(getpid()) + " TID: " + std::to_string(syscall(SYS_gettid));
}

struct LineCase {
    const char* name;
    bool lineNumbers;
    TTimeDisplay time;
    bool suffix;  // all four suffix parts
    bool disabled;
    // -1 leaves the log's default width untouched; RuleDefaultWidth shows that default is 36.
    int width;
    // Lines the view reports as already present; the next line's number is this count plus one.
    int linesBefore;
    std::string text;
    std::optional<std::string> expected;  // none: nothing is added
};

class LogLineTest : public LogCoreTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LogLineTest, FormatsOneLine) {
    const LineCase& c = GetParam();
    log.SetLineNumbers(c.lineNumbers);
    log.SetShowTime(c.time);
    log.SetShowProcessName(c.suffix);
    log.SetShowUserName(c.suffix);
    log.SetShowProcessID(c.suffix);
    log.SetShowThreadID(c.suffix);
    // Only a non-negative width is applied, so -1 keeps the default.
    if (c.width >= 0) log.SetLineOfCharsWidth(c.width);
    view.enabled = !c.disabled;
    view.linesBefore = c.linesBefore;

    log.Log(c.text);

    if (!c.expected) {
        EXPECT_TRUE(view.lines.empty());
        return;
    }
    ASSERT_EQ(view.lines.size(), 1u);
    std::string expected = *c.expected;
    // The placeholder "{SUFFIX}" is 8 characters long, and it is swapped for the live suffix.
    if (auto at = expected.find("{SUFFIX}"); at != std::string::npos)
        expected.replace(at, 8, ExpectedSuffix());
    EXPECT_EQ(view.lines[0], expected);
}

const std::string kDashes40(40, '-');

// A text that is a single '-' or '*' becomes a rule: that character repeated to the width, with no
// number, time or suffix, and written even when the view is disabled. A width of 0 gives an empty
// line, while "--" is ordinary text. Line numbers are padded to four places before ": " and grow
// past that, as in 12345. An empty text gets only the number prefix, or nothing at all without
// numbers.
INSTANTIATE_TEST_SUITE_P(
    Settings, LogLineTest,
    ::testing::Values(
        LineCase{"Defaults", false, tdNone, false, false, -1, 0, "hello", "hello"},
        LineCase{"RuleDefaultWidth", false, tdNone, false, false, -1, 0, "*", std::string(36, '*')},
        LineCase{"Rule40", false, tdNone, false, false, 40, 0, "-", kDashes40},
        LineCase{"RuleWhenDisabled", false, tdNone, false, true, 40, 0, "-", kDashes40},
        LineCase{"RuleWithAllDecorations", true, tdDateTime, true, false, 40, 6, "-", kDashes40},
        LineCase{"RuleWidthZero", true, tdNone, false, false, 0, 0, "*", ""},
        LineCase{"TwoDashesOrdinary", true, tdNone, false, false, 40, 0, "--", "   1: --"},
        LineCase{"LineNumberFirst", true, tdNone, false, false, -1, 0, "x", "   1: x"},
        LineCase{"LineNumberSeventh", true, tdNone, false, false, -1, 6, "x", "   7: x"},
        LineCase{"LineNumberWide", true, tdNone, false, false, -1, 12344, "x", "12345: x"},
        LineCase{"NumberThenTime", true, tdTime, false, false, -1, 0, "x", "   1: 14:07:09: x"},
        LineCase{"DateTime", false, tdDateTime, false, false, -1, 0, "x", "03/05/24 14:07:09: x"},
        LineCase{"AllSuffixParts", false, tdNone, true, false, -1, 0, "x", "x - {SUFFIX}"},
        LineCase{"EverythingTogether", true, tdTime, true, false, -1, 0, "x",
                 "   1: 14:07:09: x - {SUFFIX}"},
        LineCase{"EmptyTextPrefixOnly", true, tdTime, true, false, -1, 0, "", "   1: "},
        LineCase{"EmptyTextNoNumbers", false, tdTime, true, false, -1, 0, "", ""},
        LineCase{"DisabledIgnoresText", true, tdNone, false, true, -1, 0, "x", std::nullopt},
        LineCase{"DisabledIgnoresEmpty", true, tdNone, false, true, -1, 0, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogCoreTest, OverloadsBuildTheirTexts) {
    log.Log(std::int64_t{-5});
    log.Log(true);
    log.Log("n", 42);
    log.Log("b", false);
    log.Log("a", "b");
    log.Log(0.1);
    log.Log(1.0 / 3);
    log.Log("f", 2.5);
    log.Log(FixedLocalTime());
    log.Log("when", FixedLocalTime());
    log.Log(RGBColor(255, 0, 0));
    log.Log("back", RGBColor(0x12, 0x34, 0x56));
    // Booleans print as True/False and 1/3 prints with 15 significant digits. Colours print as
    // their integer, then decimal R G B, then hex in R G B order. RGBColor(0x12,0x34,0x56) is
    // 0x563412 = 5649426, so red is the low byte.
    EXPECT_EQ(view.lines,
              (std::vector<std::string>{"-5", "True", "n = 42", "b = False", "a = b", "0.1",
                                        "0.333333333333333", "f = 2.5", "03/05/24 14:07:09",
                                        "when = 03/05/24 14:07:09",
                                        "Color = 255 (R:255 G:0 B:0,  FF0000)",
                                        "back = 5649426 (R:18 G:52 B:86,  123456)"}));
}

TEST(FormatTest, FloatUsesGivenDecimalSeparator) {
    // The decimal separator is passed in rather than read from the locale, and whole values print
    // with no fraction.
    EXPECT_EQ(FloatToStrGeneral(2.5, ","), "2,5");
    EXPECT_EQ(FloatToStrGeneral(1234567.0, ","), "1234567");
    EXPECT_EQ(FloatToStrGeneral(-0.125, "."), "-0.125");
}

TEST(FormatTest, ColorDescriptionOfSystemColour) {
    // The number in front is the value as given, -1, while each channel reads 255.
    EXPECT_EQ(ColorDescription(static_cast<TColor>(-1)), "-1 (R:255 G:255 B:255,  FFFFFF)");
    EXPECT_EQ(ColorDescription(static_cast<TColor>(0)), "0 (R:0 G:0 B:0,  000000)");
}

// ---- the log file ----

TEST_F(LogCoreTest, FileGetsEveryLineWithCrLf) {
    TempDir dir;
    const std::string name = dir.File("events.log");
    log.SetLogFileName(name);
    log.SetLineNumbers(true);
    log.SetLineOfCharsWidth(3);
    EXPECT_FALSE(TempDir::Exists(name));  // nothing until the first line

    log.Log("a");
    // An empty text shows the number prefix in the view but becomes an empty line in the file.
    log.Log("");
    // With width 3, "-" becomes three dashes, unnumbered in both the view and the file.
    log.Log("-");
    // While the view is disabled, ordinary text is dropped from both view and file, but the rule
    // "*" still reaches both.
    view.enabled = false;
    log.Log("ignored");
    log.Log("*");

    // An empty text: the control shows the number alone, the file gets an
    // empty line.
    EXPECT_EQ(view.lines.at(1), "   2: ");
    // Every line ends in CR LF, the last included.
    EXPECT_EQ(TempDir::Read(name), "   1: a\r\n\r\n---\r\n***\r\n");
    EXPECT_TRUE(view.dialogs.empty());
}

// A missing folder is not created for an explicit file name, and failing to open the file shows no
// dialog; the view still gets the line.
TEST_F(LogCoreTest, MissingFolderWritesNothingAndSaysNothing) {
    TempDir dir;
    const std::string folder = dir.File("missing");
    log.SetLogFileName(folder + "/events.log");
    log.Log("a");
    EXPECT_FALSE(TempDir::Exists(folder));
    EXPECT_TRUE(view.dialogs.empty());
    EXPECT_EQ(view.lines, std::vector<std::string>{"a"});
}

// When the folder exists but the file cannot be created, a plain dialog appears for every line
// logged, not just once.
TEST_F(LogCoreTest, CreationFailureIsReportedOnEveryLine) {
    TempDir dir;
    // A folder in the file's place: the folder part exists, the file cannot be made.
    std::filesystem::create_directory(dir.File("taken"));
    log.SetLogFileName(dir.File("taken"));
    log.Log("a");
    log.Log("b");
    ASSERT_EQ(view.dialogs.size(), 2u);
    EXPECT_EQ(view.dialogs[0].kind, "plain");
    EXPECT_EQ(view.dialogs[0].title, "Failed to create log file");
    EXPECT_EQ(view.lines, (std::vector<std::string>{"a", "b"}));
}

// Setting a folder after an explicit file name changes LogFolder only: the file name stays, and
// the folder is not created.
TEST_F(LogCoreTest, FolderSetAfterFileNameLeavesTheFile) {
    TempDir dir;
    const std::string name = dir.File("mine.log");
    log.SetLogFileName(name);
    log.SetLogFolder(dir.File("other"));
    EXPECT_EQ(log.LogFileName(), name);
    EXPECT_EQ(log.LogFolder(), dir.File("other"));
    EXPECT_FALSE(TempDir::Exists(dir.File("other")));
}

// Both missing levels of a/b exist by the time the first line is written, and the file inside is
// Debuglog.txt.
TEST_F(LogCoreTest, FolderMadeWithAllLevelsNamesDebuglog) {
    TempDir dir;
    const std::string folder = dir.File("a/b");
    log.SetLogFolder(folder);
    EXPECT_EQ(log.LogFileName(), folder + "/Debuglog.txt");
    log.Log("x");
    EXPECT_EQ(TempDir::Read(folder + "/Debuglog.txt"), "x\r\n");
}

// With unique names, the first counter whose file does not exist is taken: 0000 in an empty
// folder, and 0001 once Debuglog_0000.txt exists.
TEST_F(LogCoreTest, UniqueNamesTakeTheFirstFreeCounter) {
    TempDir dir;
    log.SetCreateUniqueLogFileNames(true);
    log.SetLogFolder(dir.path());
    EXPECT_EQ(log.LogFileName(), dir.File("Debuglog_0000.txt"));

    dir.Write("Debuglog_0000.txt", "");
    FakeLogView view2;
    LogMemoCore second(view2);
    second.SetCreateUniqueLogFileNames(true);
    // A trailing slash on the folder does not lead to a doubled separator in the name.
    second.SetLogFolder(dir.path() + "/");
    EXPECT_EQ(second.LogFileName(), dir.File("Debuglog_0001.txt"));
}

// ---- the string-list dump ----

struct DumpCase {
    const char* name;
    int count;
    std::int32_t start;
    std::int32_t len;
    std::vector<std::string> expected;
};

class DumpTest : public LogCoreTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DumpTest, LogsHeaderAndItems) {
    const DumpCase& c = GetParam();
    StringObjectList sl;
    // The objects are i*10-20, so item 0 carries -20 and item 10 carries 80; this lets the
    // expected lines check that each object stays paired with its string.
    for (int i = 0; i < c.count; ++i) sl.emplace_back("s" + std::to_string(i), i * 10 - 20);
    log.Log(sl, c.start, c.len);
    EXPECT_EQ(view.lines, c.expected);
}

// The header gives the start and start+len-1, clipped to count-1. With 12 items, start 8 and
// length 3 give 8 to 10, and indices are padded to the width of the last one. A negative start
// logs nothing, an empty list gives "from 0 to -1", and a length of 2147483647 is clipped without
// start+len wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpTest,
    ::testing::Values(
        DumpCase{"ClippedToCount", 3, 0, 5,
                 {"Stringlist from 0 to 2", "Item 0: s0 | Object: -20", "Item 1: s1 | Object: -10",
                  "Item 2: s2 | Object: 0"}},
        DumpCase{"EmptyList", 0, 0, 5, {"Stringlist from 0 to -1"}},
        DumpCase{"NegativeStart", 3, -1, 5, {}},
        DumpCase{"ZeroLength", 3, 1, 0, {"Stringlist from 1 to 0"}},
        DumpCase{"PaddedToLastIndex", 12, 8, 3,
                 {"Stringlist from 8 to 10", "Item  8: s8 | Object: 60", "Item  9: s9 | Object: 70",
                  "Item 10: s10 | Object: 80"}},
        DumpCase{"HugeLengthDoesNotWrap", 2, 1, 2147483647,
                 {"Stringlist from 1 to 1", "Item 1: s1 | Object: -10"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- error reports ----

struct IOErrCase {
    int code;
    std::string text;
};

class IOErrTest : public LogCoreTest, public ::testing::WithParamInterface<IOErrCase> {};

TEST_P(IOErrTest, LogsLineAndReturnsText) {
    const IOErrCase& c = GetParam();
    // LogIOErr both logs "IO Error #code: text" and returns the text; any code without a known
    // text, negative ones included, gives "Unknown error".
    EXPECT_EQ(log.LogIOErr(c.code), c.text);
    EXPECT_EQ(view.lines,
              std::vector<std::string>{"IO Error #" + std::to_string(c.code) + ": " + c.text});
}

INSTANTIATE_TEST_SUITE_P(Codes, IOErrTest,
                         ::testing::Values(IOErrCase{103, "File not open"},
                                           IOErrCase{106, "Invalid numeric format"},
                                           IOErrCase{5, "Unknown error"},
                                           IOErrCase{-1, "Unknown error"}));

// Zero means no error: nothing is logged and an empty string comes back, for I/O codes and for
// errno alike.
TEST_F(LogCoreTest, NoErrorIsSilent) {
    EXPECT_EQ(log.LogIOErr(0), "");
    errno = 0;
    EXPECT_EQ(log.LogErr(), "");
    EXPECT_TRUE(view.lines.empty());
}

TEST_F(LogCoreTest, LastSystemErrorSurvivesLoggingBeforeIt) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("taken"));
    // Every write attempt here fails to create the file, which can itself change errno, so the log
    // has to keep the caller's errno across its own work.
    log.SetLogFileName(dir.File("taken"));  // every line fails to reach the file
    errno = ENOENT;
    log.Log("opening failed");
    // ENOENT is errno 2, and the text after it is the system's strerror wording.
    EXPECT_EQ(log.LogErr(), "API Error #2: No such file or directory");
    EXPECT_EQ(view.lines.back(), "API Error #2: No such file or directory");
}

// Byte figures print in megabytes rounded to the nearest one: 600 KB over 300 MB is more than half
// and gives 301, while 300 KB alone is less than half and prints as 0. A zero total also prints as
// 0.
TEST_F(LogCoreTest, MemoryInfoLinesInOrder) {
    MemoryStatus m;
    m.memoryLoad = 37;
    m.totalPhys = 512ull << 20;
    m.availPhys = (300ull << 20) + 600 * 1024;  // rounds up
    m.totalPageFile = 0;
    m.availPageFile = 300 * 1024;  // well below a megabyte: "0", not nothing
    m.totalVirtual = 900ull << 20;
    m.availVirtual = 899ull << 20;
    log.LogMemoryInfo(m);
    EXPECT_EQ(view.lines, (std::vector<std::string>{
                              "37% memory in use", "512 Mb Total Physical Memory in bytes",
                              "301 Mb Available Physical Memory in bytes",
                              "0 Mb Total Bytes of Paging File", "0 Mb Available bytes in paging file",
                              "900 Mb User Bytes of Address space",
                              "899 Mb Available User bytes of address space"}));
}

TEST(SysInfoTest, MemoryStatusIsConsistent) {
    const MemoryStatus m = ReadMemoryStatus();
    EXPECT_GT(m.totalPhys, 0u);
    EXPECT_LE(m.availPhys, m.totalPhys);
    EXPECT_LE(m.memoryLoad, 100u);
    // The virtual total is expected to be exactly 2^47 bytes, a fixed figure rather than a
    // measured one.
    EXPECT_EQ(m.totalVirtual, std::uint64_t{1} << 47);
    EXPECT_LT(m.availVirtual, m.totalVirtual);
}

// ---- the stopwatch ----

TEST(MicroTimerTest, PatternRounding) {
    struct Case {
        double value;
        const char* decimal;
        const char* expected;
    };
    // Values are rounded to one decimal, a zero fraction and the leading zero before the point are
    // dropped, and anything below 0.05 prints as 0; 99.96 gives 100, not 100.0.
    const Case cases[] = {{1234.56, ".", "1234.6"}, {12.0, ".", "12"},     {0.5, ".", ".5"},
                          {0.04, ".", "0"},         {99.96, ".", "100"},   {3.21, ",", "3,2"},
                          {1234567.84, ".", "1234567.8"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatMicrosecs(c.value, c.decimal), c.expected) << c.value;
}

TEST_F(LogCoreTest, TimerProcessesEventsThenLogsMicroseconds) {
    // starttimer pumps events exactly once; endtimer may be called again against the same start,
    // so the second reading is never smaller than the first.
    log.starttimer();
    EXPECT_EQ(view.pumps, 1);
    log.endtimer();
    const double first = MicroTimerElapsed();
    log.endtimer();  // the same start again
    EXPECT_GE(MicroTimerElapsed(), first);
    ASSERT_EQ(view.lines.size(), 2u);
    // The pattern accepts every shape FormatMicrosecs produces, such as 0, .5 or 12.3, without
    // fixing the measured value.
    const std::regex pattern(R"(^(0|\d*(\.\d)?) microsecs$)");
    for (const auto& line : view.lines) EXPECT_TRUE(std::regex_match(line, pattern)) << line;
}

// ---- the search ----

class LogSearchTest : public LogCoreTest {
protected:
    void SetUp() override {
        LogCoreTest::SetUp();
        // "alpha" at bytes 0 and 18: each line break counts two.
        view.lines = {"alpha beta", "Gamma alpha", "delta"};
        // Find opens the dialog and starts the search at the top, so every search test begins from
        // there.
        log.Find();
    }
};

TEST_F(LogSearchTest, FindsAndMovesOn) {
    EXPECT_TRUE(view.findShown);
    log.OnFind("alpha", true);
    EXPECT_EQ(view.selStart, 0);
    EXPECT_EQ(view.selLength, 5);
    // SelPos becomes one past the match start (1 for the match at 0), and the next OnFind
    // continues from there.
    EXPECT_EQ(log.SelPos(), 1);
    EXPECT_EQ(view.focusCalls, 1);
    log.OnFind("alpha", true);
    // 18 is "alpha beta" (10 bytes) plus CR LF (2) plus "Gamma " (6).
    EXPECT_EQ(view.selStart, 18);
    EXPECT_EQ(view.Selected(), "alpha");
    EXPECT_TRUE(view.dialogs.empty());
}

TEST_F(LogSearchTest, NotFoundSaysSo) {
    // A miss shows a message dialog with an empty detail and leaves the selection unset.
    log.OnFind("zeta", false);
    ASSERT_EQ(view.dialogs.size(), 1u);
    EXPECT_EQ(view.dialogs[0].kind, "message");
    EXPECT_EQ(view.dialogs[0].title, "Search string \"zeta\" not found.");
    EXPECT_EQ(view.dialogs[0].detail, "");
    EXPECT_EQ(view.selStart, -1);
}

TEST_F(LogSearchTest, WrapAroundYesSelectsFirstMatchAgain) {
    log.OnFind("alpha", true);
    log.OnFind("alpha", true);
    view.answers = {true};
    // After the last match, the user is asked whether to wrap; answering yes selects the first
    // match again, resets SelPos to 1 and leaves the find dialog open.
    log.OnFind("alpha", true);
    ASSERT_EQ(view.dialogs.size(), 1u);
    EXPECT_EQ(view.dialogs[0].kind, "verify");
    EXPECT_EQ(view.dialogs[0].title, "There are no further occurrences of \"alpha\".");
    EXPECT_EQ(view.dialogs[0].detail, "Search again from the top?");
    EXPECT_EQ(view.selStart, 0);
    EXPECT_EQ(log.SelPos(), 1);
    EXPECT_TRUE(view.findShown);
}

TEST_F(LogSearchTest, WrapAroundNoClosesTheDialog) {
    log.OnFind("delta", true);
    view.answers = {false};
    // Answering no closes the find dialog once and keeps the previous match selected.
    log.OnFind("delta", true);
    EXPECT_EQ(view.findCloses, 1);
    EXPECT_FALSE(view.findShown);
    EXPECT_EQ(view.Selected(), "delta");  // the last match stays selected
}

TEST_F(LogSearchTest, FindStartsAgainAtTheTop) {
    log.OnFind("alpha", true);
    log.OnFind("alpha", true);
    // Find starts the search over, so the next match comes from the top with no wrap question.
    log.Find();
    log.OnFind("alpha", true);
    EXPECT_EQ(view.selStart, 0);
    EXPECT_TRUE(view.dialogs.empty());
}

// Only ASCII letters fold: without match case, "gamma" finds GAMMA. É and é stay distinct byte
// sequences, so each finds only itself, and with match case "éCOLE" finds nothing.
TEST_F(LogCoreTest, CaseFoldingOnlyTouchesAsciiLetters) {
    struct Case {
        const char* find;
        bool matchCase;
        std::int64_t start;  // -1: not found
    };
    // "ÉCOLE" starts at byte 6, "école" at byte 13 (É and é take two bytes each).
    view.lines = {"GAMMA ÉCOLE école"};
    const Case cases[] = {{"gamma", false, 0}, {"gamma", true, -1}, {"ÉCOLE", false, 6},
                          {"école", false, 13}, {"éCOLE", true, -1}, {"ÉCOLE", true, 6}};
    for (const Case& c : cases) {
        // The selection and dialogs are reset and Find is called for each case, so every search
        // starts at the top on its own.
        view.selStart = -1;
        view.dialogs.clear();
        log.Find();
        log.OnFind(c.find, c.matchCase);
        EXPECT_EQ(view.selStart, c.start) << c.find << " matchCase=" << c.matchCase;
        // A miss must raise exactly one not-found dialog, and a hit must raise none.
        EXPECT_EQ(view.dialogs.size(), c.start < 0 ? 1u : 0u) << c.find;
    }
}

}  // namespace
}  // namespace vfp
