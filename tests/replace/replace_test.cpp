/*
 * Drives findandreplaceinfile on one file in a temporary folder through a recording host whose
 * file operations can be told to fail. A successful run leaves the patched bytes under the file's
 * name and the old bytes under the first free "_patchbakup_NNNN" name, while the "_patchnewfile"
 * output never stays behind. A failed run returns a message and, unless a rename fails late,
 * leaves the file as it was with neither extra file. A table of cases covers matching rules, hex
 * input and refusals; the other tests cover the log, the size question and limit, rename failures
 * and rollback, locks, special files, permission bits and progress. HexToStr and
 * ReplaceSuccessText are checked on their own.
 */
#include "file.h"
#include "replace.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <vector>

#include "recording_host.h"
#include "temp_dir.h"

namespace vfp {
namespace {

using test::RecordingHost;
using test::TempDir;

constexpr char kNotSame[] = "Search string is the same as the replacement string.";
constexpr char kRequired[] = "A search string (to be replaced) is required.";
constexpr char kNotFound[] = "Search string not found in file.";
constexpr char kSizeTitle[] = "Warning: the search string and replacement string are different lengths.";

// Defaults give a plain run: every match replaced, case-sensitive text on both sides, no
// replacement check and no size question.
struct Options {
    bool replaceall = true;
    bool dontpatch = false;
    bool casesensitive = true;
    bool searchhex = false;
    bool replacehex = false;
    bool warning = false;
};

class FindAndReplace : public ::testing::Test {
protected:
    TempDir dir;
    RecordingHost host;
    // The fixture's paths are derived from the file name, so a test that points file elsewhere
    // must also expect out and backup to follow it.
    std::string file = dir.File("report.doc");
    std::string out = file + "_patchnewfile";
    std::string backup = file + "_patchbakup_0000";
    // Starts at -1, so a successful run is seen to set the count.
    std::int32_t count = -1;

