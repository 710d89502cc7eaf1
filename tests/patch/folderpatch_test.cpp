// Folder patches: round trips over trees with every kind of entry, the
// names a patch may not hold, all or nothing at every swap, a killed run
// finished or rolled back by the next one, and the verdicts 3 and 4.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "digest.h"
#include "file.h"
#include "foldercontainer.h"
#include "folderpatch.h"
#include "format2.h"
#include "patch_fixture.h"
#include "recording_host.h"
#include "temp_dir.h"

namespace vfp {
namespace {

namespace fs = std::filesystem;
using test::RecordingHost;
using test::TempDir;

// One entry of a tree: "f" file (content), "x" executable file, "l" link
// (target), "d" folder.
struct Item {
    std::string path;
    char kind;
    std::string content;
};
using Tree = std::vector<Item>;

void Build(const std::string& root, const Tree& tree) {
    fs::create_directories(root);
    for (const Item& it : tree) {
        const fs::path p = fs::path(root) / it.path;
        fs::create_directories(p.parent_path());
        if (it.kind == 'd') {
            fs::create_directories(p);
        } else if (it.kind == 'l') {
            fs::create_symlink(it.content, p);
        } else {
            std::ofstream(p, std::ios::binary) << it.content;
            fs::permissions(p, it.kind == 'x' ? fs::perms(0755) : fs::perms(0644));
        }
    }
}

// Content in short: its size and digest.
std::string Digest(const std::string& s) {
    Md5 md5;
    md5.Update(s.data(), s.size());
    return std::to_string(s.size()) + " " + HashToHex(md5.Final());
}

// Everything under root, links not followed: path -> kind and content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        const std::string rel = p.lexically_relative(root).string();
        const auto st = fs::symlink_status(p);
        if (fs::is_symlink(st)) {
            out[rel] = "l:" + fs::read_symlink(p).string();
        } else if (fs::is_directory(st)) {
            out[rel] = "d";
        } else {
            const bool x = (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
            out[rel] = std::string(x ? "x:" : "f:") + Digest(TempDir::Read(p.string()));
        }
    }
    return out;
}

std::string Lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

// The table of a patch as a reader takes it.
folder::Table PatchTable(const std::string& patch) {
    folder::Table t;
    File f;
    folder::Header h;
    EXPECT_TRUE(f.Open(patch, File::Mode::Read));
    EXPECT_EQ(folder::ReadHeader(f.fd(), f.Size(), h), "");
    EXPECT_EQ(folder::ReadTable(f.fd(), h, t), "");
    return t;
}

// Every kind of entry and change at once.
const Tree kOld = {
    {"changed.txt", 'f', Lines(1, 3000)},
    {"same.txt", 'f', "unchanged\n"},
    {"tool", 'f', Lines(1, 50)},                 // becomes executable
    {"sub/moved.txt", 'f', Lines(5000, 7000)},   // moves to sub/deep/
    {"sub/whole.txt", 'f', Lines(10000, 12000)}, // split in two
    {"part1", 'f', Lines(20000, 20500)},         // merged into one
    {"part2", 'f', Lines(20501, 21000)},
    {"gone/a", 'f', "removed\n"},
    {"gone/deeper/b", 'f', "removed too\n"},
    {"emptyold", 'd', ""},
    {"link", 'l', "changed.txt"},
    {"linkgone", 'l', "/etc/hostname"},
    {"tolink", 'f', "a file that becomes a link\n"},
    {"fromlink", 'l', "same.txt"},
    {"tofolder", 'f', "a file that becomes a folder\n"},
    {"fromfolder/x", 'f', "a folder that becomes a file\n"},
    {"dup/one", 'f', Lines(1, 10)},
};
const Tree kNew = {
    {"changed.txt", 'f', Lines(1, 1500) + "inserted\n" + Lines(1501, 3001)},
    {"same.txt", 'f', "unchanged\n"},
    {"tool", 'x', Lines(1, 50)},
    {"sub/deep/moved.txt", 'f', Lines(5000, 7000)},
    {"sub/half1.txt", 'f', Lines(10000, 11000)},
    {"sub/half2.txt", 'f', Lines(11001, 12000)},
    {"merged", 'f', Lines(20000, 21000)},
    {"emptynew", 'd', ""},
    {"new/deep/added.bin", 'f', std::string("\0\1\2binary", 9)},
    {"new/empty", 'f', ""},
    {"link", 'l', "same.txt"},
    {"dangling", 'l', "../../nowhere/at/all"},
    {"tolink", 'l', "same.txt"},
    {"fromlink", 'f', "was a link\n"},
    {"tofolder/inside", 'f', "now a folder\n"},
    {"fromfolder", 'f', "now a file\n"},
    {"dup/one", 'f', Lines(1, 10)},
    {"dup/two", 'f', Lines(1, 10)},  // a copy of an unchanged file
};

class FolderPatch : public ::testing::Test {
protected:
    TempDir dir;
    RecordingHost host;
    std::string Old() const { return dir.File("old"); }
    std::string New() const { return dir.File("new"); }
    std::string Target() const { return dir.File("target"); }
    std::string Patch() const { return dir.File("p.patch"); }

