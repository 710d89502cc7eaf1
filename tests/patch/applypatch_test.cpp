#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <random>
#include <utility>

#include "applypatch.h"
#include "file.h"
#include "createpatch.h"
#include "helpers.h"
#include "file_limit.h"
#include "patch_fixture.h"

namespace vfp::test {
namespace {

const std::string kOrig = "ABCDEF";
const std::string kNew = "ABXDEFG";

class ApplyTest : public PatchTest {
protected:
    std::string target, patch, backup, produced;

    // A patch for kOrig -> kNew written by the real writer, and a target
    // holding kOrig.
    void SetUp() override {
        RecordingHost maker;
        std::string o = dir.Write("source", kOrig), n = dir.Write("wanted", kNew);
        patch = dir.File("p.patch");
        createpatchfile(maker, o, n, patch, Format1());
        ASSERT_EQ(maker.messages.back().title, "Patch file successfully generated and tested.");
        target = dir.Write("report.doc", kOrig);
    }

    bool Apply(bool testonly = false) {
        backup = "stale";
        produced = "stale";
        return applypatchfile(host, target, patch, backup, produced, testonly);
    }
    std::string Output() const { return dir.File("generatedfile0000.tmp"); }
};

TEST_F(ApplyTest, ReplacesTargetAndKeepsNumberedBackup) {
    dir.Write("report.doc_patchbakup_0000", "older backup");
    ASSERT_TRUE(Apply());
    EXPECT_EQ(backup, target + "_patchbakup_0001");
    EXPECT_EQ(produced, target);
    EXPECT_EQ(TempDir::Read(target), kNew);
    EXPECT_EQ(TempDir::Read(backup), kOrig);
    EXPECT_EQ(TempDir::Read(dir.File("report.doc_patchbakup_0000")), "older backup");
    EXPECT_FALSE(TempDir::Exists(Output()));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.lines.back(), " - Renamed old file to: " + backup);
}

TEST_F(ApplyTest, TestOnlyLeavesNothingBehind) {
    const auto before = Listing(dir.path());
    ASSERT_TRUE(Apply(true));
    EXPECT_EQ(backup, "");
    EXPECT_EQ(produced, "");
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_EQ(TempDir::Read(target), kOrig);
    EXPECT_EQ(host.lines.back(),
              " - Patched file has the correct hash and has been successfully produced.");
}

TEST_F(ApplyTest, OriginalThatCannotBeRenamedLeavesResultInOutput) {
    host.files.failRenamesFrom = 0;
    ASSERT_TRUE(Apply());
    EXPECT_EQ(backup, "");
    EXPECT_EQ(produced, Output()) << "the produced name must name the file holding the result";
    EXPECT_EQ(TempDir::Read(Output()), kNew);
    EXPECT_EQ(TempDir::Read(target), kOrig);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "Cannot replace (rename) original file.");
    EXPECT_EQ(host.messages[0].detail, "Patched file is:\r" + Output());
}

// The output cannot take the file's name: the original goes back under its
// name and the run fails, naming where the verified output is.
TEST_F(ApplyTest, OutputThatCannotTakeTheNameRollsBack) {
    // A file system that can neither exchange names nor link: two renames.
    host.files.noExchange = host.files.noLink = true;
    host.files.failRenameAt = 1;
    EXPECT_FALSE(Apply());
    EXPECT_EQ(backup, "");
    EXPECT_EQ(produced, Output());
    EXPECT_EQ(TempDir::Read(target), kOrig);
    EXPECT_FALSE(TempDir::Exists(target + "_patchbakup_0000"));
    EXPECT_EQ(TempDir::Read(Output()), kNew);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "Could not rename patched file. Patched file is: \r" + Output());
    EXPECT_EQ(host.messages[0].detail, "The original file has been put back under its name.");
    EXPECT_EQ(host.lines.back(), " - Renamed the backup back to: " + target);
}

