// End to end: the built velpatch on real files, standard input from
// /dev/null as in a script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "digest.h"
#include "patchformat.h"
#include "temp_dir.h"
#include "velpatch.h"

// The POSIX process environment; Spawn passes it on after the extra variables.
extern char** environ;

namespace vfp {
namespace {

using test::TempDir;

// status stays -1 when the spawn fails or the child ends other than by exit, as on a signal.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// "{dir}" in s stands for dir's path.
std::string Expand(std::string s, const TempDir& dir) {
    // Each pass rescans from the start and replaces the first "{dir}" (5 characters) until none is
    // left.
    for (std::size_t p; (p = s.find("{dir}")) != std::string::npos;) s.replace(p, 5, dir.path());
    return s;
}

// Runs program with argv (its first element the program's name), standard
// input from /dev/null, and the variables in env ahead of the process's own.
Outcome Spawn(const char* program, std::vector<std::string> args,
              std::vector<std::string> env = {}) {
    // A separate temporary folder holds the captured streams; it is removed when Spawn returns,
    // after both files are read.
    TempDir io;
    const std::string outpath = io.File("stdout"), errpath = io.File("stderr");
    std::vector<char*> argv;
    // argv points into args' strings; args is a by-value parameter that lives until the call
    // returns, so the pointers stay valid through posix_spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The extra variables come first, so a lookup scanning from the start finds them before an
    // inherited variable of the same name.
    for (auto& e : env) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 0 reads /dev/null, so velpatch never gets an answer to a prompt; 1 and 2 go to
    // fresh files truncated on open.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome r;
    // posix_spawn does no PATH search, so program must be a full path, as VELPATCH_PATH and
    // /bin/bash are.
    if (posix_spawn(&pid, program, &fa, nullptr, argv.data(), envp.data()) == 0) {
        int ws = 0;
        // Only a normal exit sets status; a child killed by a signal leaves -1.
        if (waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    }
    posix_spawn_file_actions_destroy(&fa);
    // Read even if the spawn failed, giving whatever the files hold.
    r.out = TempDir::Read(outpath);
    r.err = TempDir::Read(errpath);
    return r;
}

// Runs velpatch with args, expanded.
Outcome Velpatch(const TempDir& dir, std::vector<std::string> args,
                 std::vector<std::string> env = {}) {
    // argv[0] is the program path itself; only the user arguments are expanded.
    std::vector<std::string> argv{VELPATCH_PATH};
    for (const auto& a : args) argv.push_back(Expand(a, dir));
    return Spawn(VELPATCH_PATH, std::move(argv), std::move(env));
}

// Runs a bash script in dir, with $V naming velpatch and temporary files
// going to dir/tmp.
Outcome Shell(const TempDir& dir, const std::string& script) {
    // TMPDIR must exist before velpatch runs; PatchesThroughPipes later checks this folder is left
    // empty.
    std::filesystem::create_directories(dir.File("tmp"));
    // The script starts with cd "$D", so it can use file names relative to the folder; V and D
    // arrive as variables, and "V=" VELPATCH_PATH joins two literals.
    return Spawn("/bin/bash", {"bash", "-c", "cd \"$D\" && " + script},
                 {"V=" VELPATCH_PATH, "D=" + dir.path(), "TMPDIR=" + dir.File("tmp")});
}

// n random bytes, all of them below 0x80 unless high.
std::string RandomBytes(std::size_t n, std::uint32_t seed, bool high = false) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // With high every byte has its top bit set, otherwise every byte has it clear, so high bytes
    // never occur in a low-only string.
    for (char& c : s) c = static_cast<char>(high ? (rng() | 0x80) : (rng() & 0x7f));
    return s;
}

bool Contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// Top-level names only; entries in subfolders are not listed.
std::set<std::string> Listing(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.insert(e.path().filename().string());
    return names;
}

// An original and a changed copy: bytes replaced, inserted and deleted.
// The new bytes never occur in the original, so the differences are
// exactly these three.
struct Pair {
    // 40000 low bytes from seed 1; the changes below use high bytes, so none of them can match the
    // original by chance.
    std::string orig = RandomBytes(40000, 1);
    // Offsets apply to the string as edited so far: the erase at 35000 falls after the 3000-byte
    // insert, i.e. at original offset 32000. Size: 40000 - 10 + 10 + 3000 - 1500 = 41500.
    std::string changed = [this] {
        std::string s = orig;
        s.replace(100, 10, RandomBytes(10, 3, true));
        s.insert(20000, RandomBytes(3000, 2, true));
        s.erase(35000, 1500);
        return s;
    }();
};

TEST(VelpatchTest, CreateThenApplyKeepsABackupAndRefusesASecondApply) {
    TempDir dir;
    Pair p;
    const std::string orig = dir.Write("game.dat", p.orig);
    const std::string changed = dir.Write("game-new.dat", p.changed);
    const std::string patch = dir.File("fix.patch");

    // create prints the patch path on standard output and its log on standard error.
    Outcome created = Velpatch(dir, {"create", orig, changed, patch});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, patch + "\n");
    EXPECT_TRUE(Contains(created.err, " - Patch file successfully created.")) << created.err;
    EXPECT_TRUE(Contains(created.err, "Patch file successfully generated and tested."));

    // A successful apply keeps the old bytes in the numbered backup, then overwrites the file.
    Outcome applied = Velpatch(dir, {"apply", orig, patch});
    ASSERT_EQ(applied.status, 0) << applied.err;
    // Backups are numbered from _0000; the refused second apply must not create _0001.
    const std::string backup = orig + "_patchbakup_0000";
    EXPECT_EQ(applied.out, "Backup: " + backup + "\nPatched: " + orig + "\n");
    EXPECT_EQ(TempDir::Read(backup), p.orig);
    EXPECT_EQ(TempDir::Read(orig), p.changed);