    // Patch between trees a and b; the target folder starts as a.
    void Make(const Tree& a, const Tree& b) {
        Build(Old(), a);
        Build(New(), b);
        Build(Target(), a);
        const CreateFolderResult r = CreateFolderPatch(host, Old(), New(), Patch());
        ASSERT_EQ(r.outcome, Outcome::Done) << r.message << " " << r.detail;
    }
    ApplyFolderResult Apply(const ApplyFolderOptions& o = {}) {
        return ApplyFolderPatch(host, Target(), Patch(), o);
    }
    // The folders beside the target, other than those the test made.
    std::vector<std::string> Beside() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string n = e.path().filename().string();
            if (n != "old" && n != "new" && n != "target" && n != "p.patch") out.push_back(n);
        }
        return out;
    }
    // The target as the old tree again, nothing beside it.
    void Restart() {
        fs::remove_all(Target());
        for (const std::string& b : Beside()) fs::remove_all(dir.File(b));
        Build(Target(), kOld);
    }
    bool WorkFolderLeft() const {
        for (const auto& e : fs::directory_iterator(Target()))
            if (e.path().filename().string().starts_with(".velpatch-")) return true;
        return false;
    }
};

TEST_F(FolderPatch, EveryKindOfEntryRoundTripsAndKeepsWhatItReplaced) {
    Make(kOld, kNew);
    std::ofstream(dir.File("target/users-own.txt")) << "not named by the patch";
    const auto usersown = TempDir::Read(dir.File("target/users-own.txt"));

    const ApplyFolderResult r = Apply();
    ASSERT_EQ(r.outcome, Outcome::Done) << r.message << " " << r.detail;
    auto got = Snapshot(Target());
    EXPECT_EQ(got["users-own.txt"], "f:" + Digest(usersown));
    got.erase("users-own.txt");
    EXPECT_EQ(got, Snapshot(New()));
    EXPECT_FALSE(WorkFolderLeft());
    // The backup holds every replaced or removed entry in the same layout.
    ASSERT_EQ(r.backup, dir.File("target_patchbakup_0000"));
    const auto backup = Snapshot(r.backup);
    const auto old = Snapshot(Old());
    for (const char* p : {"changed.txt", "sub/moved.txt", "sub/whole.txt", "part1", "gone/a",
                          "gone/deeper/b", "link", "linkgone", "tolink", "fromlink", "tofolder",
                          "fromfolder/x", "tool"})
        EXPECT_EQ(backup.count(p) ? backup.at(p) : "(missing)", old.count(p) ? old.at(p) : "(none)") << p;
    EXPECT_EQ(backup.count("same.txt"), 0u);

    // The sizes of what info shows, and what moved found by content.
    const FolderPatchInfo info = ReadFolderPatchInfo(Patch());
    EXPECT_EQ(info.failure, "");
    bool renamed = false, copied = false;
    for (const auto& f : info.files) {
        if (f.path == "sub/deep/moved.txt")
            renamed = f.change == "renamed" && f.from == "sub/moved.txt" && f.oldsize == f.newsize && f.oldsize > 0;
        if (f.path == "dup/two") copied = f.change == "copied" && f.from == "dup/one";
    }
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(copied);

    // Into a new folder: the folder is only read.
    const std::string out = dir.File("out");
    ApplyFolderOptions o;
    o.output = out;
    fs::remove_all(Target());
    Build(Target(), kOld);
    ASSERT_EQ(Apply(o).outcome, Outcome::Done);
    EXPECT_EQ(Snapshot(out), Snapshot(New()));
    EXPECT_EQ(Snapshot(Target()), old);
    EXPECT_EQ(Apply(o).outcome, Outcome::Failed);  // never over an existing folder
    fs::remove_all(out);
    Apply(o);

    // Again: every entry is already new; on the new tree too.
    EXPECT_EQ(ApplyFolderPatch(host, out, Patch()).outcome, Outcome::NothingToDo);
    EXPECT_EQ(ApplyFolderPatch(host, New(), Patch()).outcome, Outcome::NothingToDo);
}

// The permission bits of what apply makes: a changed file keeps the old
// one's, with the executable bits the patch gives; an added file gets the
// default. Staged files are made with their bits where the umask lets
// them, so a umask that takes bits away is what shows a missing fix-up.
TEST_F(FolderPatch, ChangedFilesKeepTheirPermissionBitsUnderAnyUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        Make({{"private", 'f', "a"}, {"shared", 'f', "b"}, {"tool", 'x', "c"}, {"script", 'f', "d"}},
             {{"private", 'f', "a2"}, {"shared", 'f', "b2"}, {"tool", 'f', "c2"}, {"script", 'x', "d2"},
              {"added", 'f', "e"}});
        ::chmod((Target() + "/private").c_str(), 0600);
        ::chmod((Target() + "/shared").c_str(), 0664);
        ::chmod((Target() + "/script").c_str(), 0640);
        const mode_t before = ::umask(mask);
        const ApplyFolderResult r = Apply();
        ::umask(before);
        ASSERT_EQ(r.outcome, Outcome::Done) << r.message << " " << r.detail;
        auto bits = [&](const char* name) {
            struct stat st{};
            ::lstat((Target() + "/" + name).c_str(), &st);
            return st.st_mode & 07777;
        };
        EXPECT_EQ(bits("private"), 0600u);
        EXPECT_EQ(bits("shared"), 0664u);
        EXPECT_EQ(bits("tool"), 0644u);
        EXPECT_EQ(bits("script"), 0750u);
        EXPECT_EQ(bits("added"), 0666u & ~mask);
    }
}