// Neither the output nor the backup can be renamed: both stay, both named.
TEST_F(ApplyTest, FailedRollbackNamesTheBackup) {
    host.files.noExchange = host.files.noLink = true;
    host.files.failRenamesFrom = 1;
    EXPECT_FALSE(Apply());
    EXPECT_EQ(backup, target + "_patchbakup_0000");
    EXPECT_EQ(produced, Output());
    EXPECT_EQ(TempDir::Read(backup), kOrig);
    EXPECT_EQ(TempDir::Read(Output()), kNew);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "Could not rename patched file. Patched file is: \r" + Output());
    EXPECT_EQ(host.messages[0].detail, "The original file is kept as:\r" + backup);
}

// Only read: a patch marked read-only applies, and a test leaves a file
// marked read-only alone as it reads it.
TEST_F(ApplyTest, ReadOnlyPatchAndReadOnlyTestTargetAreRead) {
    MakeReadOnly(patch);
    MakeReadOnly(target);
    ASSERT_TRUE(Apply(true));
    std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    ASSERT_TRUE(Apply());
    EXPECT_EQ(TempDir::Read(target), kNew);
}

// The rebuilt file carries the original's permission bits (and owner).
TEST_F(ApplyTest, ModeIsKept) {
    for (auto mode : {0750, 0600}) {
        target = dir.Write("report.doc", kOrig);
        ::chmod(target.c_str(), static_cast<mode_t>(mode));
        RecordingHost h;
        std::string bk, pr;
        ASSERT_TRUE(applypatchfile(h, target, patch, bk, pr, false));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode));
        EXPECT_EQ(TempDir::Read(target), kNew);
        std::filesystem::remove(bk);
    }
}

// A second run on a file that a first run holds leaves it alone.
TEST_F(ApplyTest, FileLockedByAnotherRunIsRefused) {
    File other;
    ASSERT_TRUE(other.Open(target, File::Mode::Read));
    ASSERT_TRUE(other.TryLock(true));
    const auto before = Listing(dir.path());
    EXPECT_FALSE(Apply());
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_EQ(Titles(), std::vector<std::string>{
                            "The file is being patched or changed by another run of the program."});
    other.Close();
    EXPECT_TRUE(Apply());
}

// An exception inside the run (here from the host, while the output is
// written and its digest thread follows it) ends it as a reported failure:
// the thread is released, the output removed, the file untouched.
TEST_F(ApplyTest, ExceptionInsideTheRunIsAReportedFailure) {
    struct ThrowingHost : RecordingHost {
        void Progress(std::string_view phase, std::int64_t, std::int64_t) override {
            if (phase == "Writing new file") throw std::runtime_error("host gave up");
        }
    } h;
    const auto before = Listing(dir.path());
    std::string bk, pr;
    EXPECT_FALSE(applypatchfile(h, target, patch, bk, pr, false));
    EXPECT_EQ(h.Titles(), std::vector<std::string>{"host gave up"});
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_EQ(TempDir::Read(target), kOrig);
}

// A name with no room for "_patchbakup_0000" behind it is refused up front.
TEST_F(ApplyTest, NameTooLongForItsBackupIsRefused) {
    target = dir.Write(std::string(245, 'n'), kOrig);
    EXPECT_FALSE(Apply());
    EXPECT_EQ(Titles(), std::vector<std::string>{
                            "The file name is too long to keep a backup of the file beside it."});
    EXPECT_EQ(TempDir::Read(target), kOrig);
}

TEST_F(ApplyTest, PatchWithoutDigestIsAcceptedAndOutputStillVerified) {
    dir.Write("p.patch", BuildPatch(kOrig, kNew,
                                    {{rkCopy, 0, 2, ""}, {rkReplace, 2, 1, "X"},
                                     {rkCopy, 3, 3, ""}, {rkInsert, 5, 1, "G"}},
                                    false));
    ASSERT_TRUE(Apply());
    EXPECT_EQ(TempDir::Read(target), kNew);
    EXPECT_FALSE(host.HasLine(" - Patch file is confirmed to have the correct MD5 hash value"));
    EXPECT_TRUE(host.HasLine(" - Confirming MD5 hash of patch file"));
}

TEST_F(ApplyTest, OutputNameNeverTruncatesAnInput) {
    // A target that happens to carry the output's usual name.
    target = dir.Write("generatedfile0000.tmp", kOrig);
    ASSERT_TRUE(Apply());
    EXPECT_EQ(TempDir::Read(target), kNew);
    EXPECT_EQ(TempDir::Read(backup), kOrig);
}

