/*
 * Runs randompatchtest against a temporary folder with a host that records log lines, titles and
 * messages, then checks the title the run ends with, the files it leaves and its own log lines.
 * The host also copies the log each time it is cleared, so the self-test's lines, which a later
 * clear erases, can be read from the second copy. Brace-initialised inputs give, in order, the
 * folder, the size in KB, the number of changes and the longest change.
 */
#include <gtest/gtest.h>

#include <regex>

#include "helpers.h"
#include "patch_fixture.h"
#include "selftest.h"

namespace vfp::test {
namespace {

// Keeps what the log held before each clear: createpatchfile clears the
// log, and the self-test's own lines come before that.
struct HistoryHost : RecordingHost {
    std::vector<std::vector<std::string>> cleared;
    // Copies the lines before the base class empties them; swapping the two steps would store only
    // empty logs.
    void ClearLog() override {
        cleared.push_back(lines);
        RecordingHost::ClearLog();
    }
};

class SelfTest : public ::testing::Test {
protected:
    TempDir dir;
    HistoryHost host;

    std::vector<std::string> Titles() const { return host.Titles(); }
};

TEST_F(SelfTest, NoChangesGivesIdenticalFilesAndOneCopyRecord) {
    // 8 KB is 8192 bytes, logged as 8192 / 1048576 = 0.0078 mb; with no changes both files match
    // and the patch holds a single record.
    randompatchtest(host, {dir.path(), 8, 0, 500, 1, 1});
    EXPECT_EQ(Titles(), std::vector<std::string>{"Patch file successfully generated and tested."});
    EXPECT_EQ(TempDir::Read(dir.File("origfile")).size(), 8192u);
    EXPECT_EQ(TempDir::Read(dir.File("newfile")), TempDir::Read(dir.File("origfile")));
    EXPECT_TRUE(host.HasLine(" - 1 records written to patch file (0 differences)"));
    EXPECT_EQ(TempDir::Read(dir.File("origfile")).find('\xFF'), std::string::npos);

    // Exactly two clears happen, and the second copy holds the self-test's lines in full, from its
    // header down to the closing rule.
    ASSERT_EQ(host.cleared.size(), 2u);
    const std::vector<std::string> own = {
        " - Testing patch file generation:",
        " - ------------------------------",
        " - Original File size: 0.0078 mb",
        " - Number of changes made: 0",
        " - Max length of changes in bytes: 500",
        " - Operations (delete, modify, add): 3",
        " - ",
        " - Workingfolder = " + dir.path() + ": exists",
        " - Create original file with random contents.",
        " - Origfile successfully written",
        " - Make random changes (operations 0 to 2)",
        " - Write new file",
        " - Modified file successfully written",
        " - ---------------------------------",
    };
    EXPECT_EQ(host.cleared[1], own);
    EXPECT_GE(host.pumps, 1);
}

TEST_F(SelfTest, DefaultInputsOnASmallSize) {
    SelfTestInputs in;
    in.workingfolder = dir.path();
    in.sizekb = 16;
    in.seed = 99;
    randompatchtest(host, in);
    EXPECT_EQ(Titles(), std::vector<std::string>{"Patch file successfully generated and tested."});
    ASSERT_EQ(host.cleared.size(), 2u);
    const auto& own = host.cleared[1];
    EXPECT_EQ(own[2], " - Original File size: 0.0156 mb");
    // Groups are the change number, the operation, the position and the length; numbers must run
    // 1, 2, 3 and so on, positions start at 1 and lengths stay below the 500 limit.
    const std::regex change(R"( - Change (\d+): (delete\(0\)|modify\(1\)|add\(2\)) at pos (\d+) for (\d+) bytes)");
    int changes = 0;
    for (const auto& line : own) {
        std::smatch m;
        if (!std::regex_match(line, m, change)) continue;
        EXPECT_EQ(std::stoi(m[1]), ++changes);
        EXPECT_GE(std::stol(m[3]), 1);
        EXPECT_LT(std::stol(m[4]), 500);
    }
    // No change count was set, so fifty is the default.
    EXPECT_EQ(changes, 50);
    EXPECT_NE(TempDir::Read(dir.File("newfile")), TempDir::Read(dir.File("origfile")));
    EXPECT_TRUE(TempDir::Exists(dir.File("generatedpatchfile.patch")));
}

TEST_F(SelfTest, SameSeedSameFiles) {
    TempDir other;
    HistoryHost h2;
    randompatchtest(host, {dir.path(), 4, 20, 100, 5});
    randompatchtest(h2, {other.path(), 4, 20, 100, 5});
    EXPECT_EQ(TempDir::Read(dir.File("newfile")), TempDir::Read(other.File("newfile")));
}

TEST_F(SelfTest, MaxLengthAboveSizeIsCutToATenth) {
    randompatchtest(host, {dir.path(), 1, 40, 5000, 3});
    ASSERT_EQ(host.cleared.size(), 2u);
    // 1 KB is 1024 bytes and a tenth of it is 102.4, so every drawn length stays below 102 even
    // though the log still shows the 5000 asked for.
    EXPECT_TRUE(std::count(host.cleared[1].begin(), host.cleared[1].end(),
                           " - Max length of changes in bytes: 5000"));
    const std::regex change(R"( - Change \d+: \w+\(\d\) at pos \d+ for (\d+) bytes)");
    for (const auto& line : host.cleared[1]) {
        std::smatch m;
        if (std::regex_match(line, m, change)) { EXPECT_LT(std::stoi(m[1]), 102); }
    }
}

TEST_F(SelfTest, EmptyFileWithChanges) {
    // Size 0: every change is at position 1 and no length is drawn.
    randompatchtest(host, {dir.path(), 0, 5, 500, 8});
    ASSERT_EQ(host.cleared.size(), 2u);
    const auto& own = host.cleared[1];
    EXPECT_EQ(own[2], " - Original File size: 0.0000 mb");
    for (const auto& line : own)
        if (line.rfind(" - Change ", 0) == 0) { EXPECT_NE(line.find(" at pos 1 for 0 bytes"), std::string::npos) << line; }
    EXPECT_EQ(Titles(), std::vector<std::string>{"Patch file successfully generated and tested."});
}

TEST_F(SelfTest, MissingFolderStopsQuietly) {
    // The run stops after the seven header lines, the last being the blank " - " line and before
    // the working-folder line, with no message shown and no folder created.
    randompatchtest(host, {dir.File("nowhere"), 8, 5, 50, 1});
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.lines.size(), 7u);
    EXPECT_EQ(host.lines.back(), " - ");
    EXPECT_FALSE(TempDir::Exists(dir.File("nowhere")));
}

TEST(DefaultSelfTestFolder, IsTheTemporaryFolder) {
    // The default folder is the system temporary folder, which must already exist.
    EXPECT_EQ(DefaultSelfTestFolder(), GetTempFolder());
    EXPECT_TRUE(DirectoryExists(DefaultSelfTestFolder()));
}

}  // namespace
}  // namespace vfp::test