// A folder the patch removes keeps entries the patch does not name, and
// stays with them; one the patch replaces with a file cannot.
TEST_F(FolderPatch, FoldersHoldingOthersEntries) {
    Make(kOld, kNew);
    std::ofstream(Target() + "/gone/deeper/users") << "mine";
    auto r = Apply();
    ASSERT_EQ(r.outcome, Outcome::Done) << r.message << r.detail;
    EXPECT_EQ(TempDir::Read(Target() + "/gone/deeper/users"), "mine");
    EXPECT_FALSE(fs::exists(Target() + "/gone/a"));
    EXPECT_FALSE(fs::exists(Target() + "/gone/deeper/b"));
    EXPECT_EQ(TempDir::Read(r.backup + "/gone/deeper/b"), "removed too\n");
    EXPECT_EQ(Apply().outcome, Outcome::NothingToDo);

    Restart();
    std::ofstream(Target() + "/fromfolder/users") << "mine";
    const auto before = Snapshot(Target());
    r = Apply();
    EXPECT_EQ(r.outcome, Outcome::NotApplicable);
    EXPECT_NE(r.detail.find("fromfolder holds entries the patch does not name"), std::string::npos) << r.detail;
    EXPECT_EQ(Snapshot(Target()), before);
    EXPECT_TRUE(Beside().empty());
}

TEST_F(FolderPatch, TreesThatAreEmptyOrEqualRoundTrip) {
    struct Case {
        Tree a, b;
    };
    const Case cases[] = {
        {{}, kNew},
        {kOld, {}},
        {kOld, kOld},
        {{{"only", 'f', ""}}, {{"only", 'f', "x"}}},
        // Files above what create and apply keep in memory as read (64 KiB)
        // beside small ones, in several folders: read again from the disk.
        {{{"a/big", 'f', Lines(1, 10000)}, {"a/small", 'f', "s"}, {"b/big", 'f', Lines(20000, 30000)},
          {"b/c/big", 'f', Lines(40000, 50000)}},
         {{"a/big", 'f', Lines(1, 5000) + "x\n" + Lines(5001, 10000)}, {"a/small", 'f', "s2"},
          {"b/big", 'f', Lines(20000, 30001)}, {"b/c/big", 'f', "start\n" + Lines(40000, 50000)}}},
    };
    for (const Case& c : cases) {
        TempDir d;
        RecordingHost h;
        Build(d.File("a"), c.a);
        Build(d.File("b"), c.b);
        Build(d.File("t"), c.a);
        const auto made = CreateFolderPatch(h, d.File("a"), d.File("b"), d.File("p"));
        ASSERT_EQ(made.outcome, Outcome::Done) << made.message << made.detail;
        const auto r = ApplyFolderPatch(h, d.File("t"), d.File("p"));
        const bool same = Snapshot(d.File("a")) == Snapshot(d.File("b"));
        EXPECT_EQ(r.outcome, same ? Outcome::NothingToDo : Outcome::Done) << r.message;
        EXPECT_EQ(Snapshot(d.File("t")), Snapshot(d.File("b")));
    }
}

// An unchanged file the body would read for a few bytes costs more as a
// table entry than those bytes: it is left out, the bytes stored as new
// ones; one read for many bytes stays a source.
TEST_F(FolderPatch, AnUnchangedFileReadForAFewBytesIsLeftOut) {
    std::string r[4];
    unsigned seed = 7;
    for (std::string& x : r)
        for (int i = 0; i < 4096; ++i) x.push_back(static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16));
    const std::string changed = r[2].substr(0, 2000) + r[0].substr(100, 1000) + r[1].substr(500, 20) +
                                r[3].substr(0, 100) + r[2].substr(2000);
    Make({{"a.bin", 'f', r[0]}, {"b.bin", 'f', r[1]}, {"c.bin", 'f', r[2]}},
         {{"a.bin", 'f', r[0]}, {"b.bin", 'f', r[1]}, {"c.bin", 'f', changed}});
    const folder::Table t = PatchTable(Patch());
    EXPECT_GE(t.Child(0, "a.bin"), 0);
    EXPECT_LT(t.Child(0, "b.bin"), 0);
    ASSERT_EQ(Apply().outcome, Outcome::Done);
    EXPECT_EQ(Snapshot(Target()), Snapshot(New()));
}

// A program's set-ID bits stay with its new version (same owner); a file
// that can no longer be run loses them.
TEST_F(FolderPatch, SetIdBitsStayWithAProgramThatStaysOne) {
    Make({{"prog", 'x', Lines(1, 100)}, {"tool", 'x', Lines(1, 100)}},
         {{"prog", 'x', Lines(1, 101)}, {"tool", 'f', Lines(1, 101)}});
    for (const char* name : {"prog", "tool"})
        ASSERT_EQ(::chmod((Target() + "/" + name).c_str(), 06755), 0);
    ASSERT_EQ(Apply().outcome, Outcome::Done);
    struct stat prog{}, tool{};
    ASSERT_EQ(::stat((Target() + "/prog").c_str(), &prog), 0);
    ASSERT_EQ(::stat((Target() + "/tool").c_str(), &tool), 0);
    EXPECT_EQ(prog.st_mode & 07777, 06755u);
    EXPECT_EQ(tool.st_mode & 07777, 0644u);
    EXPECT_EQ(TempDir::Read(Target() + "/prog"), Lines(1, 101));
}

TEST_F(FolderPatch, AThousandLevelsOfFolders) {
    std::string deep, deeper;
    for (int i = 0; i < 1000; ++i) deep += (i ? "/" : "") + std::string("d");
    for (int i = 0; i < 1000; ++i) deeper += (i ? "/" : "") + std::string("e");
    Make({{deep + "/leaf", 'f', "old"}}, {{deep + "/leaf", 'f', "new"}, {deeper + "/leaf", 'f', "added"}});
    const auto r = Apply();
    ASSERT_EQ(r.outcome, Outcome::Done) << r.message << r.detail;
    EXPECT_EQ(TempDir::Read(Target() + "/" + deep + "/leaf"), "new");
    EXPECT_EQ(TempDir::Read(Target() + "/" + deeper + "/leaf"), "added");
}