// What a rejection case may spoil: the files of one test.
struct Scene {
    const TempDir& dir;
    std::string& target;
    std::string& patch;

    void EditPatch(const std::function<void(std::string&)>& edit) const {
        std::string b = TempDir::Read(patch);
        edit(b);
        dir.Write("p.patch", b);
    }
    // Replaces the patch by one without a digest, so the records are reached.
    void Undigested(const std::string& orig, const std::string& result,
                    const std::vector<CraftedRecord>& records) const {
        dir.Write("p.patch", BuildPatch(orig, result, records, false));
    }
};

struct Rejection {
    const char* name;
    std::function<void(const Scene&)> spoil;
    std::string title;    // "" = no message at all
    std::string detail;   // "@target" and "@patch" stand for the names
    std::string logline;  // a line that must have been logged, or ""
};

// Test names carry the case's name; this keeps gtest from dumping bytes.
void PrintTo(const Rejection& c, std::ostream* os) { *os << c.name; }

const std::vector<CraftedRecord> kGoodRecords = {
    {rkCopy, 0, 2, ""}, {rkReplace, 2, 1, "X"}, {rkCopy, 3, 3, ""}, {rkInsert, 5, 1, "G"}};

const Rejection kRejections[] = {
    {"TruncatedHeader", [](const Scene& s) { s.EditPatch([](std::string& b) { b.resize(193); }); },
     "Could not read patch file.", "", " - Size of patch file is 193"},
    {"WrongSignature", [](const Scene& s) { s.EditPatch([](std::string& b) { b[2] = 'X'; }); },
     "Invalid header in patch file.", "", ""},
    {"WrongPatchSize",
     [](const Scene& s) { s.EditPatch([](std::string& b) { b[headeroffset::patchsize] = 0x2C; b[headeroffset::patchsize + 1] = 1; }); },
     "The patch file is not the correct size.  It may be corrupt.", "",
     " - Size in header rec = 300   Acual size = 232"},
    {"FlippedByteAfterHeader", [](const Scene& s) { s.EditPatch([](std::string& b) { b[212] ^= 1; }); },
     "The patch file is not the original patch file.  It may be corrupt.", "",
     " - Patch file has incorrect hash."},
    {"FlippedByteInOldhash",
     [](const Scene& s) { s.EditPatch([](std::string& b) { b[headeroffset::oldhash + 5] ^= 0x80; }); },
     "The patch file is not the original patch file.  It may be corrupt.", "", ""},
    {"AlreadyPatched", [](const Scene& s) { s.dir.Write("report.doc", kNew); },
     "The file you are trying to patch has already been patched.", "",
     " - The file has already been patched."},
    // Another size: refused on its size alone, before a byte is read.
    {"UnrelatedFile", [](const Scene& s) { s.dir.Write("report.doc", "something else"); },
     "The file to be patched is not of the correct size.",
     "The file is the wrong file for the patch you are trying to apply.",
     " - Checking size of the file to be patched, to make sure it matches"},
    // Same size as the original: the output is built before the digest
    // verdict arrives, and must vanish with it.
    {"UnrelatedFileOfTheRightSize", [](const Scene& s) { s.dir.Write("report.doc", "ZZZZZZ"); },
     "The file you are trying to patch does not have the correct signature (it has an incorrect "
     "hash signature). ",
     "The file is the wrong file for the patch you are trying to apply.", ""},
    {"WrongSize",
     [](const Scene& s) {
         std::string b = BuildPatch(kOrig, kNew, kGoodRecords, false);
         b[headeroffset::oldsize] = 7;
         s.dir.Write("p.patch", b);
     },
     "The file to be patched is not of the correct size.",
     "The file is the wrong file for the patch you are trying to apply.",
     " - Checking size of the file to be patched, to make sure it matches"},
    {"ReadOnlyTarget", [](const Scene& s) { MakeReadOnly(s.target); }, "Could not open file",
     "@target\rPermission denied", " - Opening file to be patched."},
    {"DeviceTarget",
     [](const Scene& s) {
         s.target = s.dir.File("device");
         std::filesystem::create_symlink("/dev/null", s.target);
     },
     "@target is not a regular file.", "", ""},
    {"FifoTarget",
     [](const Scene& s) {
         s.target = s.dir.File("fifo");
         ::mkfifo(s.target.c_str(), 0600);
     },
     "@target is not a regular file.", "", ""},
    {"FifoPatch",
     [](const Scene& s) {
         s.patch = s.dir.File("fifo.patch");
         ::mkfifo(s.patch.c_str(), 0600);
     },
     "@patch is not a regular file.", "", ""},
    {"MissingTarget", [](const Scene& s) { s.target = s.dir.File("nothing"); },
     "File not found (file to be patched)", "@target", ""},
    {"MissingPatch", [](const Scene& s) { s.patch = s.dir.File("nothing.patch"); },
     "Patch file not found", "@patch", ""},
    {"CutShortInsideRecord",
     [](const Scene& s) {
         std::string b = BuildPatch(kOrig, kNew, kGoodRecords, false);
         s.dir.Write("p.patch", b.substr(0, b.size() - 5));
     },
     "", "", " - The newly generated (patched) file does not have the correct size and has NOT been successfully produced."},
    {"HugeInsertRun", [](const Scene& s) { s.Undigested(kOrig, kNew, {{rkInsert, -1, 0x7FFFFFFF, "ABXDEFG"}}); },
     "", "", " - Failed reading from patch file. (1) ***"},
    {"HugeDeleteRun", [](const Scene& s) { s.Undigested(kOrig, kNew, {{rkDelete, 0, 0x7FFFFFFF, ""}}); },
     "", "", " - Failed reading from original file. (2) ***"},
    {"HugeReplaceRun", [](const Scene& s) { s.Undigested(kOrig, kNew, {{rkCopy, 0, 2, ""}, {rkReplace, 2, 6, "XDEFGH"}}); },
     "", "", " - Failed reading from original file. (3) ***"},
    {"CopyBeyondOriginal", [](const Scene& s) { s.Undigested(kOrig, kNew, {{rkCopy, 0, 6, ""}, {rkCopy, 0, 1, ""}}); },
     "", "", " - Failed reading from original file. (1) ***"},
    {"NegativeRunlen",
     [](const Scene& s) { s.Undigested(kOrig, kNew, {{rkCopy, 0, 2, ""}, {rkInsert, 1, -1, ""}, {rkInsert, 1, 5, "XDEFG"}}); },
     "", "", " - The newly generated (patched) file does not have the correct size and has NOT been successfully produced."},
    {"NegativeOldindex",
     [](const Scene& s) { s.Undigested(kOrig, kNew, {{rkCopy, -3, 6, ""}, {rkInsert, 5, 1, "G"}}); },
     "", "", " - The newly generated (patched) file does not have the correct size and has NOT been successfully produced."},
    {"RecordsBeyondTheNewSize",
     [](const Scene& s) { s.Undigested(kOrig, kNew, {{rkCopy, 0, 6, ""}, {rkInsert, 5, 2, "GH"}}); },
     "", "", " - Patch data is damaged: the records make more than the new file's size ***"},
    {"RightSizeWrongContent",
     [](const Scene& s) { s.Undigested(kOrig, kNew, {{rkCopy, 0, 6, ""}, {rkInsert, 5, 1, "G"}}); },
     "", "", " - The newly generated (patched) file does not have the correct hash and has NOT been successfully produced."},
};