    // Exit 3 means the file already matches the patch's new version; nothing is written and
    // standard output stays empty.
    Outcome again = Velpatch(dir, {"apply", orig, patch});
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.out, "");
    EXPECT_TRUE(Contains(again.err, "velpatch: applying " + patch + " to " + orig +
                                        ": The file you are trying to patch has already been "
                                        "patched."))
        << again.err;
    EXPECT_EQ(TempDir::Read(orig), p.changed);
    EXPECT_FALSE(TempDir::Exists(orig + "_patchbakup_0001"));
}

// The install step the README shows, taken from the README itself, run
// twice on a file whose original and new versions have one size: the
// second run finds the file already patched (exit 3), which the step
// accepts, in either format.
TEST(VelpatchTest, ReadmeIdempotentStepWorksTwice) {
    // VFP_SOURCE_DIR is the source tree, so the test runs the very text shown in the README.
    const std::string readme = TempDir::Read(VFP_SOURCE_DIR "/README.md");
    const std::string intro = "An idempotent install step is then\n\n```sh\n";
    const std::size_t from = readme.find(intro);
    ASSERT_NE(from, std::string::npos);
    const std::size_t begin = from + intro.size();
    // The step is everything between the intro's opening fence and the next fence.
    const std::string step = readme.substr(begin, readme.find("```", begin) - begin);
    for (const char* format : {"1", "2"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        Pair p;
        // Six bytes replaced in place, so old and new versions have one size, the case the step is
        // meant for.
        std::string same = p.orig;
        same.replace(500, 6, "CHANGE");
        dir.Write("old", p.orig);
        dir.Write("new", same);
        ASSERT_EQ(Velpatch(dir, {"-q", "create", "--format", format, "{dir}/old", "{dir}/new",
                                 "{dir}/update.patch"}).status,
                  0);
        dir.Write("data.bin", p.orig);
        // The shell function makes the README's velpatch call run the built binary, and file names
        // the target.
        const std::string script =
            "velpatch() { \"$V\" \"$@\"; }; file=data.bin\n" + step + "echo installed\n";
        // Both runs must exit 0 and leave the file at the new version; the second sees exit 3 and
        // accepts it.
        for (int run = 0; run < 2; ++run) {
            const Outcome r = Shell(dir, script);
            EXPECT_EQ(r.status, 0) << "run " << run << ": " << r.err;
            EXPECT_TRUE(r.out.ends_with("installed\n")) << "run " << run << ": " << r.out;
            EXPECT_EQ(TempDir::Read(dir.File("data.bin")), same) << "run " << run;
        }
    }
}

// --exact alone writes the same bytes as --format 1; --compact may not be larger and must still
// apply.
TEST(VelpatchTest, CreateExactAndCompact) {
    TempDir dir;
    Pair p;
    const std::string orig = dir.Write("a.bin", p.orig);
    const std::string changed = dir.Write("b.bin", p.changed);
    ASSERT_EQ(Velpatch(dir, {"-q", "create", "--format", "1", orig, changed, "{dir}/plain.patch"})
                  .status,
              0);
    // --exact is given without --format, so the byte comparison shows it selects format 1 on its
    // own.
    Outcome exact = Velpatch(dir, {"-q", "create", "--exact", orig, changed, "{dir}/exact.patch"});
    ASSERT_EQ(exact.status, 0) << exact.err;
    EXPECT_EQ(TempDir::Read(dir.File("exact.patch")), TempDir::Read(dir.File("plain.patch")));
    // Options may follow the operands.
    Outcome compact =
        Velpatch(dir, {"-q", "create", orig, changed, "{dir}/small.patch", "--compact"});
    ASSERT_EQ(compact.status, 0) << compact.err;
    EXPECT_LE(TempDir::Read(dir.File("small.patch")).size(),
              TempDir::Read(dir.File("plain.patch")).size());
    Outcome applied = Velpatch(dir, {"apply", orig, "{dir}/small.patch"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(TempDir::Read(orig), p.changed);
}

// --test runs the whole apply check but writes nothing.
TEST(VelpatchTest, ApplyTestVerifiesWithoutLeavingAnythingBehind) {
    TempDir dir;
    Pair p;
    const std::string orig = dir.Write("a.bin", p.orig);
    const std::string changed = dir.Write("b.bin", p.changed);
    ASSERT_EQ(Velpatch(dir, {"-q", "create", orig, changed, "{dir}/p.patch"}).status, 0);
    const auto before = Listing(dir);

    // The folder listing is unchanged (no backup or temporary file) and the original keeps its
    // bytes.
    Outcome tested = Velpatch(dir, {"apply", "--test", orig, "{dir}/p.patch"});
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_EQ(tested.out, "Verified: " + orig + "\n");
    EXPECT_EQ(Listing(dir), before);
    EXPECT_EQ(TempDir::Read(orig), p.orig);

    // A test on a file already patched ends as an apply would.
    dir.Write("other.bin", p.changed);
    // Exit 3 here matches a real apply's exit on an already patched file.
    Outcome wrong = Velpatch(dir, {"apply", "--test", "{dir}/other.bin", "{dir}/p.patch"});
    EXPECT_EQ(wrong.status, 3);
    EXPECT_TRUE(Contains(wrong.err, "already been patched")) << wrong.err;
}

// -q drops log lines only; the error for a failed replace still reaches standard error.
TEST(VelpatchTest, QuietSilencesLogLinesButNotErrors) {
    TempDir dir;
    dir.Write("a", "abc");
    // -q works before the command here and after it in the next call.
    Outcome ok = Velpatch(dir, {"-q", "replace", "{dir}/a", "b", "x"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");
    // Exit 4 means the search string was not found; the error names the operation and the file.
    Outcome bad = Velpatch(dir, {"replace", "-q", "{dir}/a", "zzz", "yyy"});
    EXPECT_EQ(bad.status, 4);
    EXPECT_EQ(bad.err, "velpatch: replacing in " + dir.File("a") +
                           ": Search string not found in file.\n");
}

// A parameterized replace run; status 0 cases also check the backup, failing ones check nothing
// new was written.
struct ReplaceCase {
    std::string name;
    std::vector<std::string> options;  // before FILE SEARCH REPLACEMENT
    std::string search, replacement, before, after;
    int status;
    std::string out;  // expected standard output (or a fragment of standard error)
};

class ReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

// Each case starts from a fresh folder holding only notes.txt.
TEST_P(ReplaceTest, ChangesTheFileAsTheWindowWould) {
    const ReplaceCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.Write("notes.txt", c.before);
    std::vector<std::string> args{"replace"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Options go between the command and the three operands, so "--" in a case ends option parsing
    // before them.
    args.insert(args.end(), {file, c.search, c.replacement});
    Outcome r = Velpatch(dir, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(TempDir::Read(file), c.after);
    if (c.status == 0) {
        EXPECT_EQ(r.out, c.out);
        // On success the _0000 backup holds the file's old content.
        EXPECT_EQ(TempDir::Read(file + "_patchbakup_0000"), c.before);
    } else {
        EXPECT_TRUE(Contains(r.err, c.out)) << r.err;
        // On failure the file is unchanged and no backup or temporary file remains beside it.
        EXPECT_EQ(Listing(dir), std::set<std::string>{"notes.txt"});
    }
}

// Hex strings may hold spaces or a leading "$". Hex search stays exact even with --ignore-case. A
// size change needs --yes, since standard input is /dev/null. "--" lets a search start with a
// dash.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTest,
    ::testing::Values(
        ReplaceCase{"HexBothSides", {"--hex-search", "--hex-replace"}, "6f 6e 65", "$74776F",
                    "one one one", "two two two", 0,
                    "File successfully patched.\n3 replacements made.\n"},
        ReplaceCase{"HexSearchRegardsCase", {"--hex-search", "--ignore-case"}, "61", "b", "A a",
                    "A b", 0, "File successfully patched.\n1 replacement made.\n"},
        ReplaceCase{"IgnoreCase", {"--ignore-case"}, "abc", "XYZ", "ABC abc aBc", "XYZ XYZ XYZ", 0,
                    "File successfully patched.\n3 replacements made.\n"},
        ReplaceCase{"FirstOnly", {"--first"}, "one", "two", "one one", "two one", 0,
                    "File successfully patched.\n1 replacement made.\n"},
        ReplaceCase{"SizeChangeWithYes", {"--yes"}, "a", "bb", "aXa", "bbXbb", 0,
                    "File successfully patched.\n2 replacements made.\n"},
        ReplaceCase{"SizeChangeAnsweredNo", {}, "a", "bb", "aXa", "aXa", 1,
                    "Warning: the search string and replacement string are different lengths. "
                    "(answered no: standard input is not a terminal; --yes answers yes)"},
        ReplaceCase{"CaseSensitiveByDefault", {}, "abc", "xyz", "ABC", "ABC", 4,
                    "Search string not found in file."},
        ReplaceCase{"SkipIfPresent", {"--skip-if-present"}, "a", "b", "ab", "ab", 3,
                    "Replacement string found in file. File not changed."},
        ReplaceCase{"BadHex", {"--hex-search"}, "4G", "x", "ab", "ab", 1,
                    "Invalid hex string input: \"4G\""},
        ReplaceCase{"SearchStartingWithADash", {"--"}, "-x", "-y", "a-x", "a-y", 0,
                    "File successfully patched.\n1 replacement made.\n"}),
    [](const auto& info) { return info.param.name; });

// A valid header followed by the given records and data.
std::string ForgedPatch(const std::vector<std::pair<TDiffRec, std::string>>& records) {
    // A fresh header is followed by each record's encoding and then its data, so tests can build
    // records no real create would write.
    THeaderRec h = THeaderRec::Fresh();
    const auto hb = h.Encode();
    std::string s(hb.begin(), hb.end());
    for (const auto& [rec, data] : records) {
        const auto rb = rec.Encode();
        s.append(rb.begin(), rb.end()).append(data);
    }
    return s;
}

// Format 1 is forced so the header fields checked below are format 1's.
TEST(VelpatchTest, InfoShowsTheHeaderAndChecksTheDigest) {
    TempDir dir;
    Pair p;
    const std::string orig = dir.Write("a.bin", p.orig);
    const std::string changed = dir.Write("b.bin", p.changed);
    const std::string patch = dir.File("p.patch");
    ASSERT_EQ(Velpatch(dir, {"-q", "create", "--format", "1", orig, changed, patch}).status, 0);

    // --records adds the record list after the header summary.
    Outcome r = Velpatch(dir, {"info", patch, "--records"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string size = std::to_string(std::filesystem::file_size(patch));
    // Old size is 40000 and the three differences are Pair's replace, insert and delete; digests
    // come from the same FileMD5Hash the header is checked against.
    for (const std::string& line : std::vector<std::string>{
             "Patch file:    " + patch, "File size:     " + size + " bytes", "Signature:     VLT",
          "Version:       1.32", "Patch size:    0 (not recorded)", "Old size:      40000",
          "New size:      " + std::to_string(p.changed.size()),
          "Old digest:    " + FileMD5Hash(orig, true), "New digest:    " + FileMD5Hash(changed, true),
          "Differences:   3"})
        EXPECT_TRUE(Contains(r.out, line + "\n")) << line << "\n" << r.out;
    EXPECT_TRUE(Contains(r.out, " (checks out)\n")) << r.out;
    // Copy, replace, copy, insert, copy, delete, copy: the records follow
    // the header, one line each.
    EXPECT_TRUE(Contains(r.out, "Records:       7\n")) << r.out;
    // The record list begins copy 0 100, replace 100 10, copy 110, matching Pair's first change at
    // offset 100.
    EXPECT_TRUE(Contains(r.out, "\ncopy 0 100\nreplace 100 10\ncopy 110 ")) << r.out;
    EXPECT_EQ(r.err, "");
}

// make turns a good patch into a damaged one; reason must appear in the error.
struct DamageCase {
    std::string name;
    std::function<std::string(const std::string& good)> make;
    std::string reason;  // fragment of the error
};

class InfoDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Every kind of damage ends with exit 1 and an error naming the damaged file.
TEST_P(InfoDamageTest, NamesTheFileAndTheReason) {
    const DamageCase& c = GetParam();
    TempDir dir;
    Pair p;
    ASSERT_EQ(Velpatch(dir, {"-q", "create", "--format", "1", dir.Write("a", p.orig),
                             dir.Write("b", p.changed), "{dir}/good.patch"})
                  .status,
              0);
    // The good patch is built from Pair, then damaged, and written under a new name.
    const std::string bad = dir.Write("bad.patch", c.make(TempDir::Read(dir.File("good.patch"))));
    Outcome r = Velpatch(dir, {"info", bad, "--records"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "velpatch: " + bad + ": ")) << r.err;
    EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
}

// Builds a record by hand for ForgedPatch.
TDiffRec Rec(std::uint8_t kind, std::int32_t oldindex, std::int32_t runlen) {
    TDiffRec r;
    r.reckind = kind;
    r.oldindex = oldindex;
    r.runlen = runlen;
    return r;
}

// The messages show a header takes 194 bytes, report the leading byte in hex, and name a bad
// record by index, kind, index and length.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoDamageTest,
    ::testing::Values(
        DamageCase{"ShorterThanAHeader", [](const std::string& g) { return g.substr(0, 100); },
                   "not a patch file: it holds 100 bytes, fewer than the 194 of a patch header"},
        DamageCase{"Random",
                   [](const std::string&) { return std::string(1, '\0') + RandomBytes(4000, 7); },
                   "not a patch file: it begins with 00 "},
        DamageCase{"CutInsideTheData",
                   [](const std::string& g) { return g.substr(0, g.size() - 700); },
                   "its data runs past the end of the file"},
        DamageCase{"CutInsideARecord",
                   [](const std::string& g) { return g.substr(0, g.size() - 4); },
                   "the last 5 bytes are too few for a record"},
        DamageCase{"ByteChanged",
                   [](const std::string& g) {
                       std::string s = g;
                       // Flips one bit mid-file, which still parses but fails the digest check.
                       s[s.size() / 2] ^= 0x40;
                       return s;
                   },
                   "does not check out"},
        DamageCase{"DataPastTheEnd",
                   [](const std::string&) {
                       // A 2000000000-byte insert with 3 bytes of data must be caught as data
                       // running past the end, not read.
                       return ForgedPatch({{Rec(rkInsert, -1, 2000000000), "abc"}});
                   },
                   "record 1 (insert -1 2000000000): its data runs past the end of the file"},
        DamageCase{"NegativeLength",
                   [](const std::string&) { return ForgedPatch({{Rec(rkCopy, 0, -5), ""}}); },
                   "record 1 (copy 0 -5): a negative length or position"},
        DamageCase{"UnknownKind",
                   [](const std::string&) { return ForgedPatch({{Rec(9, 0, 1), ""}}); },
                   "1 record of unknown kind"}),
    [](const auto& info) { return info.param.name; });

// err empty means standard error must be empty, as for help and version.
struct ExitCase {
    std::vector<std::string> args;
    int status;
    std::string err;  // fragment of standard error ("" = must be empty)
};

// Shown in test listings as the command line it runs, not as raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << "velpatch";
    // Through gtest's PrintTo lookup, a failed case is listed as the command line it runs.
    for (const std::string& arg : c.args) *os << ' ' << arg;
}

class ExitStatusTest : public ::testing::TestWithParam<ExitCase> {};

// Each run has a folder with one file, "file", holding a short text.
TEST_P(ExitStatusTest, TellsUsageErrorsFromFailedOperations) {
    const ExitCase& c = GetParam();
    TempDir dir;
    dir.Write("file", "some content");
    Outcome r = Velpatch(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_TRUE(Contains(r.err, Expand(c.err, dir))) << r.err;
}

// Usage errors exit 2 and name the problem with a hint; failed operations exit 1 naming the file
// and reason; help and version exit 0 with nothing on standard error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusTest,
    ::testing::Values(
        // Usage errors: 2.
        ExitCase{{}, 2, "velpatch: no command given\nTry 'velpatch --help'."},
        ExitCase{{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        ExitCase{{"--frobnicate"}, 2, "unknown option '--frobnicate'"},
        ExitCase{{"apply", "{dir}/file"}, 2, "velpatch: apply: missing operand PATCH\nTry 'velpatch apply --help'."},
        ExitCase{{"apply", "a", "b", "c"}, 2, "unexpected operand 'c'"},
        ExitCase{{"create", "--yes", "a", "b"}, 2, "unknown option '--yes'"},
        ExitCase{{"replace", "{dir}/file", "x"}, 2, "missing operand REPLACEMENT"},
        ExitCase{{"info"}, 2, "missing operand PATCH"},
        ExitCase{{"selftest", "--size", "3k"}, 2, "--size must be a whole number from 0 to 2097151"},
        ExitCase{{"selftest", "--changes=10001"}, 2, "--changes must be"},
        ExitCase{{"selftest", "--max-len", "-1"}, 2, "--max-len must be"},
        ExitCase{{"selftest", "--seed", "-1"}, 2, "--seed must be"},
        ExitCase{{"selftest", "--dir"}, 2, "option '--dir' needs a value"},
        // Failed operations: 1, naming the file and the reason.
        ExitCase{{"apply", "{dir}/file", "{dir}/none.patch"}, 1, "velpatch: applying"},
        ExitCase{{"apply", "{dir}/file", "{dir}/file"}, 1, "velpatch: applying"},
        ExitCase{{"create", "{dir}/none", "{dir}/file"}, 1, "File not found.\n{dir}/none"},
        ExitCase{{"create", "{dir}/file", "{dir}/file", "{dir}"}, 1,
                 "Patch file name must be the name of a file, not a folder."},
        ExitCase{{"replace", "{dir}/none", "a", "b"}, 1,
                 "velpatch: replacing in {dir}/none: File not found."},
        ExitCase{{"info", "{dir}/none"}, 1, "velpatch: {dir}/none: file not found"},
        ExitCase{{"info", "{dir}"}, 1, "is a folder, not a patch file"},
        ExitCase{{"selftest", "--dir", "{dir}/none", "--size", "1"}, 1,
                 "velpatch: self-test in {dir}/none: the working folder does not exist"},
        // Help and version: 0, on standard output.
        ExitCase{{"--version"}, 0, ""},
        ExitCase{{"-V"}, 0, ""},
        ExitCase{{"--help"}, 0, ""},
        ExitCase{{"replace", "--help"}, 0, ""},
        ExitCase{{"-q", "info", "-h"}, 0, ""}));

// --version prints a single line with the version.
TEST(VelpatchTest, VersionAndHelpGoToStandardOutput) {
    TempDir dir;
    EXPECT_EQ(Velpatch(dir, {"--version"}).out, "velpatch 1.32\n");
    const std::string help = Velpatch(dir, {"--help"}).out;
    for (const char* cmd : {"apply", "create", "replace", "info", "selftest"}) {
        const std::string sub = Velpatch(dir, {cmd, "--help"}).out;
        EXPECT_TRUE(Contains(help, std::string("  ") + cmd + " ")) << cmd;
        // rfind with position 0 only matches at the start, so this checks each command's help
        // begins with its Usage line.
        EXPECT_EQ(sub.rfind(std::string("Usage: velpatch ") + cmd, 0), 0u) << sub;
    }
}

// With standard input at /dev/null the overwrite question is answered no and the message says so.
TEST(VelpatchTest, ExistingPatchIsNotOverwrittenWithoutATerminalOrForce) {
    TempDir dir;
    Pair p;
    const std::string orig = dir.Write("a", p.orig), changed = dir.Write("b", p.changed);
    const std::string patch = dir.Write("p.patch", "keep me");

    Outcome refused = Velpatch(dir, {"create", orig, changed, patch});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(Contains(refused.err,
                         ": Patch file already exists. (answered no: standard input is not a "
                         "terminal; --force answers yes)"))
        << refused.err;
    EXPECT_EQ(TempDir::Read(patch), "keep me");

    Outcome forced = Velpatch(dir, {"create", "--force", orig, changed, patch});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // --force replaces the file with a default patch, whose first four bytes are the format 2
    // signature.
    EXPECT_EQ(TempDir::Read(patch).substr(0, 4), "\x03VL2");
}

// Format 2 is the default; --format 1 and the options that shape format 1
// (alone) write format 1; info names the format.
TEST(VelpatchTest, FormatChoiceAndInfo) {
    // One pair of files serves every case below.
    TempDir dir;
    Pair p;
    const std::string orig = dir.Write("a", p.orig), changed = dir.Write("b", p.changed);
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string signature;  // "" when nothing is written
    };
    // --compact alone selects format 1, with --format 2 it is a usage error, and format 3 is
    // rejected; nothing is written on exit 2.
    const Case cases[] = {
        {{}, 0, "\x03VL2"},
        {{"--format", "2"}, 0, "\x03VL2"},
        {{"--format", "1"}, 0, "\x03VLT"},
        {{"--compact"}, 0, "\x03VLT"},
        {{"--format", "1", "--exact"}, 0, "\x03VLT"},
        {{"--format", "2", "--compact"}, 2, ""},
        {{"--format", "3"}, 2, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case writes its own file, p0 to p6, so one case's patch is never mistaken for
        // another's.
        const std::string patch = dir.File("p" + std::to_string(n++) + ".patch");
        std::vector<std::string> args = {"-q", "create", orig, changed, patch};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome r = Velpatch(dir, args);
        EXPECT_EQ(r.status, c.status) << c.options.size() << r.err;
        // A missing file compares as "", matching the empty signature of the failed cases.
        EXPECT_EQ(TempDir::Exists(patch) ? TempDir::Read(patch).substr(0, 4) : "", c.signature);
    }
    Outcome info = Velpatch(dir, {"info", dir.File("p0.patch")});
    EXPECT_EQ(info.status, 0) << info.err;
    // p0 is the default case, so info must report format 2.
    EXPECT_TRUE(Contains(info.out, "Format:        2 (version 2)\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, " (checks out)\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "New size:      " + std::to_string(p.changed.size()) + "\n"));
}

// The same seed gives byte-identical files; another seed gives different ones.
TEST(VelpatchTest, SelftestWithASeedMakesTheSameFilesTwice) {
    TempDir first, second, third;
    auto run = [](const TempDir& d, const char* seed) {
        return Velpatch(d, {"selftest", "--dir", d.path(), "--size", "40", "--changes", "25",
                            "--max-len", "700", "--seed", seed});
    };
    Outcome a = run(first, "42");
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, first.File("origfile") + "\n" + first.File("newfile") + "\n" +
                         first.File("generatedpatchfile.patch") + "\n");
    ASSERT_EQ(run(second, "42").status, 0);
    ASSERT_EQ(run(third, "43").status, 0);
    for (const char* name : {"origfile", "newfile", "generatedpatchfile.patch"}) {
        const std::string bytes = TempDir::Read(first.File(name));
        EXPECT_EQ(bytes, TempDir::Read(second.File(name))) << name;
        EXPECT_NE(bytes, TempDir::Read(third.File(name))) << name;
    }
    // --size is in KiB: 40 gives 40 * 1024 = 40960 bytes.
    EXPECT_EQ(TempDir::Read(first.File("origfile")).size(), 40u * 1024);
    EXPECT_NE(TempDir::Read(first.File("origfile")), TempDir::Read(first.File("newfile")));
}

// --json: one object on standard output, whatever the outcome. The folder
// holds a (the original), b (changed), p.patch (from a to b), other
// (neither) and t ("one two one"); "{dir}", "{md5a}" and "{md5b}" in the
// expected members stand for the folder and the two files' digests.
struct JsonCase {
    // Names the case in test listings through the suite's name generator.
    std::string name;
    std::vector<std::string> args;
    int status;
    // Only the members given are checked; the report may hold more.
    std::string members;  // a JSON object: each member must be in the report as given
};

class JsonTest : public ::testing::TestWithParam<JsonCase> {};

// Each case gets a folder with a, b, p.patch, other (40000 unrelated bytes) and t.
TEST_P(JsonTest, ReportsOneObjectWithTheOutcome) {
    const JsonCase& c = GetParam();
    TempDir dir;
    Pair p;
    const std::string a = dir.Write("a", p.orig), b = dir.Write("b", p.changed);
    dir.Write("other", RandomBytes(40000, 9));
    dir.Write("t", "one two one");
    ASSERT_EQ(Velpatch(dir, {"-q", "create", a, b, "{dir}/p.patch"}).status, 0);
    std::string members = Expand(c.members, dir);
    // value is a copy of each pair's digest, lowercased because the report is expected to give
    // digests in lower case.
    for (auto [key, value] : {std::pair{"{md5a}", FileMD5Hash(a, true)},
                              std::pair{"{md5b}", FileMD5Hash(b, true)}}) {
        // Lowercases the digest text before it is placed into the expected members.
        std::transform(value.begin(), value.end(), value.begin(), ::tolower);
        for (std::size_t at; (at = members.find(key)) != std::string::npos;)
            members.replace(at, std::string(key).size(), value);
    }

    Outcome r = Velpatch(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    ASSERT_FALSE(r.out.empty());
    // The only newline is the last character, so the report is exactly one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    // Exceptions off: text that is not JSON parses to a discarded value, which the is_object check
    // then reports.
    const auto report = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << r.out;
    const auto expected = nlohmann::json::parse(members);
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(report.value(key, nlohmann::json("(missing)")), value) << key << " in " << r.out;
    EXPECT_TRUE(report["message"].is_string()) << r.out;
    // The report goes only to standard output, even on failure.
    EXPECT_FALSE(Contains(r.err, "{\"")) << "the report stays off standard error: " << r.err;
}

// status names the outcome alongside the exit code: done 0, nothing-to-do 3, not-applicable 4,
// failed 1, usage 2. new_size 41500 is Pair's changed size; steps 3 counts Pair's changes;
// old_size 4096 is 4 KiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTest,
    ::testing::Values(
        JsonCase{"CreateDone",
                 {"create", "--json", "{dir}/a", "{dir}/b", "{dir}/q.patch"},
                 0,
                 R"({"command": "create", "status": "done", "original": "{dir}/a",
                     "new": "{dir}/b", "patch": "{dir}/q.patch", "format": 2,
                     "old_size": 40000, "new_size": 41500, "old_md5": "{md5a}",
                     "new_md5": "{md5b}",
                     "message": "Patch file successfully generated and tested."})"},
        JsonCase{"ApplyDone",
                 {"apply", "{dir}/a", "{dir}/p.patch", "--json"},
                 0,
                 R"({"command": "apply", "status": "done", "file": "{dir}/a",
                     "patch": "{dir}/p.patch", "test": false,
                     "backup": "{dir}/a_patchbakup_0000", "output": "{dir}/a", "format": 2,
                     "old_md5": "{md5a}", "new_md5": "{md5b}", "new_size": 41500,
                     "message": "Backup: {dir}/a_patchbakup_0000\nPatched: {dir}/a"})"},
        JsonCase{"ApplyTestDone",
                 {"apply", "--test", "--json", "{dir}/a", "{dir}/p.patch"},
                 0,
                 R"({"status": "done", "test": true, "backup": null, "output": null,
                     "message": "Verified: {dir}/a"})"},
        JsonCase{"ApplyAlreadyPatched",
                 {"apply", "--json", "{dir}/b", "{dir}/p.patch"},
                 3,
                 R"({"status": "nothing-to-do", "backup": null, "output": null,
                     "message": "The file you are trying to patch has already been patched."})"},
        JsonCase{"ApplyWrongFile",
                 {"apply", "--json", "{dir}/other", "{dir}/p.patch"},
                 4,
                 R"({"status": "not-applicable", "backup": null, "output": null})"},
        JsonCase{"ApplyPatchMissing",
                 {"apply", "--json", "{dir}/a", "{dir}/none.patch"},
                 1,
                 R"({"status": "failed", "patch": "{dir}/none.patch",
                     "message": "Patch file not found\n{dir}/none.patch"})"},
        JsonCase{"ReplaceDone",
                 {"replace", "--json", "{dir}/t", "one", "six"},
                 0,
                 R"({"command": "replace", "status": "done", "file": "{dir}/t",
                     "backup": "{dir}/t_patchbakup_0000", "output": "{dir}/t",
                     "replacements": 2,
                     "message": "File successfully patched.\n2 replacements made."})"},
        JsonCase{"ReplaceNotFound",
                 {"replace", "--json", "{dir}/t", "zzz", "yyy"},
                 4,
                 R"({"status": "not-applicable", "replacements": 0, "backup": null,
                     "message": "Search string not found in file."})"},
        JsonCase{"ReplaceAlreadyThere",
                 {"replace", "--json", "--skip-if-present", "{dir}/t", "one", "two"},
                 3,
                 R"({"status": "nothing-to-do", "replacements": 0,
                     "message": "Replacement string found in file. File not changed."})"},
        JsonCase{"InfoDone",
                 {"info", "--json", "--records", "{dir}/p.patch"},
                 0,
                 R"({"command": "info", "status": "done", "patch": "{dir}/p.patch", "format": 2,
                     "old_size": 40000, "new_size": 41500, "old_md5": "{md5a}",
                     "digest": "checks-out", "steps": 3})"},
        JsonCase{"InfoNotAPatch",
                 {"info", "--json", "{dir}/t"},
                 1,
                 R"({"status": "failed", "file_size": 11,
                     "message": "not a patch file: it holds 11 bytes, fewer than the 194 of a patch header"})"},
        JsonCase{"Selftest",
                 {"selftest", "--json", "--dir", "{dir}", "--size", "4", "--seed", "7", "-q"},
                 0,
                 R"({"command": "selftest", "status": "done", "original": "{dir}/origfile",
                     "new": "{dir}/newfile", "patch": "{dir}/generatedpatchfile.patch",
                     "size_kib": 4, "seed": 7, "format": 2, "old_size": 4096})"},
        JsonCase{"UsageError",
                 {"replace", "--json", "{dir}/t", "x"},
                 2,
                 R"({"command": "replace", "status": "usage",
                     "message": "missing operand REPLACEMENT"})"}),
    [](const auto& info) { return info.param.name; });