// Large files (random bytes, so that whatever is not copied costs its
// size) whose content moves between files: each costs little whether it
// is matched against its own old version alone or with the other files.
struct Moves {
    const char* name;
    std::function<void(const std::string& x, const std::string& y, Tree& a, Tree& b)> make;
    friend void PrintTo(const Moves& m, std::ostream* os) { *os << m.name; }
};

class FolderPatchMoves : public FolderPatch, public ::testing::WithParamInterface<Moves> {};

TEST_P(FolderPatchMoves, CostLittle) {
    std::mt19937 rng(27);
    const std::string x = test::RandomBytes(rng, 400 << 10), y = test::RandomBytes(rng, 400 << 10);
    Tree a = {{"same.bin", 'f', test::RandomBytes(rng, 1000)}}, b = a;
    GetParam().make(x, y, a, b);
    Make(a, b);
    EXPECT_LT(fs::file_size(Patch()), 4000u);
    ASSERT_EQ(Apply().outcome, Outcome::Done);
    EXPECT_EQ(Snapshot(Target()), Snapshot(New()));
}

std::string Edited(std::string s) {
    for (std::size_t i = 1000; i < s.size(); i += 50000) s[i] = static_cast<char>(s[i] ^ 0x5A);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Large, FolderPatchMoves,
    ::testing::Values(
        Moves{"Edited",
              [](const auto& x, const auto&, Tree& a, Tree& b) {
                  a.push_back({"lib/a.bin", 'f', x});
                  b.push_back({"lib/a.bin", 'f', Edited(x)});
              }},
        Moves{"SplitInTwo",
              [](const auto& x, const auto& y, Tree& a, Tree& b) {
                  a.push_back({"lib/a.bin", 'f', x + y});
                  b.push_back({"lib/a.bin", 'f', Edited(x)});
                  b.push_back({"lib/b.bin", 'f', y});
              }},
        Moves{"MergedIntoOne",
              [](const auto& x, const auto& y, Tree& a, Tree& b) {
                  a.push_back({"lib/a.bin", 'f', x});
                  a.push_back({"lib/b.bin", 'f', y});
                  b.push_back({"lib/a.bin", 'f', Edited(x) + y});
              }},
        Moves{"GrownFromAnUnchangedOne",
              [](const auto& x, const auto& y, Tree& a, Tree& b) {
                  a.push_back({"lib/a.bin", 'f', x.substr(0, 50000)});
                  a.push_back({"lib/c.bin", 'f', y});
                  b.push_back({"lib/a.bin", 'f', x.substr(0, 50000) + y});
                  b.push_back({"lib/c.bin", 'f', y});
              }},
        Moves{"TookInAnUnchangedOne",
              [](const auto& x, const auto& y, Tree& a, Tree& b) {
                  a.push_back({"lib/a.bin", 'f', x});
                  a.push_back({"lib/c.bin", 'f', y});
                  b.push_back({"lib/a.bin", 'f', Edited(x) + y});
                  b.push_back({"lib/c.bin", 'f', y});
              }},
        Moves{"MovedAndEdited",
              [](const auto& x, const auto&, Tree& a, Tree& b) {
                  a.push_back({"old/a.bin", 'f', x});
                  b.push_back({"new/a.bin", 'f', Edited(x)});
              }},
        Moves{"TwoEqualNewFiles",
              [](const auto& x, const auto& y, Tree& a, Tree& b) {
                  a.push_back({"bin/a.bin", 'f', x});
                  a.push_back({"lib/a.bin", 'f', x + y.substr(0, 100)});
                  b.push_back({"bin/a.bin", 'f', Edited(x)});
                  b.push_back({"lib/a.bin", 'f', Edited(x)});
              }}),
    [](const ::testing::TestParamInfo<Moves>& p) { return std::string(p.param.name); });

// The folder is not the patch's original: 4, naming the entry and how; or
// it is the new version already: 3. Nothing is written either way.
TEST_F(FolderPatch, WrongFolderNamesTheFirstEntryThatDiffers) {
    Make(kOld, kNew);
    struct Case {
        std::function<void(const std::string&)> spoil;
        Outcome outcome;
        std::string detail;
    };
    const Case cases[] = {
        {[](const std::string& t) { fs::remove(t + "/changed.txt"); }, Outcome::NotApplicable,
         "changed.txt is missing."},
        {[](const std::string& t) { std::ofstream(t + "/changed.txt", std::ios::app) << "x"; },
         Outcome::NotApplicable, "changed.txt has 28894 bytes where the patch expects 28893."},
        {[](const std::string& t) {
             std::fstream f(t + "/sub/whole.txt", std::ios::in | std::ios::out);
             f.seekp(3);
             f << "X";
         },
         Outcome::NotApplicable, "sub/whole.txt has other content"},
        {[](const std::string& t) {
             fs::remove(t + "/tolink");
             fs::create_symlink("same.txt", t + "/tolink");
         },
         Outcome::NotApplicable, "changed.txt"},  // partly new: the first entry still old is not named
        {[](const std::string& t) { std::ofstream(t + "/merged") << "someone else's"; },
         Outcome::NotApplicable, "merged is there (a file) where the patch expects nothing."},
        {[](const std::string& t) {
             fs::remove(t + "/link");
             fs::create_symlink("elsewhere", t + "/link");
         },
         Outcome::NotApplicable, "link is a link to 'elsewhere' where the patch expects 'changed.txt'."},
    };
    for (const Case& c : cases) {
        fs::remove_all(Target());
        Build(Target(), kOld);
        c.spoil(Target());
        const auto before = Snapshot(Target());
        const auto r = Apply();
        EXPECT_EQ(r.outcome, c.outcome) << r.message << " " << r.detail;
        if (c.detail != "changed.txt") {
            EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
        } else {
            EXPECT_EQ(r.detail.find("changed.txt is already"), std::string::npos) << r.detail;
        }
        EXPECT_EQ(Snapshot(Target()), before);
        EXPECT_TRUE(Beside().empty());
    }
}