class Rejections : public ApplyTest, public ::testing::WithParamInterface<Rejection> {};

TEST_P(Rejections, FailCleanly) {
    const Rejection& r = GetParam();
    r.spoil(Scene{dir, target, patch});
    // A FIFO is never opened here: reading it would wait for a writer.
    const std::string targetbefore =
        std::filesystem::is_fifo(target) ? std::string() : TempDir::Read(target);
    const auto before = Listing(dir.path());

    EXPECT_FALSE(Apply());
    EXPECT_EQ(backup, "");
    EXPECT_EQ(produced, "");
    EXPECT_EQ(Listing(dir.path()), before) << "no output or backup may be left";
    if (!std::filesystem::is_fifo(target)) {
        EXPECT_EQ(TempDir::Read(target), targetbefore);
    }
    if (r.title.empty()) {
        EXPECT_TRUE(host.messages.empty());
        EXPECT_TRUE(host.HasLine(" - The incorrectly patched file has been deleted."));
    } else {
        auto names = [&](std::string t) {
            for (auto [tag, name] : {std::pair{"@target", &target}, std::pair{"@patch", &patch}})
                if (t.rfind(tag, 0) == 0) t.replace(0, std::strlen(tag), *name);
            return t;
        };
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].title, names(r.title));
        EXPECT_EQ(host.messages[0].detail, names(r.detail));
    }
    if (!r.logline.empty()) { EXPECT_TRUE(host.HasLine(r.logline)) << r.logline; }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rejections, ::testing::ValuesIn(kRejections),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplyTest, MismatchLogNamesBothDigests) {
    std::string b = TempDir::Read(patch);
    b[200] ^= 1;
    dir.Write("p.patch", b);
    EXPECT_FALSE(Apply());
    THeaderRec stored = THeaderRec::Decode(reinterpret_cast<const std::uint8_t*>(b.data()));
    auto modified = DigestHeader(stored).Encode();
    std::string computed =
        Md5Of(std::string(reinterpret_cast<const char*>(modified.data()), modified.size()) + b.substr(194));
    EXPECT_TRUE(host.HasLine(" - It's hash is " + HashToHex(computed) + " but it should be " +
                             HashToHex(stored.patchhash.str())));
}