// Format 1 gives seven records for Pair's three changes, with copies between them.
TEST(VelpatchTest, InfoRecordListInJson) {
    TempDir dir;
    Pair p;
    ASSERT_EQ(Velpatch(dir, {"-q", "create", "--format", "1", dir.Write("a", p.orig),
                             dir.Write("b", p.changed), "{dir}/p.patch"})
                  .status,
              0);
    const auto report =
        nlohmann::json::parse(Velpatch(dir, {"info", "--json", "--records", "{dir}/p.patch"}).out);
    ASSERT_EQ(report["record_list"].size(), 7u);
    EXPECT_EQ(report["record_list"][1],
              nlohmann::json::parse(R"({"kind": "replace", "oldindex": 100, "runlen": 10})"));
}

// Standard output is for scripts: its numbers are plain digits under any
// locale, while the log on standard error follows the user's.
TEST(VelpatchTest, NumbersOnStandardOutputIgnoreTheLocale) {
    // de_DE is used because its thousands separator is a dot.
    TempDir dir;
    std::vector<std::string> env{"LC_ALL=de_DE.UTF-8"};
    // Where the system lacks the locale but has its source, it is compiled
    // into the test's folder, so the case runs on a bare system too.
    if (locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr)) {
        // newlocale returned a locale, so it is installed; it is only probed and freed here.
        freelocale(german);
    } else if (Spawn("/bin/sh", {"sh", "-c",
                                 "localedef -i de_DE -f UTF-8 \"$0/de_DE.UTF-8\"", dir.path()})
                   .status == 0) {
        // LOCPATH makes the C library look for the compiled locale in the test's folder.
        env.push_back("LOCPATH=" + dir.path());
    } else {
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed, nor its source";
    }
    // 2000 bytes of 'a' give a count of four digits, big enough for a thousands separator.
    const std::string file = dir.Write("many", std::string(2000, 'a'));
    Outcome prose = Velpatch(dir, {"replace", file, "a", "b"}, env);
    ASSERT_EQ(prose.status, 0) << prose.err;
    // Standard output shows 2000 plainly; the log on standard error shows 2.000, which proves the
    // locale took effect.
    EXPECT_EQ(prose.out, "File successfully patched.\n2000 replacements made.\n");
    EXPECT_TRUE(Contains(prose.err, "2.000 items replaced.")) << "the locale took effect: "
                                                              << prose.err;
    Outcome json = Velpatch(dir, {"replace", "--json", file, "b", "c"}, env);
    ASSERT_EQ(json.status, 0) << json.err;
    // The second run replaces the 2000 b's left by the first; the JSON count is a plain number.
    EXPECT_EQ(nlohmann::json::parse(json.out)["replacements"], 2000);
}

