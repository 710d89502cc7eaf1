/*
 * Runs File and RealFileOps against real files in a TempDir. It covers writing, seeking,
 * truncating and reading, and the refusal of folders, missing paths, read-only files and symbolic
 * links by the open modes. It also checks that renames never replace a file.
 */
#include "file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_dir.h"

namespace vfp {
namespace {

using test::TempDir;

TEST(File, WriteSeekTruncateRead) {
    TempDir dir;
    std::string p = dir.File("f");
    File f;
    ASSERT_TRUE(f.Open(p, File::Mode::CreateNew));
    ASSERT_TRUE(f.WriteAll("abcdef", 6));
    EXPECT_EQ(f.Tell(), 6);
    ASSERT_TRUE(f.Seek(2));
    ASSERT_TRUE(f.WriteAll("X", 1));
    // Writing 6 bytes and then "X" at offset 2 leaves Tell() at 3, so truncating there keeps
    // "abX".
    ASSERT_TRUE(f.Truncate(f.Tell()));
    EXPECT_EQ(f.Size(), 3);
    ASSERT_TRUE(f.Seek(0));
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 3);  // short only at end of file
    EXPECT_EQ(std::string(buf, 3), "abX");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0);
    // ReadExact fails when fewer bytes remain than were asked for.
    EXPECT_FALSE(f.ReadExact(buf, 1));
}

TEST(File, OpenRefusesFoldersAndMissing) {
    TempDir dir;
    File f;
    EXPECT_FALSE(f.Open(dir.path(), File::Mode::Read));
    EXPECT_FALSE(f.Open(dir.File("missing"), File::Mode::Read));
    // CreateNew needs the parent folder to exist.
    EXPECT_FALSE(f.Open(dir.File("no/such/folder"), File::Mode::CreateNew));
}

TEST(File, WritingModesHonourTheReadOnlyMark) {
    TempDir dir;
    std::string p = dir.Write("ro", "keep");
    TempDir::MakeReadOnly(p);
    File f;
    EXPECT_TRUE(f.Open(p, File::Mode::Read));
    EXPECT_FALSE(f.Open(p, File::Mode::ReadWrite));  // also as root
    EXPECT_FALSE(f.Open(p, File::Mode::CreateNew));
    EXPECT_EQ(TempDir::Read(p), "keep");  // not truncated
}

TEST(File, NoWritingOpenFollowsALinkOrTakesAnExistingName) {
    TempDir dir;
    const std::string victim = dir.Write("victim", "keep");
    const std::string link = dir.File("link");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    File f;
    // Both writing modes refuse a symbolic link, and CreateNew also refuses an existing regular
    // file. The link's target is left as it was.
    EXPECT_FALSE(f.Open(link, File::Mode::Append));
    EXPECT_FALSE(f.Open(link, File::Mode::CreateNew));
    EXPECT_FALSE(f.Open(victim, File::Mode::CreateNew));
    EXPECT_EQ(TempDir::Read(victim), "keep");
}

TEST(FileOps, RenameNeverReplaces) {
    TempDir dir;
    std::string a = dir.Write("a", "A");
    std::string b = dir.Write("b", "B");
    // Rename fails when the target exists and leaves the target untouched.
    EXPECT_FALSE(RealFileOps().Rename(a, b));
    EXPECT_EQ(TempDir::Read(b), "B");
    EXPECT_TRUE(RealFileOps().Rename(a, dir.File("c")));
    EXPECT_EQ(TempDir::Read(dir.File("c")), "A");
    EXPECT_FALSE(TempDir::Exists(a));
    EXPECT_TRUE(RealFileOps().Remove(b));
    // Removing a name that no longer exists fails.
    EXPECT_FALSE(RealFileOps().Remove(b));
}

}  // namespace
}  // namespace vfp