TEST_F(ApplyTest, UndeletableBadOutputStaysAndIsNotReportedDeleted) {
    dir.Write("p.patch", BuildPatch(kOrig, kNew, {{rkCopy, 0, 6, ""}}, false));
    host.files.failRemoves = true;
    host.files.noUnnamed = true;  // an unnamed output needs no removing
    EXPECT_FALSE(Apply());
    EXPECT_TRUE(TempDir::Exists(Output()));
    EXPECT_FALSE(host.HasLine(" - The incorrectly patched file has been deleted."));
}

// Output that cannot be written: the process may write no more than a few
// bytes into any file (as on a full disk), so the rebuilt file's writes
// fail. The failure is logged, with the system's reason, as one of the
// record being written when the buffered output could not go out.
TEST_F(ApplyTest, WriteFailuresAreLoggedAndOutputRejected) {
    struct Case {
        std::string orig, result;
        std::vector<CraftedRecord> records;
        const char* line;
    };
    const std::string big(3 << 20, 'b');
    const Case cases[] = {
        {kOrig, kNew, {{rkCopy, 0, 2, ""}, {rkReplace, 2, 1, "X"}, {rkCopy, 3, 3, ""}, {rkInsert, 5, 1, "G"}},
         " - Failed writing to new file.(2): File too large ***"},
        {big, big + "!", {{rkCopy, 0, static_cast<std::int32_t>(big.size()), ""}, {rkInsert, 0, 1, "!"}},
         " - Failed writing to new file (1): File too large ***"},
    };
    for (const auto& c : cases) {
        RecordingHost h;
        dir.Write("report.doc", c.orig);
        dir.Write("p.patch", BuildPatch(c.orig, c.result, c.records, false));
        std::string bk, pr;
        bool applied;
        {
            FileSizeLimit limit(4);
            applied = applypatchfile(h, target, patch, bk, pr, false);
        }
        EXPECT_FALSE(applied);
        EXPECT_TRUE(h.HasLine(c.line)) << c.line;
        EXPECT_TRUE(h.HasLine(" - The incorrectly patched file has been deleted."));
        EXPECT_FALSE(TempDir::Exists(Output()));
        EXPECT_EQ(TempDir::Read(target), c.orig);
    }
}