// "-" as the patch: create writes it to standard output once it is tested,
// info reads it from standard input; nothing is left in the temporary
// folder.
TEST(VelpatchTest, PatchesThroughPipes) {
    // The patch written to a named file serves as the reference for the piped one.
    TempDir dir;
    Pair p;
    dir.Write("a", p.orig);
    dir.Write("b", p.changed);
    ASSERT_EQ(Velpatch(dir, {"-q", "create", "{dir}/a", "{dir}/b", "{dir}/named.patch"}).status, 0);

    // create writes to standard output only once the patch is tested; with -q nothing goes to
    // standard error.
    Outcome piped = Shell(dir, "\"$V\" -q create a b - > piped.patch");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(TempDir::Read(dir.File("piped.patch")), TempDir::Read(dir.File("named.patch")));

    // pipefail makes a failing create fail the whole pipeline, not just info.
    Outcome chained =
        Shell(dir, "set -o pipefail; \"$V\" -q create a b - | \"$V\" info --json -");
    ASSERT_EQ(chained.status, 0) << chained.err;
    const auto report = nlohmann::json::parse(chained.out);
    EXPECT_EQ(report["patch"], "-");
    EXPECT_EQ(report["digest"], "checks-out");
    EXPECT_EQ(report["format"], 2);

    // info reading from "-" names its source as standard input.
    Outcome read = Shell(dir, "\"$V\" info - < piped.patch");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(Contains(read.out, "Patch file:    standard input\n")) << read.out;

    Outcome applied = Velpatch(dir, {"-q", "apply", "{dir}/a", "{dir}/piped.patch"});
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(TempDir::Read(dir.File("a")), p.changed);

    // A patch from a pipe, the result to a new file: the file stays.
    dir.Write("c", p.orig);
    // With --output the patched bytes go to c.new, so c is neither changed nor backed up.
    Outcome fed = Shell(dir, "\"$V\" -q apply c - --output c.new < piped.patch");
    EXPECT_EQ(fed.status, 0) << fed.err;
    EXPECT_EQ(TempDir::Read(dir.File("c.new")), p.changed);
    EXPECT_EQ(TempDir::Read(dir.File("c")), p.orig);
    EXPECT_FALSE(TempDir::Exists(dir.File("c_patchbakup_0000")));
    // c.new now exists, and standard input cannot answer the overwrite question, so the run fails
    // with 1.
    Outcome taken = Shell(dir, "\"$V\" -q apply c - --output c.new < piped.patch");
    EXPECT_EQ(taken.status, 1) << "an existing output is never replaced unasked";
    EXPECT_EQ(Shell(dir, "\"$V\" -q apply c - --output c.new --force < piped.patch").status, 0);

    // A patch that could not be made sends nothing down the pipe.
    Outcome failed = Shell(dir, "\"$V\" -q create none b - > nothing.patch");
    // The shell still creates nothing.patch for the redirect, but velpatch writes nothing into it.
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(Contains(failed.err, "File not found.")) << failed.err;
    // An empty file shows no partial patch went down the pipe.
    EXPECT_EQ(TempDir::Read(dir.File("nothing.patch")), "");

    // 100 bytes is fewer than a 194-byte header.
    Outcome cut = Shell(dir, "head -c 100 piped.patch | \"$V\" info -");
    EXPECT_EQ(cut.status, 1);
    EXPECT_TRUE(Contains(cut.err, "velpatch: standard input: not a patch file: it holds 100 bytes"))
        << cut.err;

    // The report and the patch cannot share standard output.
    EXPECT_EQ(Velpatch(dir, {"create", "--json", "{dir}/a", "{dir}/b", "-"}).status, 2);
    // No run above left a temporary file in TMPDIR, including the failed and refused ones.
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp")));
}