    // Passes the flags in findandreplaceinfile's positional order; all six are bool, so a swapped
    // pair would compile and silently test the wrong thing.
    std::string Run(const std::string& search, const std::string& replacement, Options o = {}) {
        return findandreplaceinfile(host, search, replacement, file, count, o.replaceall,
                                    o.dontpatch, o.casesensitive, o.searchhex, o.replacehex,
                                    o.warning);
    }
    // A failed run leaves the file as it was and nothing beside it.
    void ExpectUntouched(const std::string& content) {
        EXPECT_EQ(TempDir::Read(file), content);
        EXPECT_FALSE(TempDir::Exists(out));
        EXPECT_FALSE(TempDir::Exists(backup));
    }
};

// Names of the folder's direct entries only, used to prove a run left no stray files.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

struct Case {
    const char* name;
    std::string content, search, replacement;
    Options options;
    std::string message;      // "" for success
    std::string result;       // the file afterwards
    std::int32_t count;
};

// Joins the fixture's files and host with a parameter table, so each row runs on a fresh folder.
class FindAndReplaceCases : public FindAndReplace, public ::testing::WithParamInterface<Case> {};

TEST_P(FindAndReplaceCases, ResultMessageAndFiles) {
    const Case& c = GetParam();
    dir.Write("report.doc", c.content);
    EXPECT_EQ(Run(c.search, c.replacement, c.options), c.message);
    EXPECT_EQ(TempDir::Read(file), c.result);
    // The output file must be gone after success and failure alike; only a successful run leaves a
    // backup, and it holds the original bytes.
    EXPECT_FALSE(TempDir::Exists(out));
    if (c.message.empty()) {
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(TempDir::Read(backup), c.content);
    } else {
        EXPECT_FALSE(TempDir::Exists(backup));
    }
}

Options All() { return {}; }
Options FirstOnly() { Options o; o.replaceall = false; return o; }
Options NoCase() { Options o; o.casesensitive = false; return o; }
Options DontPatch(bool casesensitive) { Options o; o.dontpatch = true; o.casesensitive = casesensitive; return o; }
Options HexSearch(bool casesensitive) { Options o; o.searchhex = true; o.casesensitive = casesensitive; return o; }
Options HexReplacement() { Options o; o.replacehex = true; return o; }

// '@' and '[' border the upper-case letters and '`' and '{' the lower-case ones, each pair 0x20
// apart like a letter and its other case, and 0xC1 and 0xE1 differ by 0x20 too; the NoCase rows
// show that none of these fold together.
const std::string kOddBytes("[@\xc1\xe1{`", 6);

// Matches never overlap: "aaaa" has two "aa" matches, not three. Hex search bytes are compared
// exactly even when case is ignored, and equality with the replacement is judged after decoding,
// so "41" against "A" is refused. Hex text with no digits decodes to nothing, which deletes when
// it is the replacement and is refused when it is the search. With dontpatch, the replacement is
// looked for exactly even when case is ignored, and an empty replacement skips that check.
INSTANTIATE_TEST_SUITE_P(
    Rows, FindAndReplaceCases,
    ::testing::Values(
        Case{"EveryOccurrence", "one one one", "one", "two", All(), "", "two two two", 3},
        Case{"FirstOnly", "one one one", "one", "two", FirstOnly(), "", "two one one", 1},
        Case{"PairsDoNotOverlap", "aaaa", "aa", "b", All(), "", "bb", 2},
        Case{"ThirdByteIsCopied", "aaa", "aa", "b", All(), "", "ba", 1},
        Case{"NoCaseWritesReplacementAsTyped", "ABC abc aBc", "abc", "XYZ", NoCase(), "", "XYZ XYZ XYZ", 3},
        Case{"NoCaseUpperIsNotTheSame", "abc", "abc", "ABC", NoCase(), "", "ABC", 1},
        Case{"NoCaseFoldsOnlyLetters", kOddBytes, "{", "!", NoCase(), "", "[@\xc1\xe1!`", 1},
        Case{"NoCaseLeavesHighBytes", kOddBytes, "\xe1", "!", NoCase(), "", "[@\xc1!{`", 1},
        Case{"HexSearchIsCaseSensitive", "Aa", "61", "x", HexSearch(false), "", "Ax", 1},
        Case{"HexAgainstSameText", "A", "41", "A", HexSearch(true), kNotSame, "A", 0},
        Case{"EmptyReplacementDeletes", "abXabYab", "ab", "", All(), "", "XY", 3},
        Case{"HexReplacementWithoutDigitsDeletes", "aXb", "X", "$ ", HexReplacement(), "", "ab", 1},
        Case{"HexSearchWithoutDigits", "a", "$ $", "b", HexSearch(true), kRequired, "a", 0},
        Case{"HexSearchInvalid", "a", "4G", "b", HexSearch(true), "Invalid hex string input: \"4G\"", "a", 0},
        Case{"HexReplacementOdd", "a", "a", "B64", HexReplacement(),
             "Invalid hex string input: \"B64\". Length must be an even number.", "a", 0},
        Case{"EmptySearch", "a", "", "b", All(), kRequired, "a", 0},
        Case{"ExactSame", "abc", "abc", "abc", All(), kNotSame, "abc", 0},
        Case{"DontPatchFindsReplacement", "one two", "one", "two", DontPatch(true),
             "Replacement string found in file. File not changed.", "one two", 0},
        Case{"DontPatchMatchesExactly", "one TWO", "one", "two", DontPatch(false), "", "two TWO", 1},
        Case{"DontPatchIgnoresEmptyReplacement", "one", "one", "", DontPatch(true), "", "", 1},
        Case{"NotFound", "abc", "x", "y", All(), kNotFound, "abc", 0},
        Case{"EmptyFile", "", "x", "y", All(), kNotFound, "", 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST_F(FindAndReplace, LogOfASuccessfulRun) {
    dir.Write("report.doc", "one one one");
    host.lines = {"left from before"};
    // The line set before the run is gone afterwards, so the run clears the log once before
    // writing its own lines.
    EXPECT_EQ(Run("one", "two"), "");
    EXPECT_EQ(host.clears, 1);
    const std::vector<std::string> expected = {
        " - Checking files",
        " - Opening file",
        " - Opening output file",
        " - Finding and replacing . . .",
        " - 3 items replaced.",
        " - Checking that the new file is the correct size.",
        " - New file is the correct size.",
        " - Renamed old file to: " + backup,
    };
    EXPECT_EQ(host.lines, expected);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(FindAndReplace, MissingFileOrFolder) {
    // A missing path and a directory at the path give the same message, and neither creates an
    // output.
    EXPECT_EQ(Run("a", "b"), "File not found.");
    std::filesystem::create_directory(file);
    EXPECT_EQ(Run("a", "b"), "File not found.");
    EXPECT_FALSE(TempDir::Exists(out));
}

// Root may write to any file; the read-only mark must still be honoured.
TEST_F(FindAndReplace, ReadOnlyFileIsRefused) {
    dir.Write("report.doc", "abc");
    // Mode 0444 marks the file read-only for everyone, so the refusal comes from that mark even
    // for root.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // The system's error text follows the message after two carriage returns.
    EXPECT_EQ(Run("a", "b"), "Cannot patch file.\r\rPermission denied");
    ExpectUntouched("abc");
}

TEST_F(FindAndReplace, KeepsPermissionBits) {
    dir.Write("report.doc", "abc");
    ASSERT_EQ(::chmod(file.c_str(), 0750), 0);
    ASSERT_EQ(Run("a", "b"), "");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The replaced file keeps the original's 0750 bits rather than taking new-file defaults.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(FindAndReplace, SizeQuestion) {
    dir.Write("report.doc", "abc");
    Options warn;
    warn.warning = true;

    // "a" and "x" are one byte each, so no question is asked and the file becomes "xbc".
    EXPECT_EQ(Run("a", "x", warn), "");  // same length: nothing asked
    EXPECT_TRUE(host.messages.empty());

    std::filesystem::remove(backup);  // from the run above
    // No answers are queued, so the verify question is declined and the file stays "xbc".
    EXPECT_EQ(Run("x", "yy", warn), "Did not patch the file.");
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].kind, "verify");
    EXPECT_EQ(host.messages[0].title, kSizeTitle);
    EXPECT_EQ(host.messages[0].detail,
              "The new file will be of a different size to the old file.\r\r"
              "Are you sure you want to continue?");
    ExpectUntouched("xbc");

    host.answers = {true};
    // The queued yes lets the same run go ahead: "x" becomes "yy", giving "yybc".
    EXPECT_EQ(Run("x", "yy", warn), "");
    EXPECT_EQ(TempDir::Read(file), "yybc");
}

// A sparse file has the size without the disk space. The largest accepted
// file is stopped by the size question, which comes after the size check.
TEST_F(FindAndReplace, SizeLimit) {
    dir.Write("report.doc", "");
    Options warn;
    warn.warning = true;
    // At exactly the limit the size check passes and the run reaches the size question, which is
    // declined; one byte more is refused before any question, so only one message is ever asked.
    ASSERT_EQ(::truncate(file.c_str(), kMaxReplaceFileSize), 0);
    EXPECT_EQ(Run("a", "bb", warn), "Did not patch the file.");
    ASSERT_EQ(::truncate(file.c_str(), kMaxReplaceFileSize + 1), 0);
    std::string message = Run("a", "bb", warn);
    EXPECT_EQ(message, "File is too large for this function.  Max file size is " +
                           FormatNumber(2147483647, 0) + " bytes.");
    std::string grouped = "2";  // "2,147" with a comma
    grouped += LocaleSeparators().thousands;
    grouped += "147";
    EXPECT_NE(message.find(grouped), std::string::npos);
    EXPECT_EQ(host.messages.size(), 1u);  // asked only the first time
}

TEST_F(FindAndReplace, FirstRenameFails) {
    dir.Write("report.doc", "abc");
    // Failing from the first rename stops the original from moving to its backup name; the
    // verified output stays beside it under its own name.
    host.files.failRenamesFrom = 0;
    EXPECT_EQ(Run("b", "x"), "Cannot replace (rename) original file. Patched file is: " + out);
    EXPECT_EQ(TempDir::Read(file), "abc");
    EXPECT_EQ(TempDir::Read(out), "axc");
    EXPECT_FALSE(TempDir::Exists(backup));
}

// The output cannot take the file's name: the original goes back and the
// run fails, naming where the verified output is.
TEST_F(FindAndReplace, SecondRenameFailsAndTheOriginalGoesBack) {
    dir.Write("report.doc", "abc");
    // A file system that can neither exchange names nor link: two renames.
    host.files.noExchange = host.files.noLink = true;
    // Only the second rename fails, so the rollback rename succeeds and the backup name is freed
    // again.
    host.files.failRenameAt = 1;
    EXPECT_EQ(Run("b", "x"), "Could not rename patched file. Patched file is: " + out +
                                 "\r\rThe original file has been put back under its name.");
    EXPECT_EQ(TempDir::Read(file), "abc");
    EXPECT_FALSE(TempDir::Exists(backup));
    EXPECT_EQ(TempDir::Read(out), "axc");
    EXPECT_TRUE(host.HasLine(" - Renamed old file to: " + backup));
    EXPECT_TRUE(host.HasLine(" - Renamed the backup back to: " + file));
}

TEST_F(FindAndReplace, SecondRenameAndRollbackFail) {
    dir.Write("report.doc", "abc");
    host.files.noExchange = host.files.noLink = true;
    // Every rename from the second on fails, the rollback included, so the original stays under
    // the backup name and nothing holds the file's own name.
    host.files.failRenamesFrom = 1;
    EXPECT_EQ(Run("b", "x"), "Could not rename patched file. Patched file is: " + out +
                                 "\r\rThe original file is kept as: " + backup);
    EXPECT_FALSE(TempDir::Exists(file));
    EXPECT_EQ(TempDir::Read(backup), "abc");
    EXPECT_EQ(TempDir::Read(out), "axc");
}

TEST_F(FindAndReplace, ModeKeptAndOutputNeverMoreExposed) {
    for (mode_t mode : {0600u, 0750u}) {
        dir.Write("report.doc", "abc");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        // Seen from inside the pass: the output while it is written.
        struct ModeSpy : RecordingHost {
            std::string out;
            mode_t seen = 0;
            void Log(std::string_view line) override {
                struct stat st {};
                if (line == " - Finding and replacing . . ." && ::stat(out.c_str(), &st) == 0)
                    seen = st.st_mode & 07777;
            }
        } spy;
        spy.out = out;
        // Without a named output there would be nothing to stat during the pass.
        spy.files.noUnnamed = true;  // a name to look at while it is written
        std::int32_t n = 0;
        ASSERT_EQ(findandreplaceinfile(spy, "b", "x", file, n, true, false, true, false, false,
                                       false),
                  "");
        // The output already has the original's mode while written, never a wider one, and the
        // file keeps it after the swap.
        EXPECT_EQ(spy.seen, mode);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        // Removing the backup frees the 0000 name for the next mode's run.
        std::filesystem::remove(backup);
    }
}

TEST_F(FindAndReplace, DeviceAndFifoAreRefused) {
    // A symlink to a character device and a FIFO are both refused by type, before any output or
    // backup is made.
    std::filesystem::create_symlink("/dev/zero", file);
    EXPECT_EQ(Run("a", "b"), file + " is not a regular file.");
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(Run("a", "b"), file + " is not a regular file.");
    EXPECT_FALSE(TempDir::Exists(out));
    EXPECT_FALSE(TempDir::Exists(backup));
}

TEST_F(FindAndReplace, NameTooLongForItsBackupIsRefused) {
    // The backup name would be 245 + 16 = 261 bytes; the refusal comes before any file is written,
    // so the folder holds only the original.
    file = dir.Write(std::string(245, 'n'), "abc");
    EXPECT_EQ(Run("b", "x"), "The file name is too long to keep a backup of the file beside it.");
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{std::string(245, 'n')});
}

TEST_F(FindAndReplace, SecondRunOnALockedFileIsRefused) {
    dir.Write("report.doc", "abc");
    File first;
    ASSERT_TRUE(first.Open(file, File::Mode::Read));
    // Another handle holds a lock on the file, so the run must refuse rather than wait, and write
    // nothing.
    ASSERT_TRUE(first.TryLock(true));
    EXPECT_EQ(Run("b", "x"), "The file is being patched or changed by another run of the program.");
    ExpectUntouched("abc");
}

// A run killed inside its swap leaves the only copy of the original under
// the output's name: whatever the next run's outcome, that file stays, and
// the run says so.
TEST_F(FindAndReplace, LeftoverOutputIsKeptAndReported) {
    const std::string said = " - A file left by an earlier run is kept (it may be the only copy "
                             "of the original file): " + out;
    struct Row {
        const char *search, *replacement, *message, *result;
    };
    // One row where nothing is found and one where the run succeeds, so the leftover must survive
    // both outcomes.
    for (const Row& r : {Row{"zzz", "yyy", kNotFound, "d\n"}, Row{"d", "e", "", "e\n"}}) {
        SCOPED_TRACE(r.search);
        // Each row starts from an empty folder holding just the file and a leftover output.
        for (const auto& name : Listing(dir.path())) std::filesystem::remove(dir.File(name));
        dir.Write("report.doc", "d\n");
        dir.Write("report.doc_patchnewfile", "draft\n");
        ReplaceReport report;
        EXPECT_EQ(findandreplaceinfile(host, r.search, r.replacement, file, count, true, false,
                                       true, false, false, false, report),
                  r.message);
        EXPECT_EQ(TempDir::Read(out), "draft\n");
        EXPECT_EQ(TempDir::Read(file), r.result);
        EXPECT_TRUE(host.HasLine(said));
        // The report's note is the log line without its " - " prefix.
        EXPECT_EQ(report.note, said.substr(3));
        const bool done = *r.message == '\0';
        // Success adds a backup beside the file and the kept leftover; failure leaves just those
        // two.
        EXPECT_EQ(Listing(dir.path()).size(), done ? 3u : 2u);
        if (done) {
            EXPECT_EQ(TempDir::Read(backup), "d\n");
        }
    }
}

TEST_F(FindAndReplace, BackupCounterTakesTheFirstFreeNumber) {
    dir.Write("report.doc", "abc");
    dir.Write("report.doc_patchbakup_0000", "older");
    EXPECT_EQ(Run("b", "x"), "");
    // The existing 0000 backup is left as it was, and the new one takes 0001, the first free
    // number.
    EXPECT_EQ(TempDir::Read(backup), "older");
    EXPECT_EQ(TempDir::Read(file + "_patchbakup_0001"), "abc");
}

TEST_F(FindAndReplace, ReportsProgressUpToTheFileSize) {
    struct ProgressHost : RecordingHost {
        std::int64_t done = -1, total = -1;
        void Progress(std::string_view phase, std::int64_t d, std::int64_t t) override {
            if (phase == "Finding and replacing") done = d, total = t;
        }
    } progress;
    // The match lies past three full I/O blocks, and searching "ABC" without case must still find
    // "abc" there; the last progress report must reach the file's full size.
    std::string content(3 * kIoBlock + 5, 'x');
    content += "abc";
    dir.Write("report.doc", content);
    EXPECT_EQ(findandreplaceinfile(progress, "ABC", "d", file, count, true, false, false, false,
                                   false, false),
              "");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(progress.total, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(progress.done, progress.total);
    EXPECT_EQ(TempDir::Read(file), std::string(3 * kIoBlock + 5, 'x') + "d");
}

TEST(HexToStr, Examples) {
    struct Row {
        std::string text, bytes, error;
    } rows[] = {
        {"b6 4f", "\xb6\x4f", ""},
        {"$B64F", "\xb6\x4f", ""},
        {"74657374", "test", ""},
        {"00ff", std::string("\0\xff", 2), ""},
        {"$ $", "", ""},
        {"B64", "", "Invalid hex string input: \"B64\". Length must be an even number."},
        {"b 6$4", "", "Invalid hex string input: \"B64\". Length must be an even number."},
        {"4G", "", "Invalid hex string input: \"4G\""},
        {"41\t2", "", "Invalid hex string input: \"\t2\""},
    };
    for (const Row& r : rows) {
        // Starts non-empty, so a successful conversion is seen to clear the error text.
        std::string error = "stale";
        std::string bytes = HexToStr(r.text, error);
        // Spaces and '$' are skipped and digits of either case are accepted; an odd digit count is
        // reported with the digits left after skipping, upper-cased, and a bad character is
        // reported with the input from the pair holding it, which is how "41\t2" reports "\t2".
        EXPECT_EQ(error, r.error) << r.text;
        if (r.error.empty()) {
            EXPECT_EQ(bytes, r.bytes) << r.text;
        }
    }
}

TEST(ReplaceSuccessText, OneAndMany) {
    const NumberSeparators comma{",", "."};
    // One replacement takes the singular, and larger counts are grouped with the given separators,
    // so 1234 reads "1,234".
    EXPECT_EQ(ReplaceSuccessText(1, comma), "File successfully patched.\r\r1 replacement made.");
    EXPECT_EQ(ReplaceSuccessText(1234, comma),
              "File successfully patched.\r\r1,234 replacements made.");
}

}  // namespace
}  // namespace vfp
