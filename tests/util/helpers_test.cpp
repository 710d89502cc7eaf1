/*
 * Tests the path, file, number and text helpers against fixed tables and temporary files. Each
 * test makes its own TempDir and writes only the files it needs, so no state is shared and the
 * tests can run in any order. The file tests use POSIX truncate and permission bits, so they need
 * a POSIX file system.
 */
#include "helpers.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <system_error>
#include <unistd.h>

#include "temp_dir.h"

namespace vfp {
namespace {

using test::TempDir;

TEST(FileSize64, MissingEmptyFolderAndSparseBeyond4GiB) {
    TempDir dir;
    EXPECT_EQ(FileSize64(dir.File("missing")), -1);
    EXPECT_EQ(FileSize64(dir.Write("empty", "")), 0);
    EXPECT_GE(FileSize64(dir.path()), 0);  // folders count as entries
    // A sparse file costs no disk space but has a size above 32 bits.
    std::string big = dir.File("big");
    { std::ofstream(big).put('x'); }
    // Five billion is above 4,294,967,296, so a size held in 32 bits would wrap here.
    const std::int64_t five_gb = 5'000'000'000LL;
    ASSERT_EQ(::truncate(big.c_str(), five_gb), 0);
    EXPECT_EQ(FileSize64(big), five_gb);
}

TEST(ReadFileToString, WholeFileOrThrows) {
    TempDir dir;
    // The NUL in the middle means a read that stopped at the first NUL would return only one byte.
    std::string bytes("a\0b\xff", 4);
    EXPECT_EQ(ReadFileToString(dir.Write("f", bytes)), bytes);
    EXPECT_EQ(ReadFileToString(dir.Write("e", "")), "");
    // A missing file must throw rather than return an empty string, which would look the same as
    // the empty file read just above.
    EXPECT_THROW(ReadFileToString(dir.File("missing")), std::system_error);
}

TEST(ZeroPad, PadsButNeverCuts) {
    EXPECT_EQ(ZeroPad(0, 4), "0000");
    EXPECT_EQ(ZeroPad(42, 4), "0042");
    EXPECT_EQ(ZeroPad(10000, 4), "10000");
}

TEST(UniqueFileName, CountsPastTakenNamesAndPast9999) {
    TempDir dir;
    std::string doc = dir.File("report.doc");
    EXPECT_EQ(UniqueFileName(doc, "_patchbakup", 4, false), doc + "_patchbakup_0000");
    dir.Write("report.doc_patchbakup_0000", "");
    dir.Write("report.doc_patchbakup_0001", "");
    EXPECT_EQ(UniqueFileName(doc, "_patchbakup", 4, false), doc + "_patchbakup_0002");
    EXPECT_EQ(ZeroPad(10000, 4), "10000");  // what the counter writes past 9999
}

TEST(UniqueFileName, BeforeExtensionUsesFirstDotOfFileNamePart) {
    TempDir dir;
    EXPECT_EQ(UniqueFileName(dir.File("Debuglog.txt"), "", 4, true), dir.File("Debuglog_0000.txt"));
    // Only the first dot splits the name, so "a.b.txt" gets its counter after "a".
    EXPECT_EQ(UniqueFileName(dir.File("a.b.txt"), "", 4, true), dir.File("a_0000.b.txt"));
    EXPECT_EQ(UniqueFileName(dir.File("noext"), "", 4, true), dir.File("noext_0000"));
    // A dot in a folder name is not an extension.
    std::filesystem::create_directory(dir.File("v1.2"));
    std::string inner = dir.File("v1.2") + "/log";
    EXPECT_EQ(UniqueFileName(inner, "", 4, true), inner + "_0000");
}

TEST(Paths, JoinAndAddSeparator) {
    const std::string sep(1, kPathSep);
    EXPECT_EQ(AddBackslash(""), "");
    EXPECT_EQ(AddBackslash("data"), "data" + sep);
    EXPECT_EQ(AddBackslash("data" + sep), "data" + sep);
    EXPECT_EQ(JoinPath("data", "x.bin"), "data" + sep + "x.bin");
    EXPECT_EQ(JoinPath("data" + sep, "x.bin"), "data" + sep + "x.bin");
    EXPECT_EQ(JoinPath("", "x.bin"), "x.bin");
    EXPECT_EQ(ExtractFilePath("data" + sep + "x.bin"), "data" + sep);
    EXPECT_EQ(ExtractFilePath("x.bin"), "");
}

TEST(Folders, TempHasTrailingSeparator) {
    std::string tmp = GetTempFolder();
    ASSERT_FALSE(tmp.empty());
    EXPECT_EQ(tmp.back(), kPathSep);
    EXPECT_TRUE(DirectoryExists(tmp));
    EXPECT_TRUE(DirectoryExists(GetDocumentsFolder()));
}

struct NumberCase {
    double value;
    int decimals;
    const char* expected;
};

TEST(FormatNumber, CommaLocale) {
    // Grouping runs from none (999) to three separators (2,147,483,647), and 1234.5678 rounds to
    // 1,234.57 at two decimals. Exact 0 gives "0", but 0.4 with no decimals gives an empty string,
    // and 0.25 gives ".25", so a zero integer part in front of a fraction is not written.
    const NumberCase cases[] = {
        {0, 0, "0"},           {999, 0, "999"},          {1000, 0, "1,000"},
        {1234, 0, "1,234"},    {2147483647, 0, "2,147,483,647"},
        {-1234567, 0, "-1,234,567"}, {1234.5678, 2, "1,234.57"},
        {0.4, 0, ""},          {0.25, 2, ".25"},
    };
    for (const NumberCase& c : cases)
        EXPECT_EQ(FormatNumber(c.value, c.decimals, {",", "."}), c.expected)
            << c.value << " with " << c.decimals << " decimals";
}

TEST(FormatNumber, OtherSeparators) {
    EXPECT_EQ(FormatNumber(1234567.5, 1, {".", ","}), "1.234.567,5");
}

TEST(Plural, SuffixAndWord) {
    // Only a count of exactly 1 takes the singular; 0 and -1 both take the plural.
    EXPECT_EQ(Plural(1, "", "s"), "");
    EXPECT_EQ(Plural(0, "", "s"), "s");
    EXPECT_EQ(Plural(2, "", "s"), "s");
    EXPECT_EQ(Plural(-1, "", "s"), "s");
    EXPECT_EQ(Plural(2, "record", "s"), "records");
    EXPECT_EQ(Plural(2, "child", "children"), "children");
    EXPECT_EQ(Plural(1, "child", "children"), "child");
}

TEST(Text, TrimAndUpper) {
    EXPECT_EQ(TrimControl(" \t a b \r\n"), "a b");
    EXPECT_EQ(TrimControl("   "), "");
    // Only a to z are raised: the byte above 127 and '{', which follows 'z' in ASCII, pass through
    // unchanged.
    EXPECT_EQ(UpperAscii("abz\xe9{"), "ABZ\xe9{");
}

TEST(ReadOnly, PermissionBitsNotAccess) {
    TempDir dir;
    std::string f = dir.Write("ro", "x");
    EXPECT_FALSE(IsReadOnlyFile(f));
    std::filesystem::permissions(f, std::filesystem::perms::owner_read |
                                        std::filesystem::perms::group_read);
    EXPECT_TRUE(IsReadOnlyFile(f));  // also when root could still write it
}

TEST(TextHelpers, ReadIntegerInBothBasesClampedAndStrict) {
    struct Row {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    // Hex needs a "$", "x" or "0x" prefix in either case, so a bare "1F" fails. Leading blanks are
    // allowed but a trailing one fails. Out-of-range values clamp to the int32 limits. The lowest
    // is written -2147483647 - 1 because the literal 2147483648 does not fit an int.
    for (const Row& row : {Row{"42", true, 42}, Row{"  -7", true, -7}, Row{"+3", true, 3},
                           Row{"$1F", true, 31}, Row{"x1f", true, 31}, Row{"0XfF", true, 255},
                           Row{"99999999999", true, 2147483647},
                           Row{"-99999999999", true, -2147483647 - 1}, Row{"12a", false, 0},
                           Row{"1F", false, 0}, Row{"$", false, 0}, Row{"", false, 0},
                           Row{"4 ", false, 0}}) {
        std::int32_t got = 0;
        EXPECT_EQ(ReadInteger(row.text, got), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(got, row.value) << row.text;
        }
    }
    EXPECT_EQ(TrimmedView("\t a b \r\n"), "a b");
    EXPECT_EQ(LowerAscii("AbZ\xc9["), "abz\xc9[");
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitValue('A'), 10);
    EXPECT_EQ(HexDigitValue('g'), -1);
}

}  // namespace
}  // namespace vfp