// A binary patch never goes to a terminal nor is read from one: script(1)
// gives velpatch a terminal on every stream.
TEST(VelpatchTest, NoPatchThroughATerminal) {
    // The files are tiny, since velpatch must refuse before making any patch.
    TempDir dir;
    dir.Write("a", "old");
    dir.Write("b", "new");
    // The first call probes for script(1) and a terminal; if either is missing the script prints
    // none and ends with status 0.
    Outcome r = Shell(dir,
                      "script -qec true /dev/null >/dev/null 2>&1 || { echo none; exit; }; "
                      "script -qec '\"$V\" create a b -' /dev/null; echo \"create=$?\"; "
                      "script -qec '\"$V\" info -' /dev/null; echo \"info=$?\"");
    // Skipped rather than failed where script(1) or a pseudo terminal is not available.
    if (r.out == "none\n") GTEST_SKIP() << "no script(1), or no terminal to be had";
    EXPECT_TRUE(Contains(r.out, "standard output is a terminal")) << r.out;
    EXPECT_TRUE(Contains(r.out, "create=2")) << r.out;
    EXPECT_TRUE(Contains(r.out, "standard input is a terminal")) << r.out;
    EXPECT_TRUE(Contains(r.out, "info=2")) << r.out;
    // Neither refused run left a patch or temporary file; tmp is the folder Shell creates.
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"a", "b", "tmp"}));
}