// Content of s's size, not s, whose MD5 begins as s's does for as many
// bytes as the patch keeps of each file.
std::string SameCheck(const std::string& s) {
    auto md5 = [](const std::string& x) {
        Md5 m;
        m.Update(x.data(), x.size());
        return m.Final();
    };
    const std::string want = md5(s).substr(0, folder::kCheckLen);
    for (unsigned k = 1;; ++k) {
        std::string t = s;
        char head[9];
        std::snprintf(head, sizeof head, "%08x", k);
        t.replace(0, 8, head);
        if (t != s && md5(t).substr(0, folder::kCheckLen) == want) return t;
    }
}

// Each file's short check names the file that differs; the digest over all
// of them decides, also where a short check cannot tell.
TEST_F(FolderPatch, TheDigestOverAllFilesCatchesWhatTheShortChecksMiss) {
    Make(kOld, kNew);
    const std::string one = Lines(1, 10);  // dup/one: read, as dup/two's copy source
    std::ofstream(Target() + "/dup/one", std::ios::trunc) << SameCheck(one);
    auto before = Snapshot(Target());
    auto r = Apply();
    EXPECT_EQ(r.outcome, Outcome::NotApplicable) << r.message << " " << r.detail;
    EXPECT_NE(r.detail.find("the digest over all of them differs"), std::string::npos) << r.detail;
    EXPECT_EQ(Snapshot(Target()), before);
    EXPECT_TRUE(Beside().empty());

    // The new version's sizes with one file's content other than the new
    // one: not a folder patched already.
    fs::remove_all(Target());
    Build(Target(), kNew);
    {
        std::fstream f(Target() + "/changed.txt", std::ios::in | std::ios::out);
        f.seekp(7);
        f << "X";
    }
    before = Snapshot(Target());
    r = Apply();
    EXPECT_EQ(r.outcome, Outcome::NotApplicable) << r.message << " " << r.detail;
    EXPECT_NE(r.detail.find("sizes of the new version"), std::string::npos) << r.detail;
    EXPECT_EQ(Snapshot(Target()), before);
}

// A patch written by the first version of the container (a whole MD5 per
// file): a change, a rename, a link.
TEST(FolderPatchVersions, VersionOneStillApplies) {
    const std::string hex =
        "03564c460100000000000000059b53bb50f0c7e2ce42defc7c42d1adf801000000000000050000000000000098000000"
        "0000000067000000000000000a000000000000000c0000000000000000000000fd377a585a000000ff12d94102c06a67"
        "2101000092622b70e0006600625d0000018b05540d67ee9f430e25961f4e73bff6797a9a3ddd90b36903b5b72560b9f0"
        "66282a22f66166292f4835aac174bee99922fb810ebb317db5b4526d3ab4cd455d0237a6844781c395253752d7599d0f"
        "2d6bc5713242f7af82f44d7f9b141aedfd00000000017667a09f358a06729e7a010000000000595a0200000000000000"
        "050000000000000034000000000000000300000000000000340000000000000002000000000000002000000000000000"
        "000000000000000038000000000000000700000000000000fd377a585a000000ff12d94102c00703210100009baff3a8"
        "01000200050700000001130303a560d806729e7a010000000000595afd377a585a000000ff12d94102c0060221010000"
        "8e55cf5e010001050000000000011202d4a47cb606729e7a010000000000595afd377a585a000000ff12d94100000000"
        "1cdf442106729e7a010000000000595afd377a585a000000ff12d94102c00b072101000020c9b12a01000620776f726c"
        "640a0000000117071ea461bb06729e7a010000000000595a";
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    TempDir d;
    RecordingHost h;
    const std::string patch = d.Write("v1.patch", bytes);
    const Tree before = {{"a.txt", 'f', "hello\n"}, {"b/c.txt", 'f', "one\n"}, {"l", 'l', "a.txt"}};
    const Tree after = {{"a.txt", 'f', "hello world\n"}, {"b/d.txt", 'f', "one\n"}, {"l", 'l', "b"}};
    Build(d.File("want"), after);
    Build(d.File("t"), before);
    EXPECT_EQ(ReadFolderPatchInfo(patch).failure, "");
    const auto r = ApplyFolderPatch(h, d.File("t"), patch);
    ASSERT_EQ(r.outcome, Outcome::Done) << r.message << " " << r.detail;
    EXPECT_EQ(Snapshot(d.File("t")), Snapshot(d.File("want")));
    EXPECT_EQ(ApplyFolderPatch(h, d.File("t"), patch).outcome, Outcome::NothingToDo);
    // Its whole digests still tell content apart that a short check would not.
    Build(d.File("u"), before);
    std::ofstream(d.File("u/b/c.txt"), std::ios::trunc) << "two\n";
    const auto wrong = ApplyFolderPatch(h, d.File("u"), patch);
    EXPECT_EQ(wrong.outcome, Outcome::NotApplicable);
    EXPECT_NE(wrong.detail.find("b/c.txt has other content"), std::string::npos) << wrong.detail;
}