// Damaged patches must fail cleanly: no crash, no runaway allocation, no
// output left, the target untouched; or, if the damage is harmless, the
// verified result. The digest is blanked in half the runs so that the
// damage reaches the record loop instead of stopping at the digest check.
TEST_F(ApplyTest, RandomDamageFailsCleanly) {
    std::mt19937 rng(2024);
    const std::string orig = RandomBytes(rng, 3000);
    std::string result = orig;
    result.replace(100, 50, RandomBytes(rng, 70));
    result.erase(1500, 200);
    result.insert(0, "prefix");
    result += "suffix";
    {
        RecordingHost maker;
        maker.answers = {true};  // replaces the fixture's patch
        createpatchfile(maker, dir.Write("o", orig), dir.Write("n", result), patch, Format1());
        ASSERT_EQ(maker.messages.back().title, "Patch file successfully generated and tested.");
    }
    const std::string good = TempDir::Read(patch);
    dir.Write("report.doc", orig);
    const auto before = Listing(dir.path());

    int reachedloop = 0;
    for (int round = 0; round < 400; ++round) {
        std::string b = good;
        switch (rng() % 4) {
        case 0: b[rng() % b.size()] ^= static_cast<char>(1 + rng() % 255); break;
        case 1: b.resize(rng() % b.size()); break;
        case 2: {  // a field of a record somewhere after the header
            std::size_t at = THeaderRec::kSize + rng() % (b.size() - THeaderRec::kSize);
            for (std::size_t k = at; k < std::min(b.size(), at + 4); ++k) b[k] = static_cast<char>(rng());
            break;
        }
        case 3: b.insert(THeaderRec::kSize + rng() % (b.size() - THeaderRec::kSize), RandomBytes(rng, 1 + rng() % 9)); break;
        }
        if (round % 2 && b.size() > headeroffset::patchhash) b[headeroffset::patchhash] = 0;
        dir.Write("p.patch", b);
        dir.Write("report.doc", orig);

        RecordingHost h;
        std::string bk, pr;
        bool ok = applypatchfile(h, target, patch, bk, pr, true);
        reachedloop += h.HasLine(" - Writing new file . . .");
        EXPECT_EQ(Listing(dir.path()), before) << "round " << round;
        EXPECT_EQ(TempDir::Read(target), orig) << "round " << round;
        if (ok) {
            // Harmless damage (such as a changed oldindex of a copy): the
            // output verified against the digest of the new file.
            EXPECT_TRUE(h.HasLine(" - Patched file has the correct hash and has been successfully produced."));
        }
    }
    EXPECT_GT(reachedloop, 100) << "too few damaged patches reached the record loop";
}

}  // namespace
}  // namespace vfp::test

