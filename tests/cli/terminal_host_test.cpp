/*
 * Tests TerminalHost's output on standard error and its yes/no prompts, plus the TerminalText
 * helper. Each test builds a TerminalConfig that points the host at MemStream files, and for the
 * progress bar a clock the test moves by hand. Hosts live in an inner scope, so their destructors
 * run before err.Text() reads the captured bytes back from the start. Verify cases are
 * parameterized over the input text, interactivity and assumeyes, and check the answer, the prompt
 * text and the recorded event.
 */
#include "terminal_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace vfp::cli {
namespace {

using Clock = std::chrono::steady_clock;

// A stream in memory standing in for standard error or input.
class MemStream {
public:
    // The content is written, then the stream is rewound, so a host reading it as input starts at
    // the first byte; an empty stream serves as an output sink.
    explicit MemStream(const std::string& content = {}) : f_(std::tmpfile()) {
        std::fwrite(content.data(), 1, content.size(), f_);
        std::rewind(f_);
    }
    ~MemStream() { std::fclose(f_); }
    std::FILE* get() const { return f_; }
    // Flushes first so buffered writes are included, and rewinds so the whole stream is returned
    // from its first byte.
    std::string Text() const {
        std::fflush(f_);
        std::rewind(f_);
        std::string s;
        for (int c; (c = std::fgetc(f_)) != EOF;) s.push_back(static_cast<char>(c));
        return s;
    }

private:
    std::FILE* f_;
};

// The search resumes at p + 1, so overlapping matches count: Count("aaa", "aa") is 2.
std::size_t Count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// Carriage return, then the ANSI erase-to-end-of-line sequence; the tests expect it before each
// redraw of the bar and before a log line.
const std::string kEraseLine = "\r\033[K";

struct BarFixture : ::testing::Test {
    MemStream err;
    // Starts an hour past the clock's epoch; tests move t forward by hand, and the host reads it
    // through Config's now.
    Clock::time_point t = Clock::time_point{} + std::chrono::hours(1);