// The table of a real patch reads back to the same bytes, and every shorter
// piece of it is refused.
TEST_F(FolderPatch, TheTableReadsBackWholeAndRefusesEveryCutOfIt) {
    Make(kOld, kNew);
    File f;
    ASSERT_TRUE(f.Open(Patch(), File::Mode::Read));
    folder::Header h;
    ASSERT_EQ(folder::ReadHeader(f.fd(), f.Size(), h), "");
    EXPECT_EQ(h.version, folder::kVersion);
    std::string packed(static_cast<std::size_t>(h.tablesize), '\0'), raw;
    ASSERT_EQ(::pread(f.fd(), packed.data(), packed.size(), h.Size()), static_cast<ssize_t>(packed.size()));
    ASSERT_EQ(folder::Decompress(packed, h.tablelen, raw), "");
    folder::Table t;
    ASSERT_EQ(folder::DecodeTable(raw, h.entries, h, t), "");
    EXPECT_EQ(folder::EncodeTable(t), raw);
    for (std::size_t n = 0; n < raw.size(); ++n) {
        folder::Table cut;
        EXPECT_NE(folder::DecodeTable(std::string_view(raw).substr(0, n), h.entries, h, cut), "") << n;
    }
}

// A failure at any step of the swap undoes every step made before it.
// noexchange: a file system that cannot exchange two names in one step.
class FailAt : public FolderOps {
public:
    explicit FailAt(int n, bool noexchange = false) : n_(n), noexchange_(noexchange) {}
    int calls = 0;
    bool Rename(int a, const char* b, int c, const char* d, unsigned f) override {
        if (noexchange_ && (f & RENAME_EXCHANGE)) {
            errno = EINVAL;
            return false;
        }
        return Pass() && FolderOps::Rename(a, b, c, d, f);
    }
    bool MakeFolder(int a, const char* b, mode_t m) override { return Pass() && FolderOps::MakeFolder(a, b, m); }

private:
    bool Pass() {
        if (calls++ == n_) {
            errno = EIO;
            return false;
        }
        return true;
    }
    int n_;
    bool noexchange_;
};

TEST_F(FolderPatch, AFailureAtAnySwapLeavesTheFolderAsItWas) {
    Make(kOld, kNew);
    for (const bool noexchange : {false, true}) {
        // Count the calls of a run that succeeds: two folders made first (work,
        // backup), then one call per step (two per changed entry without exchange).
        Restart();
        FailAt counter(-1, noexchange);
        ApplyFolderOptions o;
        o.ops = &counter;
        ASSERT_EQ(Apply(o).outcome, Outcome::Done);
        EXPECT_EQ(Snapshot(Target()), Snapshot(New()));
        const int total = counter.calls;
        ASSERT_GT(total, 20);
        const auto old = Snapshot(Old());
        for (int k = 0; k < total; ++k) {
            Restart();
            FailAt ops(k, noexchange);
            o.ops = &ops;
            const auto r = Apply(o);
            EXPECT_EQ(r.outcome, Outcome::Failed) << "call " << k;
            EXPECT_EQ(Snapshot(Target()), old) << "call " << k << ": " << r.message << " " << r.detail;
            EXPECT_TRUE(Beside().empty()) << "call " << k;
        }
    }
}

// A run killed at any point is finished by the next, or rolled back when
// it cannot be finished; either way the folder is whole.
TEST_F(FolderPatch, TheNextRunFinishesOrRollsBackAKilledOne) {
    Make(kOld, kNew);
    const auto old = Snapshot(Old()), neu = Snapshot(New());
    // -1: every file staged; -2: every swap made; k: after swap k.
    for (std::int64_t killat : {-1, 0, 1, 5, 12, -2}) {
    for (const bool noexchange : {false, true})
        for (const bool spoil : {false, true}) {
            // Spoiled: an entry that is not swapped yet at that point.
            if (spoil && killat != -1 && killat != 0) continue;
            Restart();
            FailAt ops(-1, noexchange);
            ApplyFolderOptions o;
            o.ops = &ops;
            o.killat = [killat](std::int64_t step) { return step == killat; };
            Apply(o);
            ASSERT_TRUE(WorkFolderLeft()) << killat;
            // Someone changes an entry not yet swapped: the run cannot be finished.
            if (spoil) std::ofstream(Target() + "/fromfolder/x", std::ios::app) << "edited";
            const auto r = Apply();
            EXPECT_FALSE(WorkFolderLeft()) << killat;
            if (!spoil) {
                EXPECT_EQ(r.recovered, "finished") << killat;
                EXPECT_EQ(r.outcome, Outcome::Done);
                EXPECT_EQ(Snapshot(Target()), neu) << killat;
                EXPECT_EQ(Snapshot(r.backup)["changed.txt"], old.at("changed.txt"));
            } else {
                EXPECT_EQ(r.recovered, "rolled back") << killat;
                EXPECT_EQ(r.outcome, Outcome::NotApplicable) << killat;
                auto expect = old;
                expect["fromfolder/x"] = "f:" + Digest("a folder that becomes a file\nedited");
                EXPECT_EQ(Snapshot(Target()), expect) << killat;
            }
        }
    }
}