// A null, empty or "dumb" TERM gets no bar; a named terminal type does.
TEST(VelpatchTest, ProgressBarOnlyWhereTheTerminalTakesControlSequences) {
    EXPECT_FALSE(cli::TermTakesControlSequences(nullptr));
    EXPECT_FALSE(cli::TermTakesControlSequences(""));
    EXPECT_FALSE(cli::TermTakesControlSequences("dumb"));
    EXPECT_TRUE(cli::TermTakesControlSequences("xterm-256color"));
}

// Folders: create, info, test, apply, again, and a folder that is not the
// original, with the exit statuses a script acts on.
TEST(VelpatchTest, FolderPatchesEndToEnd) {
    // Folder patches go through the same commands as file patches.
    TempDir dir;
    // sub/f gains a line and m moves to sub/deep/m; b adds a dangling link; t is a copy of a, and
    // u is a copy with "x" appended to sub/f.
    const Outcome made = Shell(dir,
                               "mkdir -p a/sub b/sub/deep && seq 1 5000 > a/sub/f && seq 1 5001 > b/sub/f && "
                               "echo moved > a/m && echo moved > b/sub/deep/m && ln -s /nowhere b/dangling && "
                               "cp -a a t && cp -a a u && echo x >> u/sub/f && "
                               "$V -q create a b p.patch");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "p.patch\n");
    struct Step {
        std::string args;
        int status;
        std::string out;  // expected in standard output (or, when JSON, a member)
    };
    // Each step is run in order on the same folder: test, apply with backup, a second apply (3),
    // the altered copy u (4), then JSON outcomes.
    const Step steps[] = {
        {"info p.patch", 0, "renamed        sub/deep/m (from m)"},
        {"apply --test t p.patch", 0, "Verified: t"},
        {"apply t p.patch", 0, "Backup: " + dir.File("t_patchbakup_0000")},
        {"apply t p.patch", 3, ""},
        {"apply u p.patch", 4, ""},
        {"apply --json t p.patch", 3, "\"status\":\"nothing-to-do\""},
        {"info --json p.patch", 0, "\"change\":\"added link\""},
    };
    for (const Step& s : steps) {
        // Steps run from the folder, so operands are relative names.
        const Outcome r = Shell(dir, "$V -q " + s.args);
        EXPECT_EQ(r.status, s.status) << s.args << "\n" << r.err;
        // An empty expected string matches any output, so those steps check only the status.
        EXPECT_NE(r.out.find(s.out), std::string::npos) << s.args << "\n" << r.out;
    }
    // The applied patch moved m into sub/deep.
    EXPECT_EQ(TempDir::Read(dir.File("t/sub/deep/m")), "moved\n");
    // The backup folder holds the original tree, with m at the top.
    EXPECT_EQ(TempDir::Read(dir.File("t_patchbakup_0000/m")), "moved\n");
    const Outcome wrong = Shell(dir, "$V -q apply u p.patch");
    // seq 1 5000 prints 23893 bytes (18 + 270 + 3600 + 20005 for its 1-, 2-, 3- and 4-digit
    // numbers with newlines); "x\n" adds 2, giving 23895.
    EXPECT_NE(wrong.err.find("sub/f has 23895 bytes where the patch expects 23893."), std::string::npos)
        << wrong.err;
}

}  // namespace
}  // namespace vfp