namespace vfp::test {
namespace {

// The result written elsewhere: the file is only read, no backup is made,
// an existing name is taken only when the caller says so.
struct ElsewhereCase {
    const char* name;
    const char* existing;  // content already under the output's name, or null
    bool overwrite;
    bool sameastarget;     // the output names the file to be patched
    const char* message;   // "" on success
};

class Elsewhere : public ApplyTest, public ::testing::WithParamInterface<ElsewhereCase> {};

TEST_P(Elsewhere, WritesOnlyTheOutput) {
    const auto& c = GetParam();
    const std::string output = c.sameastarget ? target : dir.File("rebuilt.doc");
    if (c.existing) dir.Write("rebuilt.doc", c.existing);
    ApplyReport report;
    const bool ok = applypatchfile(host, target, patch, backup, produced, false,
                                   std::function<std::string()>(), report,
                                   ApplyTo{output, c.overwrite});
    EXPECT_EQ(TempDir::Read(target), kOrig);
    EXPECT_FALSE(TempDir::Exists(target + "_patchbakup_0000"));
    EXPECT_EQ(backup, "");
    if (std::string(c.message).empty()) {
        ASSERT_TRUE(ok);
        EXPECT_EQ(report.outcome, Outcome::Done);
        EXPECT_EQ(produced, output);
        EXPECT_EQ(TempDir::Read(output), kNew);
        EXPECT_EQ(Listing(dir.path()),
                  (std::set<std::string>{"p.patch", "report.doc", "rebuilt.doc", "source", "wanted"}));
    } else {
        EXPECT_FALSE(ok);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].title, c.message);
        if (c.existing) {
            EXPECT_EQ(TempDir::Read(output), c.existing);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Elsewhere,
    ::testing::Values(ElsewhereCase{"NewName", nullptr, false, false, ""},
                      ElsewhereCase{"TakenName", "keep me", false, false,
                                    "The output file already exists."},
                      ElsewhereCase{"TakenNameOverwritten", "old", true, false, ""},
                      ElsewhereCase{"TheFileItself", nullptr, true, true,
                                    "The output file is the file to be patched."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the file is checked before anything is written ----

struct CheckedFirstCase {
    const char* name;
    int format;
    bool testonly;
    bool patched;  // the file holds the new bytes (of the original's size); else other bytes
};

class CheckedFirst : public PatchTest, public ::testing::WithParamInterface<CheckedFirstCase> {};

// Original and new file of one size: a file holding the new bytes is
// already patched, in either format; a file of that size holding anything
// else is refused before an output is begun.
TEST_P(CheckedFirst, SameSizeFileIsJudgedByItsDigestAlone) {
    const auto& c = GetParam();
    CreatePatchOptions options;
    options.format = c.format;
    const std::string orig = "the original words", now = "the changed!! words";
    RecordingHost maker;
    const std::string patch = dir.File("p.patch");
    createpatchfile(maker, dir.Write("o", orig + "!"), dir.Write("n", now), patch, options);
    ASSERT_EQ(maker.messages.back().title, "Patch file successfully generated and tested.");
    const std::string content = c.patched ? now : "something else, 19!";
    ASSERT_EQ(content.size(), now.size());
    const std::string target = dir.Write("t", content);
    const auto before = Listing(dir.path());
    ApplyReport report;
    std::string backup, produced;
    EXPECT_FALSE(applypatchfile(host, target, patch, backup, produced, c.testonly,
                                std::function<std::string()>(), report));
    EXPECT_EQ(report.outcome, c.patched ? Outcome::NothingToDo : Outcome::NotApplicable);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title,
              c.patched ? "The file you are trying to patch has already been patched."
                        : "The file you are trying to patch does not have the correct signature "
                          "(it has an incorrect hash signature). ");
    EXPECT_EQ(host.files.unnamedopened, 0) << "an output was begun before the check";
    EXPECT_EQ(TempDir::Read(target), content);
    EXPECT_EQ(Listing(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckedFirst,
    ::testing::Values(CheckedFirstCase{"PatchedFormat1", 1, false, true},
                      CheckedFirstCase{"PatchedFormat2", 2, false, true},
                      CheckedFirstCase{"PatchedFormat2Test", 2, true, true},
                      CheckedFirstCase{"WrongFormat1", 1, false, false},
                      CheckedFirstCase{"WrongFormat2", 2, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a stop acts in the middle of a long step ----

// Asks for a stop once the rebuilding has reported progress beyond its
// start, as a Stop press or a signal would.
struct StopInRebuild : RecordingHost {
    bool stop = false;
    void Progress(std::string_view phase, std::int64_t done, std::int64_t) override {
        if (phase == "Writing new file" && done > 0) stop = true;
    }
    bool StopRequested() override { return stop; }
};

class StopDuringRebuild : public PatchTest, public ::testing::WithParamInterface<int> {};

// One long copy (format 1) or one long step (format 2) and nothing after
// it: the stop is acted on inside it, before the output is finished,
// checked and swapped in.
TEST_P(StopDuringRebuild, ActsBeforeTheRebuildGoesOn) {
    CreatePatchOptions options;
    options.format = GetParam();
    std::mt19937 rng(5);
    const std::string orig = RandomBytes(rng, 6 << 20), now = orig;
    RecordingHost maker;
    const std::string patch = dir.File("p.patch");
    createpatchfile(maker, dir.Write("o", orig), dir.Write("n", now), patch, options);
    ASSERT_EQ(maker.messages.back().title, "Patch file successfully generated and tested.");
    const std::string target = dir.Write("t", orig);
    const auto before = Listing(dir.path());
    StopInRebuild stopping;
    ApplyReport report;
    std::string backup, produced;
    EXPECT_FALSE(applypatchfile(stopping, target, patch, backup, produced, false,
                                std::function<std::string()>(), report));
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(stopping.Titles(), std::vector<std::string>{"Stopped. The file was not changed."});
    EXPECT_FALSE(stopping.HasLine(" - Closing files"));
    EXPECT_EQ(TempDir::Read(target), orig);
    EXPECT_EQ(Listing(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, StopDuringRebuild, ::testing::Values(1, 2));

}  // namespace
}  // namespace vfp::test