// Killed between the two steps of an exchange (a file system without one):
// the old file is aside, the name empty. Finished, or rolled back.
TEST_F(FolderPatch, AKillBetweenTheStepsOfAnExchangeInTwo) {
    Make(kOld, kNew);
    const folder::Table t = PatchTable(Patch());
    const std::int64_t changed = t.Child(0, "changed.txt");
    ASSERT_GE(changed, 0);
    for (const bool spoil : {false, true}) {
        Restart();
        FailAt ops(-1, true);
        ApplyFolderOptions o;
        o.ops = &ops;
        o.killat = [](std::int64_t step) { return step == -1; };
        Apply(o);
        std::string work;
        for (const auto& e : fs::directory_iterator(Target()))
            if (e.path().filename().string().starts_with(".velpatch-")) work = e.path().string();
        ASSERT_FALSE(work.empty());
        fs::rename(Target() + "/changed.txt", work + "/o" + std::to_string(changed));
        if (spoil) std::ofstream(Target() + "/fromfolder/x", std::ios::app) << "edited";
        const auto r = Apply();
        EXPECT_EQ(r.recovered, spoil ? "rolled back" : "finished");
        EXPECT_FALSE(WorkFolderLeft());
        if (!spoil) EXPECT_EQ(Snapshot(Target()), Snapshot(New()));
        else EXPECT_EQ(Snapshot(Target())["changed.txt"], Snapshot(Old())["changed.txt"]);
    }
}

TEST_F(FolderPatch, AKillBeforeThePlanIsWrittenIsRolledBack) {
    Make(kOld, kNew);
    ApplyFolderOptions o;
    o.killat = [](std::int64_t step) { return step == -1; };
    Apply(o);
    // The journal as it stands while files are still being staged.
    std::string work;
    for (const auto& e : fs::directory_iterator(Target()))
        if (e.path().filename().string().starts_with(".velpatch-")) work = e.path().string();
    ASSERT_FALSE(work.empty());
    const int fd = ::open((work + "/journal").c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "S", 1, 4), 1);
    ::close(fd);
    const auto r = Apply();
    EXPECT_EQ(r.recovered, "rolled back");
    EXPECT_EQ(r.outcome, Outcome::Done);  // and then applied afresh
    EXPECT_EQ(Snapshot(Target()), Snapshot(New()));
}

TEST_F(FolderPatch, StopInEveryPhaseChangesNothing) {
    Make(kOld, kNew);
    struct StopAfter : RecordingHost {
        int left;
        bool StopRequested() override { return left-- <= 0; }
    };
    for (int after : {0, 5, 20, 40, 80}) {
        Restart();
        StopAfter h;
        h.left = after;
        const auto r = ApplyFolderPatch(h, Target(), Patch());
        EXPECT_EQ(r.outcome, Outcome::Stopped) << after << " " << r.message;
        EXPECT_EQ(Snapshot(Target()), Snapshot(Old())) << after;
        EXPECT_TRUE(Beside().empty()) << after;
    }
}

TEST_F(FolderPatch, StopWhileCreatingWritesNoPatch) {
    Build(Old(), kOld);
    Build(New(), kNew);
    struct StopAfter : RecordingHost {
        int left = 1 << 30, asked = 0;
        bool StopRequested() override { return ++asked, left-- <= 0; }
    };
    StopAfter count;
    ASSERT_EQ(CreateFolderPatch(count, Old(), New(), Patch(), true).outcome, Outcome::Done);
    fs::remove(Patch());
    // Reading, comparing, and the test of the written patch (the last ones).
    for (int after : {0, 10, 40, count.asked / 2, count.asked - 3}) {
        StopAfter h;
        h.left = after;
        const auto r = CreateFolderPatch(h, Old(), New(), Patch());
        EXPECT_EQ(r.outcome, Outcome::Stopped) << after;
        EXPECT_FALSE(fs::exists(Patch())) << after;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << after;
    }
}

// ------------------------------------------------------- crafted patches

// A patch of these entries with an empty body, digest and all.
std::string Crafted(const folder::Table& t) {
    const std::string raw = folder::EncodeTable(t);
    const std::string packed = format2::CompressStream(raw, 1);
    const format2::Body body = format2::Compress(format2::Streams{}, 1, 1);
    folder::Header h;
    h.entries = static_cast<std::int64_t>(t.entries.size());
    h.tablelen = static_cast<std::int64_t>(raw.size());
    h.tablesize = static_cast<std::int64_t>(packed.size());
    std::string rest = packed + body.preamble.Encode() + body.ctrl + body.runs + body.bytes + body.extra;
    h.patchsize = h.Size() + static_cast<std::int64_t>(rest.size());
    Md5 md5;
    const std::string head = h.Encode();
    md5.Update(head.data(), head.size());
    md5.Update(rest.data(), rest.size());
    h.digest = md5.Final();
    return h.Encode() + rest;
}

struct E {
    std::uint32_t parent;
    std::string name;
    std::uint8_t oldkind, newkind;
    std::string link = "target";
};

folder::Table TableOf(const std::vector<E>& es) {
    folder::Table t;
    for (const E& x : es) {
        folder::Entry e;
        e.parent = x.parent;
        e.name = t.arena.size();
        e.namelen = static_cast<std::uint16_t>(x.name.size());
        t.arena += x.name;
        e.oldkind = x.oldkind;
        e.newkind = x.newkind;
        if (x.newkind == folder::kLink) {
            e.newlink = t.arena.size();
            e.newlinklen = static_cast<std::uint16_t>(x.link.size());
            t.arena += x.link;
        }
        if (x.oldkind == folder::kLink) {
            e.oldlink = t.arena.size();
            e.oldlinklen = static_cast<std::uint16_t>(x.link.size());
            t.arena += x.link;
        }
        t.entries.push_back(e);
    }
    return t;
}

