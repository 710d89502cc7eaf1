/*
 * Tests patch creation end to end through createpatchfile, using a recording host that captures
 * log lines, message titles and details, log clears, busy nesting and stop requests. Each test
 * writes an original and a new file into a per-test temporary directory through Files, creates a
 * patch, then checks the host's record, the header summary read back by ScanPatch, and the
 * directory listing. Round-trip cases also apply the patch with applypatchfile and compare bytes.
 * Parameter tables drive the content pairs, the refused patch names and the phases in which a stop
 * is asked for.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "applypatch.h"
#include "createpatch.h"
#include "helpers.h"
#include "file_limit.h"
#include "patch_fixture.h"

namespace vfp::test {
namespace {

// Title of the single message a successful create-and-test shows; most tests expect Titles() to
// hold just this.
const char* const kSuccess = "Patch file successfully generated and tested.";

class CreateTest : public PatchTest {
protected:
    // Paths filled in by Files, so every test calls Files before createpatchfile.
    std::string orig, result, patch;

    // Writes both inputs but only names out.patch without creating it, so no overwrite question
    // comes up unless a test writes that file itself.
    void Files(const std::string& o, const std::string& n) {
        orig = dir.Write("orig.bin", o);
        result = dir.Write("new.bin", n);
        patch = dir.File("out.patch");
    }
};

// The counters fit one record per matching run and one per differing run. "ABCDEF" against
// "ABXDEFG" gives AB, X, DEF and G: 4 records, of which X and the appended G are the 2
// differences.
TEST_F(CreateTest, LogOfASuccessfulCreateAndTest) {
    Files("ABCDEF", "ABXDEFG");
    createpatchfile(host, orig, result, patch, Format1());
    const std::string patchmd5 = FileMD5Hash(patch, false);  // checked byte-exact elsewhere
    // The patch's own MD5 is not fixed in the list; it is read back from the 16 header bytes
    // starting one past headeroffset::patchhash and turned into hex.
    const std::vector<std::string> expected = {
        "Creating patch file",
        "Computing Hash of old and new files",
        "Hash of old file: 8827A41122A5028B9808C7BF84B9FCF6",
        "Hash of new file: E13524EE8AED03A2C28B5E75F7A013D8",
        "Size of old file: 6",
        "Size of new file: 7",
        "Writing patch file header",
        "Reading original file",
        "Reading new file",
        "Examining differences between the files . . . (please wait)",
        "Writing differences to patch file . . .",
        "4 records written to patch file (2 differences)",
        "Making final settings to patch file",
        "Size of patch file is 232",
        "MD5 hash of patch file is " +
            HashToHex(std::string(TempDir::Read(patch).substr(headeroffset::patchhash + 1, 16))),
        "Successfully made final changes to patch file",
        "Patch file successfully created.",
        "-------------------------------",
        "Testing the newly generated patch file.",
        "Opening patch file.",
        "Size of patch file is 232",
        "Reading patch file header.",
        "Confirming size of patch file",
        "Patch file is confirmed to have the correct size",
        "Confirming MD5 hash of patch file",
        "Patch file is confirmed to have the correct MD5 hash value",
        "Checking hash signature of file to be patched.",
        "File to be patched has the correct MD5 hash.",
        "Opening file to be patched.",
        "Checking size of the file to be patched, to make sure it matches",
        "File to be patched is of the correct size.",
        "Creating new (patched) file.",
        "Writing new file . . .",
        "Closing files",
        "Checking size of the newly generated file to ensure it is what it is supposed to be.",
        "The newly generated file has the correct size.",
        "Comparing the hash of the newly generated file with what it should be.",
        "Patched file has the correct hash and has been successfully produced.",
        "Testing of the new patch file has been successfully completed.",
        "-------------------------------",
    };
    // The sizes are compared first, so the indexed loop below stays in range and a missing or
    // extra line fails here.
    ASSERT_EQ(host.lines.size(), expected.size());
    // Each logged line carries a " - " prefix; streaming i names the first line that differs.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(host.lines[i], " - " + expected[i]) << i;
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].kind, "message");
    EXPECT_EQ(host.messages[0].title, kSuccess);
    EXPECT_EQ(host.messages[0].detail, "");
    // The log is cleared once, at the start. Busy mode is entered once and left again, so a depth
    // of 0 afterwards means every enter was matched.
    EXPECT_EQ(host.clears, 1);
    EXPECT_EQ(host.maxBusyDepth, 1);
    EXPECT_EQ(host.busyDepth, 0);
    // Only the two inputs and the patch remain, so the create-and-test run leaves no temporary
    // file behind.
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"orig.bin", "new.bin", "out.patch"}));
    (void)patchmd5;
}

struct Pair {
    // Becomes the gtest case name through PrintTo and the INSTANTIATE name generator.
    const char* name;
    // Called with both strings empty, so a row that leaves one alone gets an empty file.
    std::function<void(std::mt19937&, std::string&, std::string&)> make;
    // When set, RoundTrips checks that this exact line appears in the log.
    const char* counters;  // the counters line, or nullptr when it depends on the engine
};

// Test names carry the case's name; this keeps gtest from dumping bytes.
void PrintTo(const Pair& c, std::ostream* os) { *os << c.name; }

std::string Random(std::mt19937& rng, std::size_t n) { return RandomBytes(rng, n); }

// Expected counters follow the run rule above: Identical is one matching record, and
// OneByteChanged is match, difference, match.
const Pair kPairs[] = {
    {"BothEmpty", [](std::mt19937&, std::string&, std::string&) {},
     "0 records written to patch file (0 differences)"},
    {"Identical", [](std::mt19937& r, std::string& o, std::string& n) { o = n = Random(r, 5000); },
     "1 records written to patch file (0 differences)"},
    {"OneByteChanged",
     [](std::mt19937& r, std::string& o, std::string& n) {
         o = n = Random(r, 5000);
         // XOR with 0x40 always changes the byte, so exactly one position in the middle differs.
         n[2500] = static_cast<char>(n[2500] ^ 0x40);
     },
     "3 records written to patch file (1 difference)"},
    {"InsertAtStart",
     [](std::mt19937& r, std::string& o, std::string& n) {
         o = Random(r, 4000);
         // Eight bytes before an unchanged original give one differing run, then one matching run.
         n = "inserted" + o;
     },
     "2 records written to patch file (1 difference)"},
    {"DeleteAtEnd",
     [](std::mt19937& r, std::string& o, std::string& n) {
         o = Random(r, 4000);
         // Drops the last 1000 bytes; the kept prefix is one match and the cut is one difference.
         n = o.substr(0, 3000);
     },
     "2 records written to patch file (1 difference)"},
    {"EmptyToSome", [](std::mt19937& r, std::string&, std::string& n) { n = Random(r, 777); },
     "1 records written to patch file (1 difference)"},
    {"SomeToEmpty", [](std::mt19937& r, std::string& o, std::string&) { o = Random(r, 777); },
     "1 records written to patch file (1 difference)"},
    {"RandomEdits",
     [](std::mt19937& r, std::string& o, std::string& n) {
         o = Random(r, 20000);
         n = o;
         for (int i = 0; i < 30; ++i) {
             // The modulo needs n to be non-empty. With at most 30 erases of 59 bytes each (1770
             // bytes), the 20000-byte start can never reach zero.
             std::size_t at = r() % n.size();
             switch (r() % 3) {
             case 0: n.erase(at, r() % 60); break;
             case 1: n.insert(at, Random(r, r() % 60)); break;
             // The length is clamped to what remains after at; erase clamps its count by itself.
             case 2: n.replace(at, std::min<std::size_t>(n.size() - at, r() % 60), Random(r, r() % 60)); break;
             }
         }
     },
     nullptr},
};

class RoundTrips : public CreateTest, public ::testing::WithParamInterface<Pair> {
protected:
    // Writes the row's pair as the original and the new file, and creates
    // the plain patch between them.
    void CreatePlain(std::string& o, std::string& n) {
        // A fixed seed gives each row the same bytes on every run and in both tests that use it.
        std::mt19937 rng(42);
        GetParam().make(rng, o, n);
        Files(o, n);
        createpatchfile(host, orig, result, patch, Format1());
    }
};

TEST_P(RoundTrips, CreateThenApply) {
    std::string o, n;
    CreatePlain(o, n);
    ASSERT_EQ(Titles(), std::vector<std::string>{kSuccess});
    // Rows with nullptr skip the counters check.
    if (GetParam().counters) { EXPECT_TRUE(host.HasLine(std::string(" - ") + GetParam().counters)); }

    PatchSummary s;
    // ScanPatch reads the header into s; digestok and the byte counts must agree with the inputs.
    ASSERT_TRUE(ScanPatch(patch, s));
    EXPECT_TRUE(s.digestok);
    EXPECT_EQ(s.oldbytes, static_cast<std::int64_t>(o.size()));
    EXPECT_EQ(s.newbytes, static_cast<std::int64_t>(n.size()));

    RecordingHost applier;
    std::string backup, produced;
    // The patch is applied in place: afterwards orig holds the new bytes, backup holds the old
    // ones, and produced names orig.
    ASSERT_TRUE(applypatchfile(applier, orig, patch, backup, produced, false));
    EXPECT_EQ(TempDir::Read(orig), n);
    EXPECT_EQ(TempDir::Read(backup), o);
    EXPECT_EQ(produced, orig);
}

// A compact patch is tested like any other, applies, and is never larger;
// the exact engine writes the same patch as the bounded one wherever the
// bound does not bite, as on every pair here.
TEST_P(RoundTrips, CompactAndExactPatches) {
    std::string o, n;
    CreatePlain(o, n);
    ASSERT_EQ(Titles(), std::vector<std::string>{kSuccess});
    const std::string plain = TempDir::Read(patch);

    RecordingHost exacthost;
    const std::string exact = dir.File("exact.patch");
    // This option set must write a patch byte-identical to the Format1 one for every row.
    createpatchfile(exacthost, orig, result, exact, {true, false, 1});
    ASSERT_EQ(exacthost.Titles(), std::vector<std::string>{kSuccess});
    EXPECT_EQ(TempDir::Read(exact), plain);

    RecordingHost compacthost;
    const std::string compact = dir.File("compact.patch");
    createpatchfile(compacthost, orig, result, compact, {false, true, 1});
    ASSERT_EQ(compacthost.Titles(), std::vector<std::string>{kSuccess});
    // A compact patch may match the plain one in size but never exceed it.
    EXPECT_LE(TempDir::Read(compact).size(), plain.size());

    RecordingHost applier;
    std::string backup, produced;
    ASSERT_TRUE(applypatchfile(applier, orig, compact, backup, produced, false));
    EXPECT_EQ(TempDir::Read(orig), n);
}

INSTANTIATE_TEST_SUITE_P(Pairs, RoundTrips, ::testing::ValuesIn(kPairs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CreateTest, BlankPatchNameMeansDefaultBesideOriginal) {
    // A name of only whitespace and control characters counts as blank once trimmed. The default
    // goes into the original's folder, and the return value is the path actually written.
    Files("one", "two");
    EXPECT_EQ(createpatchfile(host, orig, result, " \t\r\n "),
              dir.File("generatedpatchfile.patch"));
    EXPECT_EQ(Titles(), std::vector<std::string>{kSuccess}) << "no question for the default name";
    PatchSummary s;
    ASSERT_TRUE(ScanPatch(dir.File("generatedpatchfile.patch"), s));
    EXPECT_TRUE(s.digestok);
}

// The default name is never taken from whatever holds it: the next free
// counter name is used, and the earlier file stays as it was.
TEST_F(CreateTest, TakenDefaultNameMovesOnToTheNextCounter) {
    Files("one", "two");
    // Occupies the default name so that creation has to pick the next counter.
    const std::string earlier = dir.Write("generatedpatchfile.patch", "earlier patch");
    const std::string written = createpatchfile(host, orig, result, "");
    // The first counter name inserts 0001 before the extension.
    EXPECT_EQ(written, dir.File("generatedpatchfile0001.patch"));
    EXPECT_EQ(TempDir::Read(earlier), "earlier patch");
    EXPECT_EQ(Titles(), std::vector<std::string>{kSuccess});
    PatchSummary s;
    ASSERT_TRUE(ScanPatch(written, s));
    EXPECT_TRUE(s.digestok);
}

struct Refusal {
    const char* name;
    // Can create things in the directory (a folder) before returning the name to use.
    std::function<std::string(const TempDir&)> patchname;  // prepares and names the patch
    std::string title;
    // When true, the refusal's detail must equal the trimmed patch name.
    bool detailispatch;
};

// Test names carry the case's name; this keeps gtest from dumping bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

const Refusal kRefusals[] = {
    {"ExistingFolder", [](const TempDir& d) { std::filesystem::create_directory(d.File("sub")); return d.File("sub"); },
     "Patch file name must be the name of a file, not a folder.", false},
    {"MissingFolder", [](const TempDir& d) { return d.File("nofolder/x.patch"); },
     "Folder for patch file does not exist.", false},
    {"OriginalItself", [](const TempDir& d) { return d.File("orig.bin"); },
     "The patch file must not be the original or the new file.", true},
    {"NewFileItself", [](const TempDir& d) { return " " + d.File("new.bin"); },
     "The patch file must not be the original or the new file.", true},
};

class Refusals : public CreateTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, NothingIsWrittenOrCleared) {
    Files("same old", "brand new");
    const std::string name = GetParam().patchname(dir);
    // Taken after patchname ran, so a folder it created counts as already present.
    const auto before = Listing(dir.path());
    createpatchfile(host, orig, result, name);
    ASSERT_EQ(Titles(), std::vector<std::string>{GetParam().title});
    if (GetParam().detailispatch) { EXPECT_EQ(host.messages[0].detail, TrimControl(name)); }
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_EQ(TempDir::Read(orig), "same old");
    EXPECT_EQ(TempDir::Read(result), "brand new");
    EXPECT_EQ(host.clears, 0);
    // No log lines and no clear show the refusal comes before any logging starts.
    EXPECT_TRUE(host.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CreateTest, MissingNamesAndFiles) {
    Files("a", "b");
    // A directory given as the original is reported as not found, like a missing path.
    struct Case {
        std::string o, n, title, detail;
    } cases[] = {
        {"", result, "Name of original (old) file required.", ""},
        {orig, "", "Name of new (modified) file required.", ""},
        {dir.File("gone"), result, "File not found.", dir.File("gone")},
        {orig, dir.File("gone"), "File not found.", dir.File("gone")},
        {dir.path(), result, "File not found.", dir.path()},
    };
    for (const auto& c : cases) {
        // A fresh host for each case, so each run is checked for exactly one message.
        RecordingHost h;
        createpatchfile(h, c.o, c.n, patch);
        ASSERT_EQ(h.messages.size(), 1u) << c.title;
        EXPECT_EQ(h.messages[0].title, c.title);
        EXPECT_EQ(h.messages[0].detail, c.detail);
        EXPECT_FALSE(TempDir::Exists(patch));
    }
}

TEST_F(CreateTest, OverwriteQuestion) {
    Files("abc", "abd");
    dir.Write("out.patch", "keep me");
    // With no queued answer the question does not count as a yes: the old patch keeps its contents
    // and the log is never cleared.
    createpatchfile(host, orig, result, patch);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].kind, "verify");
    EXPECT_EQ(host.messages[0].title, "Patch file already exists.");
    EXPECT_EQ(host.messages[0].detail, "Are you sure you want to overwrite it?");
    EXPECT_EQ(TempDir::Read(patch), "keep me");
    EXPECT_EQ(host.clears, 0);

    RecordingHost yes;
    // Answering yes gives two messages, the question and then the success.
    yes.answers = {true};
    createpatchfile(yes, orig, result, patch);
    ASSERT_EQ(yes.messages.size(), 2u);
    EXPECT_EQ(yes.messages[1].title, kSuccess);
}

TEST_F(CreateTest, ReadOnlyPatchFileIsNotOverwritten) {
    Files("abc", "abd");
    dir.Write("out.patch", "keep me");
    // Even after a yes the read-only file cannot be opened for writing, so a second message
    // follows and the contents stay.
    MakeReadOnly(patch);
    host.answers = {true};
    createpatchfile(host, orig, result, patch);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Patch file already exists.", "Cannot create patch file."}));
    EXPECT_EQ(TempDir::Read(patch), "keep me");
}

TEST_F(CreateTest, FilesAboveTheEngineLimitAreRefused) {
    // Sparse files: no disk space, and refused before anything reads them.
    Files("small", "");
    for (int which = 0; which < 2; ++which) {
        const std::string big = which == 0 ? orig : result;
        // 2147483648 is 2^31, one byte over the 2,147,483,647 limit named in the detail.
        std::filesystem::resize_file(big, 2147483648ull);
        RecordingHost h;
        createpatchfile(h, orig, result, patch);
        ASSERT_EQ(h.messages.size(), 1u);
        EXPECT_EQ(h.messages[0].title, which == 0
                                           ? "The size of the original file is too large for this function."
                                           : "The size of the new (modified) file is too large for this function.");
        EXPECT_EQ(h.messages[0].detail, "Max file size is 2,147,483,647 bytes.");
        EXPECT_FALSE(TempDir::Exists(patch));
        EXPECT_EQ(h.clears, 0);
        // Shrinking back to 5 bytes puts this file under the limit again, so the next pass fails
        // only on the other file.
        std::filesystem::resize_file(big, 5);
    }
}

// The test only reads the original: one marked read-only gets its tested
// patch.
TEST_F(CreateTest, ReadOnlyOriginalIsTested) {
    Files("abc", "abd");
    // Creation still succeeds, because the self-test only reads the original.
    MakeReadOnly(orig);
    createpatchfile(host, orig, result, patch);
    EXPECT_EQ(Titles(), std::vector<std::string>{kSuccess});
}

// A stop asked for while the files are compared ends the run there: no
// patch, no temporary file left beside it.
// A stop while the new patch is tested: an untested patch is not handed
// out, so it goes again, and the message says so.
TEST_F(CreateTest, StopDuringTheTestRemovesTheUntestedPatch) {
    struct StopInTest : RecordingHost {
        bool testing = false;
        // Lines are still recorded before the flag is checked, so HasLine and Titles see the full
        // log.
        void Log(std::string_view line) override {
            RecordingHost::Log(line);
            if (line == " - Testing the newly generated patch file.") testing = true;
        }
        // Stop is asked for only from the moment the test phase starts logging, never during
        // creation.
        bool StopRequested() override { return testing; }
    };
    for (int format : {1, 2}) {
        SCOPED_TRACE(format);
        CreatePatchOptions options;
        options.format = format;
        // The previous pass removed its patch, so rewriting the same names here raises no
        // overwrite question.
        Files("the original text of the file", "the new text of the file");
        StopInTest stopping;
        // A stopped run returns an empty path.
        EXPECT_EQ(createpatchfile(stopping, orig, result, patch, options), "");
        ASSERT_TRUE(stopping.testing);
        EXPECT_EQ(stopping.Titles(),
                  std::vector<std::string>{"Stopped while the patch file was being tested. The "
                                           "untested patch file has been removed."});
        EXPECT_TRUE(stopping.HasLine(" - The untested patch file has been removed."));
        EXPECT_FALSE(TempDir::Exists(patch));
    }
}

TEST_F(CreateTest, StopDuringTheComparisonLeavesNothing) {
    class StoppingHost : public RecordingHost {
    public:
        bool stop = false;
        void Progress(std::string_view phase, std::int64_t, std::int64_t) override {
            // Stop is asked for as soon as the comparison reports progress; earlier phases run
            // normally.
            if (phase == "Examining differences") stop = true;
        }
        bool StopRequested() override { return stop; }
    } stopping;
    // Unrelated contents: a search long enough to pass its pump points.
    std::mt19937 rng(3);
    // Two unrelated 1 MiB files keep the comparison running long enough to check for the stop.
    Files(RandomBytes(rng, 1 << 20), RandomBytes(rng, 1 << 20));
    createpatchfile(stopping, orig, result, patch);
    ASSERT_TRUE(stopping.stop);
    EXPECT_EQ(stopping.Titles(), std::vector<std::string>{"Stopped. No patch file was written."});
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // Only the two inputs remain: neither a patch nor any temporary file.
    EXPECT_EQ(left, (std::vector<std::string>{"new.bin", "orig.bin"}));
}

// A stop asked for in any phase of a format 2 creation ends the run there,
// the suffix sort and the compression included: the stopped outcome, no
// patch, nothing left beside the files. (How soon is measured in bench/.)
class StopIn : public PatchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StopIn, PhaseLeavesNothing) {
    class StoppingHost : public RecordingHost {
    public:
        // Phase name that triggers the stop, set from the test parameter.
        std::string when;
        bool stop = false;
        void Progress(std::string_view phase, std::int64_t, std::int64_t) override {
            if (phase == when) stop = true;
        }
        bool StopRequested() override { return stop; }
    } stopping;
    stopping.when = GetParam();
    // A megabyte of new bytes after the original: half the new file, so
    // it is searched (a sort and a scan), and a compression long enough
    // for several progress reports each.
    std::mt19937 rng(5);
    const std::string o = RandomBytes(rng, 1 << 20);
    const std::string orig = dir.Write("orig.bin", o);
    // The new file is the original followed by 1 MiB of random bytes, so half of it has to be
    // searched and compressed.
    const std::string result = dir.Write("new.bin", o + RandomBytes(rng, 1 << 20));
    // No options are passed; a stop in any phase returns an empty path.
    EXPECT_EQ(createpatchfile(stopping, orig, result, dir.File("out.patch")), "");
    ASSERT_TRUE(stopping.stop);
    EXPECT_EQ(stopping.Titles(), std::vector<std::string>{"Stopped. No patch file was written."});
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"new.bin", "orig.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Phases, StopIn,
                         ::testing::Values("Reading files", "Computing hash",
                                           "Examining differences", "Compressing differences"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // gtest names allow no spaces, so "Reading files" becomes
                             // "Readingfiles".
                             std::erase(name, ' ');
                             return name;
                         });

// The test rebuilds into a digest only: with no room for another file
// beside the original (writes limited as on a full disk) the patch is
// still written and tested.
TEST_F(CreateTest, TestNeedsNoRoomForARebuiltFile) {
    std::mt19937 rng(7);
    std::string o = RandomBytes(rng, 100000), n = o;
    // One flipped bit at offset 500 keeps the patch small, while a rebuilt copy would be the full
    // 100000 bytes.
    n[500] ^= 1;
    Files(o, n);
    {
        // The limit lasts only for this block. A 50000-byte cap fits the patch but not a second
        // 100000-byte file, so the test has to work without writing one.
        FileSizeLimit limit(50000);
        createpatchfile(host, orig, result, patch);
    }
    EXPECT_EQ(Titles(), std::vector<std::string>{kSuccess});
    // No rebuilt file was left beside the original.
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"orig.bin", "new.bin", "out.patch"}));
    PatchSummary s;
    ASSERT_TRUE(ScanPatch(patch, s));
    EXPECT_TRUE(s.digestok);
}

}  // namespace
}  // namespace vfp::test