    TerminalConfig Config(bool terminal, bool quiet = false) {
        TerminalConfig c;
        c.err = err.get();
        c.progressbar = terminal;
        c.quiet = quiet;
        c.width = 60;
        // Captures this rather than a copy of t, so the host sees each later change to t; the
        // fixture outlives every host built from it.
        c.now = [this] { return t; };
        return c;
    }
};

// The bar is drawn at 0 ms, skipped 40 ms later, and drawn again at 110 ms, past the 100 ms gap,
// so "Computing hash" appears twice, 60% appears and 50% never does.
TEST_F(BarFixture, RedrawsAtMostTenTimesASecondAndClearsBeforeALine) {
    {
        TerminalHost host(Config(true));
        host.Progress("Computing hash", 0, 1000);
        t += std::chrono::milliseconds(40);
        host.Progress("Computing hash", 500, 1000);  // too soon: not drawn
        t += std::chrono::milliseconds(70);
        host.Progress("Computing hash", 600, 1000);
        host.Log(" - Writing patch file header");
    }
    const std::string out = err.Text();
    EXPECT_EQ(Count(out, "Computing hash"), 2u) << out;
    EXPECT_NE(out.find(" 60%"), std::string::npos) << out;
    EXPECT_EQ(out.find(" 50%"), std::string::npos) << out;
    // The bar is erased before the log line, and the line stands alone.
    EXPECT_NE(out.find(kEraseLine + " - Writing patch file header\n"), std::string::npos) << out;
    // Each piece of text after an erase, up to the next CR, newline or end of output, must be
    // narrower than the configured width of 60.
    for (std::size_t p = out.find(kEraseLine); p != std::string::npos;
         p = out.find(kEraseLine, p + 1)) {
        const std::size_t start = p + kEraseLine.size();
        const std::size_t end = std::min(out.find_first_of("\r\n", start), out.size());
        EXPECT_LT(end - start, 60u) << "wider than the terminal";
    }
}

// Quiet silences both the bar and log lines; progressbar false drops only the bar.
TEST_F(BarFixture, DrawsNothingWithoutATerminalOrWhenQuiet) {
    {
        TerminalHost quiet(Config(true, true));
        quiet.Progress("Writing new file", 10, 100);
        quiet.Log("silenced");
    }
    {
        TerminalHost notterminal(Config(false));
        notterminal.Progress("Writing new file", 10, 100);
        notterminal.Log("line");
    }
    // Only the non-quiet host's Log reaches err, as a bare line with no control sequences.
    EXPECT_EQ(err.Text(), "line\n");
}

TEST_F(BarFixture, ErasesABarLeftStandingWhenTheOperationEnds) {
    {
        TerminalHost host(Config(true));
        host.Progress("Examining differences", 5, 0);  // total unknown: a count
    }
    const std::string out = err.Text();
    EXPECT_NE(out.find("Examining differences 5"), std::string::npos) << out;
    // The destructor's last output is the erase sequence, so no bar is left on the line.
    EXPECT_EQ(out.substr(out.size() - kEraseLine.size()), kEraseLine);
}

// answer is Verify's expected result; prompted tells whether the prompt text and an asked event
// are expected.
struct VerifyCase {
    std::string input;
    bool interactive;
    bool assumeyes;
    bool answer;
    bool prompted;
};

class VerifyTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyTest, AsksOnlyAtATerminal) {
    const VerifyCase& c = GetParam();
    MemStream in(c.input), err;
    TerminalConfig cfg;
    cfg.in = in.get();
    cfg.err = err.get();
    cfg.interactive = c.interactive;
    cfg.assumeyes = c.assumeyes;
    TerminalHost host(cfg);
    // The question's "\r\r" is expected to print as a single line break, as TerminalText does.
    EXPECT_EQ(host.Verify("Patch file already exists.", "Are you sure?\r\rReally?"), c.answer);
    const std::string out = err.Text();
    // 55 is the full prompt's length: 27 + 14 + 14 characters for its three parts.
    if (c.prompted)
        EXPECT_EQ(out.substr(0, 55), "Patch file already exists.\nAre you sure?\nReally? [y/N] ")
            << out;
    else
        EXPECT_EQ(out, "");
    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_EQ(host.Events()[0].asked, c.prompted);
    // DeclinedUnasked holds only when the answer was no without asking.
    EXPECT_EQ(host.DeclinedUnasked(), !c.prompted && !c.answer);
}

// Fields are input, interactive, assumeyes, answer, prompted. Leading spaces and "Yes" count as
// yes; only the first line is read ("n\ny\n" is no); an empty line or end of input is no; without
// a terminal the answer is no unasked; assumeyes answers yes unasked even with "n" waiting.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyTest,
                         ::testing::Values(VerifyCase{"y\n", true, false, true, true},
                                           VerifyCase{"  Yes\n", true, false, true, true},
                                           VerifyCase{"n\ny\n", true, false, false, true},
                                           VerifyCase{"\n", true, false, false, true},
                                           VerifyCase{"", true, false, false, true},
                                           VerifyCase{"y\n", false, false, false, false},
                                           VerifyCase{"", false, true, true, false},
                                           VerifyCase{"n\n", true, true, true, false}));

// "\r\r" and "\r\n" each become one newline, and so does a lone "\r", even at the end.
TEST(TerminalTextTest, CarriageReturnsBecomeLineBreaks) {
    EXPECT_EQ(TerminalText("File successfully patched.\r\r3 replacements made."),
              "File successfully patched.\n3 replacements made.");
    EXPECT_EQ(TerminalText("Patched file is:\rout.tmp"), "Patched file is:\nout.tmp");
    EXPECT_EQ(TerminalText("a\r\nb\r"), "a\nb\n");
    EXPECT_EQ(TerminalText("no breaks"), "no breaks");
}

}  // namespace
}  // namespace vfp::cli