TEST(FolderPatchNames, HostileNamesAreRefusedBeforeAnythingIsWritten) {
    using folder::kFolder;
    using folder::kLink;
    using folder::kNone;
    struct Case {
        const char* what;
        std::vector<E> entries;
        const char* reason;
    };
    const Case cases[] = {
        {"dot dot", {{0, "..", kNone, kFolder}}, "name that cannot be used"},
        {"dot", {{0, ".", kNone, kFolder}}, "name that cannot be used"},
        {"empty", {{0, "", kNone, kFolder}}, "name that cannot be used"},
        {"absolute", {{0, "/etc/x", kNone, kFolder}}, "slash or a NUL"},
        {"slash", {{0, "a/../../x", kNone, kFolder}}, "slash or a NUL"},
        {"nul", {{0, std::string("a\0b", 3), kNone, kFolder}}, "slash or a NUL"},
        {"work folder", {{0, ".velpatch-0000", kNone, kFolder}}, "work folder"},
        {"through a link", {{0, "l", kLink, kLink}, {1, "x", kNone, kFolder}}, "reaches through a link"},
        {"through a new link", {{0, "l", kFolder, kLink}, {1, "x", kNone, kFolder}}, "reaches through"},
        {"twice", {{0, "a", kNone, kFolder}, {0, "a", kNone, kFolder}}, "twice"},
        {"letter case", {{0, "A", kNone, kFolder}, {0, "a", kNone, kFolder}}, "letter case"},
        {"letter case, Latin-1", {{0, "\xC3\x89", kNone, kFolder}, {0, "\xC3\xA9", kNone, kFolder}}, "letter case"},
        {"letter case, deeper", {{0, "d", kNone, kFolder}, {1, "Readme", kNone, kFolder}, {1, "readme", kNone, kFolder}}, "letter case"},
        {"out of order", {{0, "b", kNone, kFolder}, {0, "a", kNone, kFolder}}, "out of order"},
        {"folder after it", {{2, "a", kNone, kFolder}, {0, "b", kNone, kFolder}}, "before its folder"},
        {"no state", {{0, "a", kNone, kNone}}, "neither"},
        {"link with NUL", {{0, "a", kNone, kLink, std::string("x\0y", 3)}}, "link target"},
    };
    for (const Case& c : cases) {
        TempDir d;
        RecordingHost h;
        fs::create_directories(d.File("t"));
        fs::create_directories(d.File("outside"));
        const std::string patch = d.Write("p", Crafted(TableOf(c.entries)));
        const auto r = ApplyFolderPatch(h, d.File("t"), patch);
        EXPECT_EQ(r.outcome, Outcome::Failed) << c.what;
        EXPECT_NE(r.detail.find(c.reason), std::string::npos) << c.what << ": " << r.detail;
        EXPECT_TRUE(fs::is_empty(d.File("t"))) << c.what;
        EXPECT_TRUE(fs::is_empty(d.File("outside"))) << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 3) << c.what;
        EXPECT_NE(ReadFolderPatchInfo(patch).failure, "") << c.what;
    }
}

// A tree a reader would refuse gets no patch at all.
TEST(FolderPatchNames, CreateRefusesNamesThatDifferOnlyInCase) {
    TempDir d;
    RecordingHost h;
    Build(d.File("a"), {});
    Build(d.File("b"), {{"Readme", 'f', "1"}, {"README", 'f', "2"}});
    const auto r = CreateFolderPatch(h, d.File("a"), d.File("b"), d.File("p"));
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_NE(r.detail.find("differ only in letter case"), std::string::npos) << r.detail;
    EXPECT_FALSE(fs::exists(d.File("p")));
}

// A link on the disk where the patch expects a folder: nothing is written
// through it.
TEST(FolderPatchNames, ALinkInTheTreeIsNeverWalkedThrough) {
    TempDir d;
    RecordingHost h;
    Build(d.File("a"), {{"sub/f", 'f', "old"}});
    Build(d.File("b"), {{"sub/f", 'f', "new"}, {"sub/g", 'f', "added"}});
    ASSERT_EQ(CreateFolderPatch(h, d.File("a"), d.File("b"), d.File("p")).outcome, Outcome::Done);
    Build(d.File("outside"), {{"f", 'f', "old"}});
    fs::create_directories(d.File("t"));
    fs::create_directory_symlink(d.File("outside"), d.File("t/sub"));
    const auto r = ApplyFolderPatch(h, d.File("t"), d.File("p"));
    EXPECT_EQ(r.outcome, Outcome::NotApplicable);
    EXPECT_NE(r.detail.find("sub/f is missing"), std::string::npos) << r.detail;
    EXPECT_EQ(Snapshot(d.File("outside")), (std::map<std::string, std::string>{{"f", "f:" + Digest("old")}}));
}

TEST(FolderPatchNames, ADamagedPatchIsRefused) {
    TempDir d;
    RecordingHost h;
    Build(d.File("a"), kOld);
    Build(d.File("b"), kNew);
    Build(d.File("t"), kOld);
    ASSERT_EQ(CreateFolderPatch(h, d.File("a"), d.File("b"), d.File("p")).outcome, Outcome::Done);
    std::string bytes = TempDir::Read(d.File("p"));
    bytes[bytes.size() / 2] ^= 1;
    d.Write("p", bytes);
    const auto r = ApplyFolderPatch(h, d.File("t"), d.File("p"));
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.message, "The patch file is not the original patch file.  It may be corrupt.");
    EXPECT_EQ(Snapshot(d.File("t")), Snapshot(d.File("a")));
}

}  // namespace
}  // namespace vfp
